#include "QuillBolt/download/ModelDownloadPage.h"

#include "QuillBolt/download/ModelScreenParts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <ranges>

namespace qb::app {

namespace {

QString localized(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QLabel* text(QWidget* parent, const QString& s, const QColor& color, bool bold = false, int sizeDelta = 0)
{
    auto* label = new QLabel(s, parent);
    styleLabel(label, color, bold, sizeDelta);
    return label;
}

// The step badge: a 66-point circle of the tint at 16 % with a processor chip drawn in the tint.
class StepBadge final : public QWidget {
public:
    explicit StepBadge(QWidget* parent) : QWidget(parent) { setFixedSize(66, 66); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(ModelScreenColors::mint, 0.16));
        p.drawEllipse(rect());
        const QRectF chip(22, 22, 22, 22);
        p.setBrush(ModelScreenColors::mint);
        p.drawRoundedRect(chip, 4, 4);
        p.setPen(QPen(ModelScreenColors::mint, 2));
        for (int i = 0; i < 3; ++i) {
            const qreal at = 27 + i * 6;
            p.drawLine(QPointF(at, 17), QPointF(at, 22));
            p.drawLine(QPointF(at, 44), QPointF(at, 49));
            p.drawLine(QPointF(17, at), QPointF(22, at));
            p.drawLine(QPointF(44, at), QPointF(49, at));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, 0.85));
        p.drawRoundedRect(chip.adjusted(6, 6, -6, -6), 2, 2);
    }
};

// The card's selection mark: a filled accent circle with a check, or an outlined secondary circle.
class SelectionMark final : public QWidget {
public:
    explicit SelectionMark(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        if (!m_selected) {
            p.setPen(QPen(ModelScreenColors::secondaryText, 1.5));
            p.drawEllipse(circle);
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(ModelScreenColors::accent);
        p.drawEllipse(circle);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(6, 10.5), QPointF(9, 13.5), QPointF(14, 7)}));
    }

private:
    bool m_selected = false;
};

// A rounded panel: fill and a 1-point inside stroke, corner radius 12.
class Panel : public QWidget {
public:
    explicit Panel(QWidget* parent) : QWidget(parent) {}
    void setColors(const QColor& fill, const QColor& stroke)
    {
        m_fill = fill;
        m_stroke = stroke;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(m_fill);
        p.setPen(m_stroke.alpha() ? QPen(m_stroke, 1) : Qt::NoPen);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    QColor m_fill;
    QColor m_stroke = Qt::transparent;
};

QLabel* badge(QWidget* parent, const QString& s, const QColor& color)
{
    auto* label = new QLabel(s, parent);
    const QColor fill = withAlpha(color, 0.12);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,%5); border-radius: 9px;"
                                        " padding: 3px 8px; font-weight: 600; }")
                             .arg(color.name())
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF()));
    return label;
}

class ModelCard final : public Panel {
public:
    ModelCard(QWidget* parent, const ModelOption& option, std::function<void()> onClick)
        : Panel(parent), m_onClick(std::move(onClick))
    {
        // A choice like a radio button: a Tab stop, chosen with Space.
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(option.name);
        setAccessibleDescription(option.description);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(12);
        mark = new SelectionMark(this);
        row->addWidget(mark, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* title = new QHBoxLayout;
        title->setSpacing(8);
        title->addWidget(text(this, option.name, palette().color(QPalette::WindowText), true));
        recommended = badge(this, localized("Recommended"), ModelScreenColors::accent);
        fit = badge(this, localized("May be slow"), ModelScreenColors::orange);
        title->addWidget(recommended);
        title->addWidget(fit);
        title->addStretch(1);
        column->addLayout(title);
        auto* description = text(this, option.description, ModelScreenColors::secondaryText);
        description->setWordWrap(true);
        column->addWidget(description);
        row->addLayout(column, 1);
        row->addSpacing(12);
        row->addWidget(text(this, option.size, ModelScreenColors::secondaryText), 0, Qt::AlignVCenter);
    }

    SelectionMark* mark;
    QLabel* recommended;
    QLabel* fit;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (isEnabled() && rect().contains(event->position().toPoint()))
            m_onClick();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return stays the window's (Continue), as it is over a radio button.
        if (event->key() != Qt::Key_Space) {
            Panel::keyPressEvent(event);
            return;
        }
        if (isEnabled() && !event->isAutoRepeat())
            m_onClick();
        event->accept();
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

struct ModelDownloadPage::Widgets {
    std::vector<ModelCard*> cards;
    QWidget* noteRow;
    QLabel* noteSymbol;
    QLabel* noteText;
    BlockSwitcher* blocks;
    QPushButton* downloadButton;
    QProgressBar* progressBar;
    QLabel* percent;
    QLabel* failureText;
    QLabel* offlineAdvice;
    QPushButton* chooseFile;
    QLabel* ownFileStatus;
};

ModelDownloadPage::ModelDownloadPage(ModelDownloadPageModel& model, ModelFileChooser chooser, QWidget* parent)
    : QWidget(parent), m_model(model), m_chooser(chooser ? std::move(chooser) : ModelFileChooser(openModelFileDialog)),
      m_w(std::make_unique<Widgets>())
{
    Widgets& w = *m_w;
    const QColor primary = palette().color(QPalette::WindowText);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);
    page->addWidget(new StepBadge(this));

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* title = text(this, localized("Choose a Model"), primary, true);
    QFont titleFont = title->font();
    titleFont.setPixelSize(25);
    title->setFont(titleFont);
    title->setWordWrap(true);
    header->addWidget(title);
    auto* subtitle = text(this, localized("This powers suggestions in your apps. You can change it anytime."),
                          ModelScreenColors::secondaryText);
    QFont subtitleFont = subtitle->font();
    subtitleFont.setPixelSize(15);
    subtitle->setFont(subtitleFont);
    subtitle->setWordWrap(true);
    header->addWidget(subtitle);
    page->addLayout(header);

    auto* list = new QVBoxLayout;
    list->setSpacing(8);
    for (const ModelOption& o : model.cards() | std::views::transform([](const auto& c) { return c.option; })) {
        auto* card = new ModelCard(this, o, [this, id = o.id] { m_model.setSelectedModelID(id); });
        card->recommended->setToolTip(model.recommendationSentence());
        w.cards.push_back(card);
        list->addWidget(card);
    }
    page->addLayout(list);

    w.noteRow = new QWidget(this);
    auto* noteLayout = new QHBoxLayout(w.noteRow);
    noteLayout->setContentsMargins(4, 0, 4, 0);
    noteLayout->setSpacing(6);
    w.noteSymbol = new QLabel(w.noteRow);
    w.noteText = text(w.noteRow, {}, ModelScreenColors::secondaryText, false, -1);
    w.noteText->setWordWrap(true);
    noteLayout->addWidget(w.noteSymbol, 0, Qt::AlignTop);
    noteLayout->addWidget(w.noteText, 1);
    page->addWidget(w.noteRow);

    auto* section = new Panel(this);
    section->setColors(withAlpha(primary, 0.04), Qt::transparent);
    auto* sectionLayout = new QVBoxLayout(section);
    sectionLayout->setContentsMargins(16, 12, 16, 12);
    w.blocks = new BlockSwitcher(section);
    sectionLayout->addWidget(w.blocks);
    {   // already downloaded
        auto* holder = new QWidget(w.blocks);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(text(holder, ModelScreenSymbols::checkmark, ModelScreenColors::green), 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(3);
        column->addWidget(text(holder, localized("Model already downloaded"), primary, true));
        column->addWidget(text(holder, localized("Press Continue when you are ready."), ModelScreenColors::secondaryText));
        row->addLayout(column, 1);
        w.blocks->addWidget(holder);
    }
    {   // download button
        auto* holder = new QWidget(w.blocks);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(text(holder, ModelScreenSymbols::download + QStringLiteral("  ") + localized("Download to continue"),
                               ModelScreenColors::secondaryText, true));
        w.downloadButton = new QPushButton(holder);
        w.downloadButton->setDefault(true);
        w.downloadButton->setMinimumHeight(34);
        column->addWidget(w.downloadButton);
        connect(w.downloadButton, &QPushButton::clicked, this, [this] { m_model.download(); });
        w.blocks->addWidget(holder);
    }
    {   // progress
        auto* holder = new QWidget(w.blocks);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        w.progressBar = new QProgressBar(holder);
        w.progressBar->setRange(0, 1000);
        w.progressBar->setTextVisible(false);
        w.percent = text(holder, {}, ModelScreenColors::secondaryText);
        row->addWidget(w.progressBar, 1);
        row->addWidget(w.percent);
        column->addLayout(row);
        column->addWidget(text(holder, localized("This will continue automatically when finished."),
                               ModelScreenColors::secondaryText));
        auto* cancel = new QPushButton(localized("Cancel Download"), holder);
        cancel->setObjectName(QStringLiteral("cancel"));
        column->addWidget(cancel, 0, Qt::AlignLeft);
        connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancel(); });
        w.blocks->addWidget(holder);
    }
    {   // complete
        auto* holder = new QWidget(w.blocks);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(text(holder, ModelScreenSymbols::checkmark, ModelScreenColors::green));
        row->addWidget(text(holder, localized("Download Complete"), primary, true), 1);
        w.blocks->addWidget(holder);
    }
    {   // failure
        auto* holder = new QWidget(w.blocks);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        w.failureText = text(holder, {}, ModelScreenColors::red);
        w.failureText->setWordWrap(true);
        w.failureText->setMaximumHeight(w.failureText->fontMetrics().lineSpacing() * 2 + 2); // at most 2 lines
        column->addWidget(w.failureText);
        auto* retry = new QPushButton(localized("Retry Download"), holder);
        retry->setObjectName(QStringLiteral("retry"));
        retry->setDefault(true);
        retry->setMinimumHeight(34);
        column->addWidget(retry);
        connect(retry, &QPushButton::clicked, this, [this] { m_model.retry(); });
        // Most failures here are a computer without a connection: say how to go on without one.
        w.offlineAdvice = text(holder,
                               localized("Offline? Connect to the internet and retry, or choose a GGUF model file "
                                         "you already have below. Ctrl+, opens Settings \u2192 Model; setup goes on "
                                         "from \u201CContinue Setup\u2026\u201D in the tray menu."),
                               ModelScreenColors::secondaryText);
        w.offlineAdvice->setWordWrap(true);
        column->addWidget(w.offlineAdvice);
        w.blocks->addWidget(holder);
    }
    page->addWidget(section);

    {   // a model file of the user's own
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* prompt = text(this, localized("Already have an instruction-tuned GGUF model file?"),
                            ModelScreenColors::secondaryText);
        prompt->setWordWrap(true);
        row->addWidget(prompt, 1);
        w.chooseFile = new QPushButton(localized("Choose File\u2026"), this);
        w.chooseFile->setObjectName(QStringLiteral("chooseModelFile"));
        row->addWidget(w.chooseFile, 0, Qt::AlignVCenter);
        page->addLayout(row);
        w.ownFileStatus = text(this, {}, ModelScreenColors::green);
        w.ownFileStatus->setWordWrap(true);
        page->addWidget(w.ownFileStatus);
        connect(w.chooseFile, &QPushButton::clicked, this, &ModelDownloadPage::chooseFile);
    }
    page->addStretch(1);

    connect(&m_model, &ModelDownloadPageModel::changed, this, &ModelDownloadPage::refresh);
    refresh();
}

ModelDownloadPage::~ModelDownloadPage() = default;

void ModelDownloadPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.appeared();
}

QPushButton* ModelDownloadPage::chooseFileButton() const { return m_w->chooseFile; }
QLabel* ModelDownloadPage::ownFileStatus() const { return m_w->ownFileStatus; }
QLabel* ModelDownloadPage::offlineAdvice() const { return m_w->offlineAdvice; }

void ModelDownloadPage::chooseFile()
{
    QPointer<ModelDownloadPage> self = this;
    m_chooser(this, m_model.modelsFolder(), [self](std::optional<QString> path) {
        if (self && path) {
            self->m_model.chooseModelFile(*path);
            self->revealOwnFileStatus();
        }
    });
}

void ModelDownloadPage::revealOwnFileStatus()
{
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (!area)
        return;
    // After the layout has given the wrapped text its height.
    QPointer<QScrollArea> guarded = area;
    QPointer<QLabel> status = m_w->ownFileStatus;
    QTimer::singleShot(0, area, [guarded, status] {
        // Layouts still pending (a text that now wraps to more lines) are done first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (guarded && status && status->isVisible())
            guarded->ensureWidgetVisible(status, 0, 12);
    });
}

void ModelDownloadPage::refresh()
{
    Widgets& w = *m_w;
    const auto cards = m_model.cards();
    const QColor primary = palette().color(QPalette::WindowText);
    for (size_t i = 0; i < cards.size() && i < w.cards.size(); ++i) {
        ModelCard* card = w.cards[i];
        const auto& c = cards[i];
        card->mark->setSelected(c.selected);
        card->setColors(c.selected ? withAlpha(ModelScreenColors::accent, 0.08) : withAlpha(primary, 0.03),
                        c.selected ? withAlpha(ModelScreenColors::accent, 0.45) : withAlpha(primary, 0.08));
        card->recommended->setVisible(c.recommended);
        card->fit->setVisible(c.fitWarning.has_value());
        card->fit->setToolTip(c.fitWarning.value_or(QString()));
        card->setEnabled(m_model.cardsEnabled());
    }

    if (const auto note = m_model.languageNote()) {
        w.noteSymbol->setText(note->isWarning ? ModelScreenSymbols::warning : ModelScreenSymbols::globe);
        styleLabel(w.noteSymbol, note->isWarning ? ModelScreenColors::orange : ModelScreenColors::secondaryText);
        w.noteText->setText(note->text);
        w.noteRow->show();
    } else {
        w.noteRow->hide();
    }

    using B = ModelDownloadPageModel::Block;
    switch (m_model.block()) {
    case B::alreadyDownloaded: w.blocks->setCurrentIndex(0); break;
    case B::downloadButton:
        w.downloadButton->setText(m_model.downloadButtonText());
        w.blocks->setCurrentIndex(1);
        break;
    case B::progress: {
        const double progress = m_model.downloader().state().progress;
        w.progressBar->setValue(static_cast<int>(std::clamp(progress, 0.0, 1.0) * 1000));
        w.percent->setText(m_model.progressPercent());
        w.blocks->setCurrentIndex(2);
        break;
    }
    case B::complete: w.blocks->setCurrentIndex(3); break;
    case B::failure:
        w.failureText->setText(ModelScreenSymbols::warning + QStringLiteral(" ") + m_model.downloader().state().text);
        w.blocks->setCurrentIndex(4);
        break;
    }

    w.chooseFile->setEnabled(m_model.cardsEnabled());
    const QString statusBefore = w.ownFileStatus->isVisibleTo(this) ? w.ownFileStatus->text() : QString();
    if (const auto checking = m_model.fileCheckProgress()) {
        w.ownFileStatus->setText(ModelScreenSymbols::hourglass + QStringLiteral(" ") + *checking);
        styleLabel(w.ownFileStatus, ModelScreenColors::secondaryText);
        w.ownFileStatus->show();
    } else if (const auto problem = m_model.chosenFileProblem()) {
        w.ownFileStatus->setText(ModelScreenSymbols::warning + QStringLiteral(" ") + *problem);
        styleLabel(w.ownFileStatus, ModelScreenColors::red);
        w.ownFileStatus->show();
    } else if (const auto own = m_model.ownModelFile()) {
        w.ownFileStatus->setText(ModelScreenSymbols::checkmark + QStringLiteral(" ")
                                 + localized("Using %1. Press Continue when you are ready.").arg(QFileInfo(*own).fileName()));
        styleLabel(w.ownFileStatus, ModelScreenColors::green);
        w.ownFileStatus->show();
    } else {
        w.ownFileStatus->hide();
    }
    // A check that ends while the user waits changes the line under the file button: kept in sight.
    if (w.ownFileStatus->isVisibleTo(this) && w.ownFileStatus->text() != statusBefore && !statusBefore.isEmpty())
        revealOwnFileStatus();
}

} // namespace qb::app
