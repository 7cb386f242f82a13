#include "QuillBolt/diagnostics/StatusTab.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/GroupedForm.h"
#include "QuillBolt/settings/InlineCallout.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qb::app {

namespace {

// The terms page behind the acknowledgments link; its visible text is the address without scheme.
const QString kModelTermsAddress = QStringLiteral("ai.google.dev/gemma/terms");

const QColor kGreen(0x34, 0xC7, 0x59);
const QColor kRed(0xFF, 0x3B, 0x30);
const QColor kOrange(0xFF, 0x95, 0x00);

QColor secondaryColor(const QWidget* w)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6);
    return c;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setSecondary(QLabel* label)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, secondaryColor(label));
    label->setPalette(p);
}

void setCalloutFont(QWidget* w)
{
    QFont f = w->font();
    f.setPointSizeF(f.pointSizeF() * 0.92);
    w->setFont(f);
}

} // namespace

class StatusIndicatorView::Symbol final : public QWidget {
public:
    explicit Symbol(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }
    StatusIndicatorKind kind = StatusIndicatorKind::ok;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor grey = secondaryColor(this);
        switch (kind) {
        case StatusIndicatorKind::ok: {
            p.setPen(Qt::NoPen);
            p.setBrush(kGreen);
            p.drawEllipse(r);
            QPainterPath tick;
            tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
            tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
            tick.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.34);
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
            break;
        }
        case StatusIndicatorKind::notOk: {
            p.setPen(Qt::NoPen);
            p.setBrush(kRed);
            p.drawEllipse(r);
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
            const QRectF x = r.adjusted(r.width() * 0.32, r.height() * 0.32, -r.width() * 0.32, -r.height() * 0.32);
            p.drawLine(x.topLeft(), x.bottomRight());
            p.drawLine(x.topRight(), x.bottomLeft());
            break;
        }
        case StatusIndicatorKind::pause: {
            p.setPen(Qt::NoPen);
            p.setBrush(grey);
            p.drawEllipse(r);
            p.setBrush(palette().color(QPalette::Window));
            const double w = r.width() * 0.14, h = r.height() * 0.42, top = r.center().y() - h / 2;
            p.drawRect(QRectF(r.center().x() - w * 1.6, top, w, h));
            p.drawRect(QRectF(r.center().x() + w * 0.6, top, w, h));
            break;
        }
        case StatusIndicatorKind::progress: {
            p.setPen(QPen(grey, 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(r.adjusted(1.5, 1.5, -1.5, -1.5), 90 * 16, 270 * 16);
            break;
        }
        case StatusIndicatorKind::plain: break;
        }
    }
};

StatusIndicatorView::StatusIndicatorView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_symbol = new Symbol(this);
    m_text = new QLabel(this);
    setSecondary(m_text);
    layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    layout->addWidget(m_text, 0, Qt::AlignVCenter);
}

void StatusIndicatorView::setRow(const StatusRow& row)
{
    m_row = row;
    m_symbol->kind = row.kind;
    m_symbol->setVisible(row.kind != StatusIndicatorKind::plain);
    m_symbol->update();
    m_text->setText(row.text);
}

struct StatusTab::Widgets {
    GroupedForm* form = nullptr;
    StatusIndicatorView* permission = nullptr;
    QWidget* permissionButtons = nullptr;
    QLabel* switchNote = nullptr;
    StatusIndicatorView* engine = nullptr;
    StatusIndicatorView* model = nullptr;
    QVBoxLayout* servicesLayout = nullptr;
    InlineCallout* callout = nullptr;
    QLabel* noticeText = nullptr;
    QPushButton* copy = nullptr;
    StatusIndicatorView* measuring = nullptr;
    QLabel* copied = nullptr;
    QLabel* benchmark = nullptr;
    std::optional<StatusNotice> shownNotice;
};

StatusTab::StatusTab(AppState& state, StatusActions& actions, base::MainLoop& loop, std::optional<QString> version,
                     std::function<bool()> switchTurnedOnHere, QWidget* parent)
    : QWidget(parent),
      m_model(new StatusTabModel(state, actions, loop, std::move(version), std::move(switchTurnedOnHere), this)),
      m_w(std::make_unique<Widgets>())
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Widgets& w = *m_w;
    w.form = new GroupedForm(this);
    outer->addWidget(w.form);

    // Accessibility
    QVBoxLayout* access = w.form->addSection(localized("Accessibility"), QStringLiteral("accessibility"));
    auto* permissionValue = new QWidget;
    auto* pv = new QHBoxLayout(permissionValue);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(8);
    w.permission = new StatusIndicatorView;
    auto* recheck = new QToolButton;
    recheck->setAutoRaise(true);
    recheck->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    recheck->setToolTip(localized("Re-check accessibility permission"));
    recheck->setAccessibleName(localized("Re-check accessibility permission"));
    pv->addWidget(w.permission);
    pv->addWidget(recheck);
    access->addWidget(labelledRow(localized("Permission"), permissionValue));
    w.permissionButtons = new QWidget;
    auto* pb = new QVBoxLayout(w.permissionButtons);
    pb->setContentsMargins(0, 0, 0, 0);
    auto* request = new QPushButton(localized("Request Permission Prompt"));
    auto* openSettings = new QPushButton(localized("Open Accessibility Settings"));
    for (QPushButton* b : {request, openSettings}) {
        auto* row = new QHBoxLayout;
        row->addWidget(b);
        row->addStretch(1);
        pb->addLayout(row);
    }
    access->addWidget(w.permissionButtons);
    w.switchNote = wrappingLabel(QString(), nullptr);
    setSecondary(w.switchNote);
    setCalloutFont(w.switchNote);
    access->addWidget(w.switchNote);
    connect(recheck, &QToolButton::clicked, this, [this] { m_model->actions().checkAccessibilityPermission(); });
    connect(request, &QPushButton::clicked, this, [this] { m_model->actions().requestAccessibilityPermission(); });
    connect(openSettings, &QPushButton::clicked, this, [this] { m_model->actions().openAccessibilitySettings(); });

    // No "Recommended" section for the desktop's own inline predictions: a Linux desktop keeps no
    // such switch in one place that could be read or opened.

    // Services
    w.servicesLayout = w.form->addSection(localized("Services"), QStringLiteral("services"));
    w.engine = new StatusIndicatorView;
    w.model = new StatusIndicatorView;
    w.servicesLayout->addWidget(labelledRow(localized("Core Engine"), w.engine));
    w.servicesLayout->addWidget(labelledRow(localized("Model"), w.model));
    w.noticeText = wrappingLabel(QString(), nullptr);
    setSecondary(w.noticeText);
    setCalloutFont(w.noticeText);
    w.servicesLayout->addWidget(w.noticeText);

    // No update controls: this build has no updater (updates come with the package).

    // Diagnostics
    QVBoxLayout* diag = w.form->addSection(localized("Diagnostics"), QStringLiteral("diagnostics"));
    auto* cr = new QHBoxLayout;
    cr->setSpacing(8);
    w.copy = new QPushButton(localized("Copy System Report"));
    w.measuring = new StatusIndicatorView;
    w.measuring->setRow({StatusIndicatorKind::progress, localized("Measuring…")});
    setCalloutFont(w.measuring->textLabel());
    w.copied = new QLabel(QStringLiteral("✓ ") + localized("Copied"));
    QPalette gp = w.copied->palette();
    gp.setColor(QPalette::WindowText, kGreen.darker(115));
    w.copied->setPalette(gp);
    setCalloutFont(w.copied);
    cr->addWidget(w.copy);
    cr->addWidget(w.measuring);
    cr->addWidget(w.copied);
    cr->addStretch(1);
    diag->addLayout(cr);
    w.benchmark = wrappingLabel(QString(), nullptr);
    QPalette op = w.benchmark->palette();
    op.setColor(QPalette::WindowText, kOrange.darker(110));
    w.benchmark->setPalette(op);
    setCalloutFont(w.benchmark);
    diag->addWidget(w.benchmark);
    auto* support = wrappingLabel(localized("For support and diagnostics — includes a quick speed test of the model when needed."), nullptr);
    setSecondary(support);
    setCalloutFont(support);
    diag->addWidget(support);
    connect(w.copy, &QPushButton::clicked, this, [this] { m_model->copyReport(); });

    // Version
    QVBoxLayout* versionSection = w.form->addSection(QString(), QStringLiteral("version"));
    auto* versionValue = new QLabel(m_model->versionText());
    setSecondary(versionValue);
    versionSection->addWidget(labelledRow(localized("Version"), versionValue));

    // Acknowledgments (shown as written, untranslated)
    QVBoxLayout* ack = w.form->addSection(localized("Acknowledgments"), QStringLiteral("acknowledgments"));
    // Rich text draws links in its own colour: the link carries the secondary colour itself.
    auto* terms = new QLabel(QStringLiteral("Gemma is provided under and subject to the Gemma Terms of Use found at "
                                            "<a href=\"https://%1\" style=\"color:%2\">%1</a>")
                                 .arg(kModelTermsAddress, secondaryColor(this).name(QColor::HexArgb)));
    terms->setWordWrap(true);
    terms->setTextFormat(Qt::RichText);
    terms->setOpenExternalLinks(true);
    auto* credits = wrappingLabel(QStringLiteral("Gemma 4 (Google) and Qwen 3 (Qwen Team): Apache License 2.0. Gemma 3 GGUF "
                                                 "by ggml-org. Built on llama.cpp © 2023–2026 The ggml authors, MIT License."),
                                  nullptr);
    for (QLabel* l : {terms, credits}) {
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        l->setFont(f);
        setSecondary(l);
        QPalette p = l->palette();
        p.setColor(QPalette::Link, secondaryColor(l));
        l->setPalette(p);
        ack->addWidget(l);
    }

    connect(m_model, &StatusTabModel::changed, this, &StatusTab::refresh);
    refresh();
}

StatusTab::~StatusTab() = default;

void StatusTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->tabShown();
}

void StatusTab::refresh()
{
    Widgets& w = *m_w;
    const bool granted = m_model->permissionGranted();
    w.permission->setRow({granted ? StatusIndicatorKind::ok : StatusIndicatorKind::notOk,
                          granted ? localized("Granted") : localized("Not Granted")});
    w.permissionButtons->setVisible(!granted);
    const auto switchNote = m_model->accessibilitySwitchNote();
    w.switchNote->setText(switchNote.value_or(QString()));
    w.switchNote->setVisible(switchNote.has_value());
    w.engine->setRow(m_model->engineRow());
    w.model->setRow(m_model->modelRow());

    const std::optional<StatusNotice> notice = m_model->notice();
    if (notice != w.shownNotice) {
        w.shownNotice = notice;
        delete w.callout;
        w.callout = nullptr;
        if (notice && notice->kind != StatusNotice::Kind::text) {
            w.callout = new InlineCallout(notice->title, notice->detail,
                                          notice->kind == StatusNotice::Kind::warningCallout ? InlineCallout::Tone::warning
                                                                                             : InlineCallout::Tone::error);
            w.servicesLayout->insertWidget(w.servicesLayout->indexOf(w.noticeText), w.callout);
        }
        w.noticeText->setText(notice && notice->kind == StatusNotice::Kind::text ? notice->title : QString());
    }
    w.noticeText->setVisible(notice && notice->kind == StatusNotice::Kind::text);

    w.copy->setEnabled(!m_model->isPreparingReport());
    w.measuring->setVisible(m_model->isPreparingReport());
    w.copied->setVisible(m_model->showsCopied());
    const auto message = m_model->benchmarkMessage();
    w.benchmark->setText(message.value_or(QString()));
    w.benchmark->setVisible(message.has_value());
}

StatusIndicatorView* StatusTab::permissionIndicator() const { return m_w->permission; }
StatusIndicatorView* StatusTab::engineIndicator() const { return m_w->engine; }
StatusIndicatorView* StatusTab::modelIndicator() const { return m_w->model; }
QPushButton* StatusTab::copyButton() const { return m_w->copy; }
QLabel* StatusTab::copyStatusLabel() const { return m_w->copied; }
QLabel* StatusTab::benchmarkLabel() const { return m_w->benchmark; }
QGroupBox* StatusTab::section(const QString& objectName) const { return m_w->form->section(objectName); }
InlineCallout* StatusTab::noticeCallout() const { return m_w->callout; }
QLabel* StatusTab::noticeText() const { return m_w->noticeText; }
QLabel* StatusTab::accessibilitySwitchNote() const { return m_w->switchNote; }

} // namespace qb::app
