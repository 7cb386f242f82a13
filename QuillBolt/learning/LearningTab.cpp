#include "QuillBolt/learning/LearningTab.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/app/WindowPlacement.h"
#include "QuillBolt/learning/LearnedPhrasesSheet.h"
#include "QuillBolt/learning/LearningPaint.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

namespace qb::app {

namespace {

QString colorCss(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QFont scaled(QFont f, qreal delta, QFont::Weight weight = QFont::Normal)
{
    f.setPointSizeF(std::max<qreal>(f.pointSizeF() + delta, 7));
    f.setWeight(weight);
    return f;
}

// A grouped-form section: an optional header over a rounded card of rows.
class Section final : public QWidget {
public:
    Section(const QString& header, QWidget* parent) : QWidget(parent)
    {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        if (!header.isEmpty()) {
            auto* title = new QLabel(header, this);
            title->setFont(scaled(font(), 0, QFont::DemiBold));
            title->setContentsMargins(4, 0, 0, 0);
            v->addWidget(title);
        }
        m_card = new QWidget(this);
        m_rows = new QVBoxLayout(m_card);
        m_rows->setContentsMargins(14, 10, 14, 10);
        m_rows->setSpacing(10);
        v->addWidget(m_card);
    }
    void addRow(QWidget* row) { m_rows->addWidget(row); }
    QWidget* card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor text = palette().color(QPalette::WindowText);
        p.setPen(QPen(withAlpha(text, 0.08), 1));
        p.setBrush(withAlpha(text, 0.035));
        p.drawRoundedRect(QRectF(m_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    QWidget* m_card;
    QVBoxLayout* m_rows;
};

// The 44-point tinted circle with the brain symbol.
class HeaderIcon final : public QWidget {
public:
    explicit HeaderIcon(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor tint = accentColor(palette(), isActiveWindow() || !isVisible());
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(tint, 0.14));
        p.drawEllipse(QRectF(0, 0, 44, 44));
        paintLearningGlyph(p, LearningGlyph::brain, QRectF(12, 12, 20, 20), tint);
    }
};

class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    void setColor(const QColor& c)
    {
        m_color = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(0, 0, 6, 6));
    }

private:
    QColor m_color;
};

QLabel* secondaryLabel(const QString& text, QWidget* parent, qreal delta = -1)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(scaled(parent->font(), delta));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(parent->palette()))));
    return label;
}

QWidget* valueRow(const QString& title, QLabel*& value, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new QLabel(title, row));
    h->addStretch(1);
    value = secondaryLabel(QString(), row, 0);
    value->setWordWrap(false);
    h->addWidget(value);
    return row;
}

} // namespace

LearningTab::LearningTab(SettingsManager& settings, LearningService& learning, std::function<void()> manageApps, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_learning(learning), m_manageApps(std::move(manageApps))
{
    build();
    const auto redraw = [this] { refresh(); };
    using P = LearningService::Property;
    for (P p : {P::state, P::unavailableStoreHasFiles, P::unavailableStoreSizeBytes, P::isStoreHeldByAnotherCopy})
        m_subscriptions.push_back(m_learning.observe(p, redraw));
    m_subscriptions.push_back(m_learning.observe(P::stats, [this] {
        refresh();
        if (m_onScreen)
            loadSummary();
    }));
    using S = SettingsManager::Property;
    for (S p : {S::learningEnabled, S::learningRecallEnabled, S::learningVoiceEnabled})
        m_subscriptions.push_back(m_settings.observe(p, redraw));
    refresh();
}

LearningTab::~LearningTab()
{
    if (m_summaryCancelled)
        *m_summaryCancelled = true;
    if (m_onScreen)
        m_learning.learningSurfaceDisappeared();
}

void LearningTab::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(24, 20, 24, 20);
    form->setSpacing(18);

    // Header.
    auto* headerSection = new Section(QString(), page);
    auto* header = new QWidget(headerSection);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 6, 0, 6);
    headerRow->setSpacing(14);
    m_headerIcon = new HeaderIcon(header);
    headerRow->addWidget(m_headerIcon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new QLabel(localized("QuillBolt Learns How You Write"), header);
    title->setFont(scaled(font(), 3, QFont::DemiBold));
    texts->addWidget(title);
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    m_statusDot = new Dot(header);
    status->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    status->addWidget(secondaryLabel(localized("Suggestions that read like your own next words."), header), 1);
    texts->addLayout(status);
    m_notice = secondaryLabel(QString(), header);
    m_notice->setObjectName(QStringLiteral("learning.storeNotice"));
    texts->addWidget(m_notice);
    headerRow->addLayout(texts, 1);
    headerRow->addSpacing(12);
    m_master = new NativeSwitch(localized("Learn from What I Write"), QStringLiteral("learning.masterSwitch"), header);
    headerRow->addWidget(m_master, 0, Qt::AlignVCenter);
    headerSection->addRow(header);
    form->addWidget(headerSection);

    // How It Helps.
    auto* helps = new Section(localized("How It Helps"), page);
    m_features = new QWidget(helps);
    auto* featureRows = new QVBoxLayout(m_features);
    featureRows->setContentsMargins(0, 0, 0, 0);
    featureRows->setSpacing(10);
    const auto toggleRow = [&](const QString& name, const QString& caption, NativeSwitch*& sw) {
        auto* control = new QWidget;
        auto* h = new QHBoxLayout(control);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(name, control));
        h->addStretch(1);
        sw = new NativeSwitch(name, QString(), control);
        h->addWidget(sw);
        featureRows->addWidget(new CaptionedRow(caption, control, m_features));
    };
    toggleRow(localized("Complete Phrases You Reuse"), localized("Phrases you write often complete as you type."), m_recall);
    toggleRow(localized("Suggest in Your Voice"), localized("Suggestions lean toward the way you write."), m_voice);
    m_features->setGraphicsEffect(new QGraphicsOpacityEffect(m_features));
    helps->addRow(m_features);
    auto* apps = new QWidget(helps);
    auto* appsRow = new QHBoxLayout(apps);
    appsRow->setContentsMargins(0, 2, 0, 2);
    appsRow->setSpacing(12);
    auto* appsText = new QVBoxLayout;
    appsText->setSpacing(4);
    appsText->addWidget(new QLabel(localized("Apps"), apps));
    appsText->addWidget(new SettingCaption(localized("Choose which apps QuillBolt learns from."), apps));
    appsRow->addLayout(appsText, 1);
    m_manageAppsButton = new QPushButton(localized("Manage Apps"), apps);
    appsRow->addWidget(m_manageAppsButton, 0, Qt::AlignVCenter);
    helps->addRow(apps);
    form->addWidget(helps);

    // Your Data.
    auto* data = new Section(localized("Your Data"), page);
    m_entry = new QPushButton(data);
    m_entry->setFlat(true);
    m_entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; }"));
    auto* entryRow = new QHBoxLayout(m_entry);
    entryRow->setContentsMargins(0, 3, 0, 3);
    entryRow->setSpacing(14);
    m_entryTitle = new QLabel(m_entry);
    entryRow->addWidget(m_entryTitle);
    entryRow->addStretch(1);
    m_iconStrip = new QWidget(m_entry);
    new QHBoxLayout(m_iconStrip);
    m_iconStrip->layout()->setContentsMargins(0, 0, 0, 0);
    m_iconStrip->layout()->setSpacing(5);
    entryRow->addWidget(m_iconStrip);
    m_chevron = new QLabel(m_entry);
    m_chevron->setPixmap(learningGlyph(LearningGlyph::chevronRight, tertiaryColor(palette()), 12).pixmap(12, 12));
    entryRow->addWidget(m_chevron);
    m_entry->setMinimumHeight(30);
    data->addRow(m_entry);
    data->addRow(valueRow(localized("Learning since"), m_since, data));
    data->addRow(valueRow(localized("Size on disk"), m_size, data));
    auto* privacy = new QWidget(data);
    auto* privacyRow = new QHBoxLayout(privacy);
    privacyRow->setContentsMargins(0, 2, 0, 2);
    privacyRow->setSpacing(12);
    privacyRow->addWidget(secondaryLabel(localized("Everything QuillBolt learns stays on this computer."), privacy), 1);
    m_clear = new QPushButton(localized("Clear Learned Data"), privacy);
    privacyRow->addWidget(m_clear, 0, Qt::AlignVCenter);
    data->addRow(privacy);
    form->addWidget(data);
    form->addStretch(1);

    connect(m_manageAppsButton, &QPushButton::clicked, this, [this] {
        if (m_manageApps)
            m_manageApps();
    });
    connect(m_entry, &QPushButton::clicked, this, &LearningTab::showLearnedPhrases);
    connect(m_clear, &QPushButton::clicked, this, &LearningTab::showClearConfirmation);
}

LearnedPhrasesSheet* LearningTab::learnedPhrasesSheet() const { return m_sheet; }
QMessageBox* LearningTab::clearConfirmation() const { return m_confirmation; }
QMessageBox* LearningTab::failureAlert() const { return m_alert; }

bool LearningTab::windowActive() const
{
    return !isVisible() || isActiveWindow();
}

LearningTabInputs LearningTab::inputs() const
{
    return LearningTabInputs::of(m_learning, m_settings.learningEnabled(), m_summary, windowActive());
}

void LearningTab::refresh()
{
    const LearningTabInputs in = inputs();
    const bool enabled = m_settings.learningEnabled();
    m_master->setBinding(enabled, [this](bool on) { m_settings.setLearningEnabled(on); });
    m_recall->setBinding(m_settings.learningRecallEnabled(), [this](bool on) { m_settings.setLearningRecallEnabled(on); });
    m_voice->setBinding(m_settings.learningVoiceEnabled(), [this](bool on) { m_settings.setLearningVoiceEnabled(on); });
    m_features->setEnabled(enabled);
    static_cast<QGraphicsOpacityEffect*>(m_features->graphicsEffect())->setOpacity(enabled ? 1.0 : 0.5);

    QColor dot;
    switch (statusDotColor(in)) {
    case StatusDot::dimmed:
        dot = withAlpha(secondaryColor(palette()), 0.5);
        break;
    case StatusDot::orange:
        dot = QColor(255, 149, 0);
        break;
    case StatusDot::green:
        dot = QColor(52, 199, 89);
        break;
    }
    static_cast<Dot*>(m_statusDot)->setColor(dot);
    const auto notice = storeNoticeText(in);
    m_notice->setVisible(notice.has_value());
    m_notice->setText(notice.value_or(QString()));
    m_headerIcon->update();

    m_entryTitle->setText(learnedPhrasesTitle(in));
    m_entry->setAccessibleName(m_entryTitle->text());
    const bool browse = canBrowseLearnedPhrases(in);
    m_entry->setEnabled(browse);
    m_iconStrip->setVisible(browse);
    m_chevron->setVisible(browse);
    auto* strip = static_cast<QHBoxLayout*>(m_iconStrip->layout());
    while (QLayoutItem* item = strip->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_iconOverflow = nullptr;
    if (browse) {
        const int shown = std::min<int>(static_cast<int>(m_summary.apps.size()), kLearningTabMaxIcons);
        for (int i = 0; i < shown; ++i) {
            auto* icon = new QLabel(m_iconStrip);
            QPixmap pixmap = appIconAndName(m_summary.apps[std::size_t(i)].bundleID).icon.pixmap(18, 18);
            icon->setPixmap(pixmap);
            auto* effect = new QGraphicsOpacityEffect(icon);
            effect->setOpacity(0.7);
            icon->setGraphicsEffect(effect);
            strip->addWidget(icon);
        }
        if (static_cast<int>(m_summary.apps.size()) > kLearningTabMaxIcons) {
            m_iconOverflow = secondaryLabel(QStringLiteral("+%1").arg(m_summary.apps.size() - kLearningTabMaxIcons), m_iconStrip);
            m_iconOverflow->setWordWrap(false);
            strip->addWidget(m_iconOverflow);
        }
        const QString breakdown = appBreakdownText(m_summary);
        m_iconStrip->setToolTip(breakdown);
        m_iconStrip->setAccessibleName(breakdown);
    }
    m_since->setText(learningSinceText(in.stats));
    m_size->setText(sizeOnDiskText(in));
    m_clear->setEnabled(in.hasLearnedData);
    QColor clearColor;
    switch (clearButtonLabelStyle(in)) {
    case ClearLabelStyle::tertiary:
        clearColor = tertiaryColor(palette());
        break;
    case ClearLabelStyle::secondary:
        clearColor = secondaryColor(palette());
        break;
    case ClearLabelStyle::red:
        clearColor = QColor(255, 59, 48);
        break;
    }
    m_clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(colorCss(clearColor)));
}

void LearningTab::loadSummary()
{
    if (m_summaryCancelled)
        *m_summaryCancelled = true;
    auto cancelled = std::make_shared<bool>(false);
    m_summaryCancelled = cancelled;
    QPointer<LearningTab> self(this);
    m_learning.phrases(std::nullopt, 1000, [self, cancelled](std::vector<core::LearnedPhrase> list) {
        if (*cancelled || !self)
            return;
        self->m_summary = LearnedPhrasesSummary::from(list);
        self->refresh();
    });
}

void LearningTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_onScreen)
        return;
    m_onScreen = true;
    m_wasActive = isActiveWindow();
    m_learning.learningSurfaceAppeared();
    loadSummary();
    refresh();
}

void LearningTab::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!m_onScreen)
        return;
    m_onScreen = false;
    if (m_summaryCancelled)
        *m_summaryCancelled = true;
    m_learning.learningSurfaceDisappeared();
}

void LearningTab::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    const bool active = isActiveWindow();
    // Returning to the window retries a store another copy held.
    if (active && !m_wasActive && m_onScreen)
        m_learning.openStore();
    m_wasActive = active;
    refresh();
}

void LearningTab::showLearnedPhrases()
{
    if (!m_sheet) {
        m_sheet = new LearnedPhrasesSheet(m_learning, this);
        m_sheet->setAttribute(Qt::WA_DeleteOnClose);
        placeInAvailableArea(*m_sheet, true, screen());
    }
    m_sheet->open();
}

void LearningTab::showClearConfirmation()
{
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, localized("Clear all learned data?"),
                                localized("This removes everything QuillBolt has learned about how you write. Your settings "
                                          "and Writing Styles stay as they are."),
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* destroy = box->addButton(localized("Clear Learned Data"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(localized("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(destroy, &QPushButton::clicked, this, &LearningTab::clearAllLearnedData);
    m_confirmation = box;
    box->open();
}

void LearningTab::clearAllLearnedData()
{
    // The clear runs to its end even when the tab closes meanwhile; only the alert needs the tab.
    QPointer<LearningTab> self(this);
    m_learning.clearAllLearnedData([self](core::LearningStore::ClearOutcome outcome) {
        if (self && outcome.failure)
            self->showClearFailure(*outcome.failure);
    });
}

void LearningTab::showClearFailure(core::LearningStore::ClearFailure failure)
{
    m_clearFailure = failure;
    if (m_alert)
        m_alert->close();
    auto* box = new QMessageBox(QMessageBox::Warning, localized("QuillBolt could not clear the learned data."),
                                clearFailureMessage(failure), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] { m_clearFailure.reset(); });
    m_alert = box;
    box->open();
}

} // namespace qb::app
