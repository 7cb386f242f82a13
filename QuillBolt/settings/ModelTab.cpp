#include "QuillBolt/settings/ModelTab.h"

#include "QuillBolt/download/ModelFileChoice.h"
#include "QuillBolt/download/ModelScreenParts.h"
#include "QuillBolt/settings/GroupedForm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace qb::app {

namespace {

QString localized(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

QColor colorOf(StatusColor c)
{
    switch (c) {
    case StatusColor::green: return ModelScreenColors::green;
    case StatusColor::orange: return ModelScreenColors::orange;
    case StatusColor::red: return ModelScreenColors::red;
    case StatusColor::gray: break;
    }
    return ModelScreenColors::gray;
}

QLabel* secondary(QWidget* parent, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    styleLabel(label, ModelScreenColors::secondaryText);
    return label;
}

// The dot and the status text, spaced 6 points apart.
struct StatusIndicator {
    QWidget* widget;
    StatusDot* dot;
    QLabel* text;

    explicit StatusIndicator(QWidget* parent)
        : widget(new QWidget(parent)), dot(new StatusDot(widget)), text(secondary(widget))
    {
        auto* row = new QHBoxLayout(widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(dot, 0, Qt::AlignVCenter);
        row->addWidget(text, 1);
    }
    void set(const ModelTabModel& m)
    {
        dot->setColor(colorOf(m.statusColor()));
        text->setText(m.statusText());
    }
};

} // namespace

struct ModelTab::Widgets {
    GroupedForm* form;
    QFormLayout* currentForm;
    QFormLayout* downloadForm;
    QFormLayout* customForm;
    // Current Model
    QLabel* name;
    QLabel* size;
    std::unique_ptr<StatusIndicator> status;
    Callout* currentError;
    // Download Model
    QComboBox* picker;
    QLabel* description;
    QLabel* recommended;
    QLabel* fitWarning;
    QWidget* noteRow;
    QLabel* noteSymbol;
    QLabel* noteText;
    BlockSwitcher* blocks;
    QLabel* cardSymbol;
    QLabel* cardText;
    QPushButton* useThisModel;
    QPushButton* downloadButton;
    QLabel* progressLabel;
    QLabel* progressPercent;
    QProgressBar* progressBar;
    QLabel* completionSymbol;
    QLabel* completionText;
    QLabel* failureText;
    // Custom Model
    QLabel* fileName;
    std::unique_ptr<StatusIndicator> customStatus;
    QLabel* checking;
    Callout* customWarning;
    QPushButton* remove;
};

ModelTab::ModelTab(ModelTabModel& model, FileChooser chooser, QWidget* parent)
    : QWidget(parent), m_model(model), m_chooser(chooser ? std::move(chooser) : FileChooser(openModelFileDialog)),
      m_w(std::make_unique<Widgets>())
{
    Widgets& w = *m_w;
    // The sections scroll when the window is short (a 600-point screen), so a long reason below
    // them is shown whole instead of squeezed into a line.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    w.form = new GroupedForm(this);
    outer->addWidget(w.form);
    QWidget* body = w.form->body();
    const auto addSection = [column = w.form->column()](QWidget* section) {
        column->insertWidget(column->count() - 1, section); // before the closing stretch
    };

    // --- Current Model --------------------------------------------------------------------------
    auto* current = new QGroupBox(localized("Current Model"), body);
    auto* currentColumn = new QVBoxLayout(current);
    auto* currentForm = w.currentForm = new QFormLayout;
    currentColumn->addLayout(currentForm);
    w.name = secondary(current);
    w.size = secondary(current);
    w.status = std::make_unique<StatusIndicator>(current);
    currentForm->addRow(localized("Name"), w.name);
    currentForm->addRow(localized("Size"), w.size);
    currentForm->addRow(localized("Status"), w.status->widget);
    w.currentError = new Callout(current);
    currentColumn->addWidget(w.currentError);
    addSection(current);

    // --- Download Model -------------------------------------------------------------------------
    auto* downloads = new QGroupBox(localized("Download Model"), body);
    auto* downloadColumn = new QVBoxLayout(downloads);
    auto* downloadForm = w.downloadForm = new QFormLayout;
    downloadColumn->addLayout(downloadForm);
    w.picker = new QComboBox(downloads);
    for (const ModelOption& o : model.catalog()) {
        QString row = o.name;
        if (o.id == model.recommendedID())
            row += QStringLiteral("  ") + ModelScreenSymbols::star;
        row += QStringLiteral("  (%1)").arg(o.size);
        w.picker->addItem(row, o.id);
    }
    downloadForm->addRow(localized("Model"), w.picker);
    w.description = secondary(downloads);
    downloadColumn->addWidget(w.description);
    w.recommended = secondary(downloads, ModelScreenSymbols::star + QStringLiteral(" ") + localized("Recommended for your computer"));
    w.recommended->setToolTip(model.recommendationSentence());
    downloadColumn->addWidget(w.recommended);
    w.fitWarning = new QLabel(downloads);
    w.fitWarning->setWordWrap(true);
    styleLabel(w.fitWarning, ModelScreenColors::orange);
    downloadColumn->addWidget(w.fitWarning);
    w.noteRow = new QWidget(downloads);
    auto* noteLayout = new QHBoxLayout(w.noteRow);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->setSpacing(6);
    w.noteSymbol = new QLabel(w.noteRow);
    w.noteText = new QLabel(w.noteRow);
    w.noteText->setWordWrap(true);
    noteLayout->addWidget(w.noteSymbol, 0, Qt::AlignTop);
    noteLayout->addWidget(w.noteText, 1);
    downloadColumn->addWidget(w.noteRow);

    w.blocks = new BlockSwitcher(downloads);
    {   // model card
        auto* card = new QWidget(w.blocks);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        w.cardSymbol = new QLabel(ModelScreenSymbols::checkmark, card);
        styleLabel(w.cardSymbol, ModelScreenColors::green);
        w.cardText = new QLabel(card);
        w.useThisModel = new QPushButton(localized("Use This Model"), card);
        row->addWidget(w.cardSymbol);
        row->addWidget(w.cardText);
        row->addStretch(1);
        row->addWidget(w.useThisModel);
        w.blocks->addWidget(card);
    }
    {   // download button
        auto* holder = new QWidget(w.blocks);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        w.downloadButton = new QPushButton(holder);
        row->addWidget(w.downloadButton);
        row->addStretch(1);
        w.blocks->addWidget(holder);
    }
    {   // progress
        auto* holder = new QWidget(w.blocks);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* labels = new QHBoxLayout;
        w.progressLabel = new QLabel(holder);
        w.progressPercent = secondary(holder);
        labels->addWidget(w.progressLabel);
        labels->addStretch(1);
        labels->addWidget(w.progressPercent);
        column->addLayout(labels);
        w.progressBar = new QProgressBar(holder);
        w.progressBar->setRange(0, 1000);
        w.progressBar->setTextVisible(false);
        column->addWidget(w.progressBar);
        auto* cancel = new QPushButton(localized("Cancel"), holder);
        cancel->setObjectName(QStringLiteral("cancel"));
        column->addWidget(cancel, 0, Qt::AlignLeft);
        connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancel(); });
        w.blocks->addWidget(holder);
    }
    {   // completion
        auto* holder = new QWidget(w.blocks);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        w.completionSymbol = new QLabel(holder);
        w.completionText = new QLabel(holder);
        w.completionText->setWordWrap(true);
        row->addWidget(w.completionSymbol);
        row->addWidget(w.completionText, 1);
        w.blocks->addWidget(holder);
    }
    {   // failure
        auto* holder = new QWidget(w.blocks);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        w.failureText = new QLabel(holder);
        w.failureText->setWordWrap(true);
        styleLabel(w.failureText, ModelScreenColors::red);
        column->addWidget(w.failureText);
        auto* retry = new QPushButton(localized("Retry"), holder);
        retry->setObjectName(QStringLiteral("retry"));
        column->addWidget(retry, 0, Qt::AlignLeft);
        connect(retry, &QPushButton::clicked, this, [this] { m_model.retry(); });
        w.blocks->addWidget(holder);
    }
    downloadColumn->addWidget(w.blocks);
    addSection(downloads);

    // --- Custom Model ---------------------------------------------------------------------------
    auto* custom = new QGroupBox(localized("Custom Model"), body);
    auto* customColumn = new QVBoxLayout(custom);
    auto* customForm = w.customForm = new QFormLayout;
    auto* explanation = secondary(custom, localized("Use your own GGUF model file instead of one from the catalog above."));
    explanation->setWordWrap(true);
    customColumn->addWidget(explanation);
    customColumn->addLayout(customForm);
    w.fileName = secondary(custom);
    w.fileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    customForm->addRow(localized("File"), w.fileName);
    w.customStatus = std::make_unique<StatusIndicator>(custom);
    customForm->addRow(localized("Status"), w.customStatus->widget);
    w.checking = secondary(custom);
    w.checking->setWordWrap(true);
    w.checking->setObjectName(QStringLiteral("checkingChosenFile"));
    customColumn->addWidget(w.checking);
    w.customWarning = new Callout(custom);
    customColumn->addWidget(w.customWarning);
    auto* buttons = new QHBoxLayout;
    w.remove = new QPushButton(localized("Remove"), custom);
    auto* browseButton = new QPushButton(localized("Browse…"), custom);
    buttons->addWidget(w.remove);
    buttons->addStretch(1);
    buttons->addWidget(browseButton);
    customColumn->addLayout(buttons);
    addSection(custom);

    connect(w.picker, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_model.setSelectedModelID(m_w->picker->itemData(index).toString()); });
    connect(w.useThisModel, &QPushButton::clicked, this, [this] { m_model.useThisModel(); });
    connect(w.downloadButton, &QPushButton::clicked, this, [this] { m_model.download(); });
    connect(w.remove, &QPushButton::clicked, this, [this] { m_model.removeCustomModel(); });
    connect(browseButton, &QPushButton::clicked, this, &ModelTab::browse);
    connect(&m_model, &ModelTabModel::changed, this, &ModelTab::refresh);
    refresh();
}

ModelTab::~ModelTab() = default;

void ModelTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.shown();
}

void ModelTab::browse()
{
    QPointer<ModelTab> self = this;
    m_chooser(this, modelsDirectory(), [self](std::optional<QString> path) {
        if (self && path)
            self->m_model.chooseModelFile(*path);
    });
}

void ModelTab::revealCustomNote(QWidget* note)
{
    // After the layout has given the wrapped text its height.
    QPointer<GroupedForm> form = m_w->form;
    QPointer<QWidget> target = note;
    QTimer::singleShot(0, form, [form, target] {
        // Layouts still pending (a text that now wraps to more lines) are done first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (form && target && target->isVisible())
            form->ensureWidgetVisible(target, 0, 12);
    });
}

void ModelTab::refresh()
{
    Widgets& w = *m_w;
    const ModelTabModel& m = m_model;

    w.name->setText(m.nameText());
    w.size->setText(m.sizeText());
    w.status->set(m);
    const auto error = m.currentModelError();
    if (error)
        w.currentError->present(localized("Model not loaded"), error, Callout::Tone::error);
    w.currentError->setVisible(error.has_value());

    {
        const QSignalBlocker block(w.picker);
        w.picker->setCurrentIndex(w.picker->findData(m.selectedModelID()));
    }
    const ModelOption& selected = m.selectedModel();
    w.description->setText(selected.description);
    w.recommended->setVisible(selected.id == m.recommendedID());
    const auto fit = m.fitWarning();
    w.fitWarning->setText(ModelScreenSymbols::warning + QStringLiteral(" ") + fit.value_or(QString()));
    w.fitWarning->setVisible(fit.has_value());
    if (const auto note = m.languageNote()) {
        w.noteSymbol->setText(note->isWarning ? ModelScreenSymbols::warning : ModelScreenSymbols::globe);
        styleLabel(w.noteSymbol, note->isWarning ? ModelScreenColors::orange : ModelScreenColors::secondaryText);
        w.noteText->setText(note->text);
        styleLabel(w.noteText, note->isWarning ? palette().color(QPalette::WindowText) : ModelScreenColors::secondaryText);
    }
    w.noteRow->setVisible(m.languageNote().has_value());

    switch (m.block()) {
    case ModelTabModel::Block::modelCard: {
        const bool active = m.selectedModelIsActive();
        w.cardText->setText(active ? localized("Active") : localized("Downloaded"));
        styleLabel(w.cardText, active ? ModelScreenColors::green : ModelScreenColors::secondaryText);
        w.useThisModel->setVisible(!active);
        w.blocks->setCurrentIndex(0);
        break;
    }
    case ModelTabModel::Block::downloadButton:
        w.downloadButton->setText(m.downloadButtonText());
        w.blocks->setCurrentIndex(1);
        break;
    case ModelTabModel::Block::progress:
        w.progressLabel->setText(m.progressLabel());
        w.progressPercent->setText(m.progressPercent());
        w.progressBar->setValue(static_cast<int>(std::clamp(m.downloader().state().progress, 0.0, 1.0) * 1000));
        w.blocks->setCurrentIndex(2);
        break;
    case ModelTabModel::Block::completion: {
        const auto c = m.completion();
        using K = ModelTabModel::Completion::Kind;
        const QString symbol = c.kind == K::active  ? ModelScreenSymbols::checkmark
                             : c.kind == K::paused  ? ModelScreenSymbols::pause
                             : c.kind == K::error   ? ModelScreenSymbols::warning
                                                    : ModelScreenSymbols::hourglass;
        const QColor color = c.kind == K::active ? ModelScreenColors::green
                           : c.kind == K::error  ? ModelScreenColors::red
                                                 : ModelScreenColors::secondaryText;
        w.completionSymbol->setText(symbol);
        styleLabel(w.completionSymbol, color);
        w.completionText->setText(c.text);
        styleLabel(w.completionText, color);
        w.blocks->setCurrentIndex(3);
        break;
    }
    case ModelTabModel::Block::failure:
        w.failureText->setText(ModelScreenSymbols::warning + QStringLiteral(" ") + m.downloader().state().text);
        w.blocks->setCurrentIndex(4);
        break;
    }

    const auto file = m.customFileName();
    w.customForm->setRowVisible(w.fileName, file.has_value());
    // One line, cut in the middle: the start and the end of a model's name tell it apart.
    w.fileName->setText(w.fileName->fontMetrics().elidedText(file.value_or(QString()), Qt::ElideMiddle, 320));
    w.fileName->setToolTip(file.value_or(QString()));
    const QString noteBefore = w.checking->isVisibleTo(this) ? w.checking->text()
                             : w.customWarning->isVisibleTo(this) ? m_shownRefusal
                                                                  : QString();
    const auto checking = m.fileCheckProgress();
    w.checking->setText(ModelScreenSymbols::hourglass + QStringLiteral(" ") + checking.value_or(QString()));
    w.checking->setVisible(checking.has_value());
    const auto warning = m.customModelWarning();
    if (const auto refused = m.refusedFileReason())
        w.customWarning->present(localized("The chosen file was not used"), refused, Callout::Tone::warning);
    else if (warning)
        w.customWarning->present(localized("Custom model not loaded"), warning, Callout::Tone::warning);
    w.customWarning->setVisible(warning.has_value() || m.refusedFileReason().has_value());
    // What the chosen file's check says is kept in sight while the user waits for it.
    m_shownRefusal = m.refusedFileReason().value_or(QString());
    const QString noteNow = checking ? w.checking->text() : m_shownRefusal;
    if (!noteNow.isEmpty() && noteNow != noteBefore)
        revealCustomNote(checking ? static_cast<QWidget*>(w.checking) : w.customWarning);
    w.customForm->setRowVisible(w.customStatus->widget, file.has_value() && !warning);
    w.customStatus->set(m);
    w.remove->setVisible(m.removeVisible());
}

} // namespace qb::app
