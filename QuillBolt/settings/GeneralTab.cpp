#include "QuillBolt/settings/GeneralTab.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/GroupedForm.h"
#include "QuillBolt/settings/SettingTexts.h"

#include <QCollator>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qb::app {

using core::SuggestionCadence;
using core::SuggestionFrequency;
using P = SettingsManager::Property;

QString pauseDurationTitle(PauseDurationChoice choice)
{
    switch (choice) {
    case PauseDurationChoice::choose: return localized("Choose Duration");
    case PauseDurationChoice::thirtyMinutes: return localized("30 Minutes");
    case PauseDurationChoice::oneHour: return localized("1 Hour");
    case PauseDurationChoice::untilTomorrow: return localized("Until Tomorrow");
    }
    return {};
}

QString pauseRemainingText(double pausedUntil, double now)
{
    const double t = std::trunc(pausedUntil - now);
    const qint64 n = t > 0 ? qint64(t) : 0;
    const qint64 h = n / 3600, m = (n % 3600) / 60, s = n % 60;
    if (t >= 3600)
        return QStringLiteral("%1h %2m").arg(h).arg(m);
    if (n < 60)
        return QStringLiteral("%1s").arg(s);
    return QStringLiteral("%1m %2s").arg(m).arg(s);
}

// --- GeneralTabModel ----------------------------------------------------------------------------

GeneralTabModel::GeneralTabModel(Inputs inputs) : m_in(std::move(inputs)) {}

void GeneralTabModel::notify()
{
    if (changed)
        changed();
}

void GeneralTabModel::choosePause(PauseDurationChoice choice)
{
    if (choice == m_localPauseDuration)
        return;
    m_localPauseDuration = choice;
    switch (choice) {
    case PauseDurationChoice::choose:
        notify();
        return;
    case PauseDurationChoice::thirtyMinutes: m_in.shell.schedulePauseResumeTimer(1800); break;
    case PauseDurationChoice::oneHour: m_in.shell.schedulePauseResumeTimer(3600); break;
    case PauseDurationChoice::untilTomorrow: m_in.shell.pauseUntilTomorrow(); break;
    }
    notify();
    std::weak_ptr<bool> alive = m_alive;
    m_in.loop.post([this, alive] {
        if (alive.lock())
            choosePause(PauseDurationChoice::choose);
    });
}

QString GeneralTabModel::pauseStatusText() const
{
    const double until = m_in.appState.pausedUntil().value_or(0);
    return localized("Paused \u00B7 ") + pauseRemainingText(until, m_in.loop.clock().wallSeconds());
}

QStringList GeneralTabModel::sortedAppLanguages(const QStringList& available,
                                                const std::function<QString(const QString&)>& displayName)
{
    QStringList codes = SettingsManager::availableInterfaceLanguages(available);
    codes.removeAll(QStringLiteral("en"));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(codes.begin(), codes.end(), [&](const QString& a, const QString& b) {
        return collator.compare(displayName(a), displayName(b)) < 0;
    });
    return codes;
}

QList<GeneralTabModel::LanguageRow> GeneralTabModel::languageRows() const
{
    QList<LanguageRow> rows{{QStringLiteral("system"), languageDisplayName(QStringLiteral("system"))},
                            {QStringLiteral("en"), languageDisplayName(QStringLiteral("en"))}};
    const QStringList shipped = m_in.shippedLocalizations ? m_in.shippedLocalizations() : QStringList{};
    for (const QString& code : sortedAppLanguages(shipped, [](const QString& c) { return languageDisplayName(c); }))
        rows.append({code, languageDisplayName(code)});
    return rows;
}

void GeneralTabModel::loadAppLanguage()
{
    chooseAppLanguage(m_in.settings.appLanguage());
}

void GeneralTabModel::chooseAppLanguage(const QString& code)
{
    if (code == m_localAppLanguage && code == m_in.settings.appLanguage())
        return;
    m_localAppLanguage = code;
    if (code != m_in.settings.appLanguage()) {
        m_in.settings.setAppLanguage(code);
        m_showRelaunchPrompt = true;
    }
    notify();
}

void GeneralTabModel::answerRelaunchPrompt(bool relaunchNow)
{
    m_showRelaunchPrompt = false;
    if (relaunchNow && m_in.relaunchApp)
        m_in.relaunchApp();
    notify();
}

void GeneralTabModel::loadLocalCopies()
{
    auto& s = m_in.settings;
    if (s.overlayMode() != m_localOverlayMode)
        setLocalOverlayMode(s.overlayMode());
    setLocalSuggestionCadence(s.suggestionCadence());
    setLocalSuggestionFrequency(s.suggestionFrequency());
    setLocalCompletionMaxWords(s.completionMaxWords());
    setLocalContinueAfterSentenceEnd(s.continueAfterSentenceEnd());
    setLocalSpaceAfterAcceptedWord(s.spaceAfterAcceptedWord());
    loadAppLanguage();
}

void GeneralTabModel::setLocalOverlayMode(const QString& mode)
{
    if (mode == m_localOverlayMode)
        return;
    m_localOverlayMode = mode;
    m_in.settings.setOverlayMode(mode); // written without comparing with the store
    notify();
}

void GeneralTabModel::setLocalSuggestionCadence(SuggestionCadence v)
{
    m_localCadence = v;
    if (v != m_in.settings.suggestionCadence())
        m_in.settings.setSuggestionCadence(v);
    notify();
}

void GeneralTabModel::setLocalSuggestionFrequency(SuggestionFrequency v)
{
    m_localFrequency = v;
    if (v != m_in.settings.suggestionFrequency())
        m_in.settings.setSuggestionFrequency(v);
    notify();
}

void GeneralTabModel::setLocalCompletionMaxWords(qint64 v)
{
    m_localMaxWords = v;
    if (v != m_in.settings.completionMaxWords())
        m_in.settings.setCompletionMaxWords(v);
    notify();
}

void GeneralTabModel::setLocalContinueAfterSentenceEnd(bool v)
{
    m_localContinue = v;
    if (v != m_in.settings.continueAfterSentenceEnd())
        m_in.settings.setContinueAfterSentenceEnd(v);
    notify();
}

void GeneralTabModel::setLocalSpaceAfterAcceptedWord(bool v)
{
    m_localSpace = v;
    if (v != m_in.settings.spaceAfterAcceptedWord())
        m_in.settings.setSpaceAfterAcceptedWord(v);
    notify();
}

// --- GeneralTab ---------------------------------------------------------------------------------

namespace {

QComboBox* makeCombo(const QString& objectName, const QString& accessibleName, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    combo->setAccessibleName(accessibleName);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

// Shows the entry whose data equals `value`, or none.
void selectData(QComboBox* combo, const QVariant& value)
{
    combo->setCurrentIndex(combo->findData(value));
}

} // namespace

GeneralTab::GeneralTab(GeneralTabModel::Inputs inputs, QWidget* parent) : QWidget(parent), m_model(std::move(inputs))
{
    setObjectName(QStringLiteral("generalTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new GroupedForm(this);
    layout->addWidget(form);
    QWidget* body = form->body();
    SettingsManager& s = m_model.settings();

    // QuillBolt
    QVBoxLayout* main = form->addSection(localized("QuillBolt"), QStringLiteral("QuillBolt"));
    auto* enable = new NativeSwitch(localized("Enable QuillBolt"), QStringLiteral("isEnabled"));
    main->addWidget(labelledRow(localized("Enable QuillBolt"), enable, body));

    auto* pauseRow = new QWidget(body);
    auto* pauseLayout = new QHBoxLayout(pauseRow);
    pauseLayout->setContentsMargins(0, 0, 0, 0);
    m_pauseLabel = new QLabel(pauseRow);
    m_pauseLabel->setObjectName(QStringLiteral("pauseLabel"));
    pauseLayout->addWidget(m_pauseLabel);
    pauseLayout->addStretch(1);
    auto* pause = makeCombo(QStringLiteral("pauseDuration"), localized("Pause QuillBolt"), pauseRow);
    for (const auto choice : kPauseDurationChoices)
        pause->addItem(pauseDurationTitle(choice), int(choice));
    m_pausePicker = pause;
    pauseLayout->addWidget(pause);
    m_resume = new QPushButton(localized("Resume"), pauseRow);
    m_resume->setObjectName(QStringLiteral("resume"));
    pauseLayout->addWidget(m_resume);
    main->addWidget(pauseRow);

    auto* language = makeCombo(QStringLiteral("appLanguage"), localized("App Language"), body);
    for (const auto& row : m_model.languageRows())
        language->addItem(row.title, row.code);
    main->addWidget(labelledRow(localized("App Language"), language, body));

    // Overlay
    QVBoxLayout* overlay = form->addSection(localized("Overlay"), QStringLiteral("Overlay"));
    auto* overlayMode = makeCombo(QStringLiteral("overlayMode"), localized("Overlay Mode"), body);
    for (const auto& row : kOverlayModeRows)
        overlayMode->addItem(localized(row.title), QString::fromLatin1(row.tag));
    overlay->addWidget(labelledRow(localized("Overlay Mode"), overlayMode, body));
    m_policy = new InputFieldPolicyPicker(s.inputFieldPolicy(), body);
    overlay->addWidget(m_policy);

    // Suggestions
    QVBoxLayout* suggestions = form->addSection(localized("Suggestions"), QStringLiteral("Suggestions"));
    auto addCaptioned = [&](const QString& label, QWidget* control, std::function<QString()> caption) {
        auto* row = wideCaptionedRow(caption(), labelledRow(label, control), body);
        m_captions.emplace_back(row->caption(), std::move(caption));
        suggestions->addWidget(row);
    };
    auto* timing = makeCombo(QStringLiteral("timing"), localized("Suggestion timing"), body);
    for (const auto c : core::allCases<SuggestionCadence>())
        timing->addItem(suggestionCadenceLabel(c), int(c));
    addCaptioned(localized("Timing"), timing, [this] { return suggestionCadenceCaption(m_model.localSuggestionCadence()); });
    auto* frequency = makeCombo(QStringLiteral("frequency"), localized("Suggestion frequency"), body);
    for (const auto f : core::allCases<SuggestionFrequency>())
        frequency->addItem(suggestionFrequencyLabel(f), int(f));
    addCaptioned(localized("Frequency"), frequency,
                 [this] { return suggestionFrequencyCaption(m_model.localSuggestionFrequency()); });
    auto* length = makeCombo(QStringLiteral("length"), localized("Completion length"), body);
    for (const auto& row : kCompletionLengthRows)
        length->addItem(localized(row.title), row.words);
    addCaptioned(localized("Length"), length, [this] { return completionLengthCaption(m_model.localCompletionMaxWords()); });
    auto* cont = new NativeSwitch(localized("Automatically continue the next sentence"), QStringLiteral("continueAfterSentenceEnd"));
    addCaptioned(localized("Automatically continue the next sentence"), cont,
                 [this] { return sentenceContinuationCaption(m_model.localContinueAfterSentenceEnd()); });
    auto* space = new NativeSwitch(localized("Insert a space after accepted words"), QStringLiteral("spaceAfterAcceptedWord"));
    addCaptioned(localized("Insert a space after accepted words"), space,
                 [this] { return trailingSpaceCaption(m_model.localSpaceAfterAcceptedWord()); });

    // User choices go to the model; programmatic updates (m_refreshing) do not.
    auto onPick = [this](QComboBox* combo, auto apply) {
        connect(combo, &QComboBox::activated, this, [this, combo, apply](int index) {
            if (!m_refreshing && index >= 0)
                apply(combo->itemData(index));
        });
    };
    onPick(pause, [this](const QVariant& v) { m_model.choosePause(PauseDurationChoice(v.toInt())); });
    onPick(language, [this](const QVariant& v) { m_model.chooseAppLanguage(v.toString()); });
    onPick(overlayMode, [this](const QVariant& v) { m_model.setLocalOverlayMode(v.toString()); });
    onPick(timing, [this](const QVariant& v) { m_model.setLocalSuggestionCadence(SuggestionCadence(v.toInt())); });
    onPick(frequency, [this](const QVariant& v) { m_model.setLocalSuggestionFrequency(SuggestionFrequency(v.toInt())); });
    onPick(length, [this](const QVariant& v) { m_model.setLocalCompletionMaxWords(v.toLongLong()); });
    connect(m_resume, &QPushButton::clicked, this, [this] { m_model.resume(); });
    connect(m_policy, &InputFieldPolicyPicker::selectionChosen, this,
            [this](core::InputFieldPolicy p) { m_model.settings().setInputFieldPolicy(p); });

    m_model.changed = [this] { refresh(); };
    m_subscriptions.push_back(s.observe(P::isEnabled, [this] { refresh(); }));
    m_subscriptions.push_back(s.observe(P::inputFieldPolicy, [this] { refresh(); }));
    m_subscriptions.push_back(inputs.appState.observe(AppState::Property::pausedUntil, [this] { refresh(); }));
    m_tick = inputs.loop.every(1.0, [this] {
        if (m_model.pauseRunning())
            m_pauseLabel->setText(m_model.pauseStatusText());
    });
    m_model.loadLocalCopies();
    refresh();
}

GeneralTab::~GeneralTab()
{
    m_model.changed = nullptr;
}

QComboBox* GeneralTab::combo(const QString& objectName) const
{
    return findChild<QComboBox*>(objectName);
}

NativeSwitch* GeneralTab::toggle(const QString& objectName) const
{
    return findChild<NativeSwitch*>(objectName);
}

void GeneralTab::refresh()
{
    m_refreshing = true;
    SettingsManager& s = m_model.settings();
    toggle(QStringLiteral("isEnabled"))->setBinding(s.isEnabled(), [&s](bool v) { s.setIsEnabled(v); });
    const bool paused = m_model.pauseRunning();
    m_pauseLabel->setText(paused ? m_model.pauseStatusText() : localized("Pause QuillBolt"));
    m_pausePicker->setVisible(!paused);
    m_resume->setVisible(paused);
    selectData(combo(QStringLiteral("pauseDuration")), int(m_model.localPauseDuration()));
    selectData(combo(QStringLiteral("appLanguage")), m_model.localAppLanguage());
    selectData(combo(QStringLiteral("overlayMode")), m_model.localOverlayMode());
    selectData(combo(QStringLiteral("timing")), int(m_model.localSuggestionCadence()));
    selectData(combo(QStringLiteral("frequency")), int(m_model.localSuggestionFrequency()));
    selectData(combo(QStringLiteral("length")), m_model.localCompletionMaxWords());
    toggle(QStringLiteral("continueAfterSentenceEnd"))
        ->setBinding(m_model.localContinueAfterSentenceEnd(), [this](bool v) { m_model.setLocalContinueAfterSentenceEnd(v); });
    toggle(QStringLiteral("spaceAfterAcceptedWord"))
        ->setBinding(m_model.localSpaceAfterAcceptedWord(), [this](bool v) { m_model.setLocalSpaceAfterAcceptedWord(v); });
    m_policy->setSelection(s.inputFieldPolicy());
    for (const auto& [label, text] : m_captions)
        label->setText(text());
    m_refreshing = false;

    if (m_model.showRelaunchPrompt() && !m_relaunchPrompt) {
        m_relaunchPrompt = new QMessageBox(QMessageBox::Information, localized("Restart to apply"),
                                           localized("QuillBolt needs to relaunch to change its language."),
                                           QMessageBox::NoButton, this);
        m_relaunchPrompt->setObjectName(QStringLiteral("relaunchPrompt"));
        QPushButton* now = m_relaunchPrompt->addButton(localized("Relaunch Now"), QMessageBox::AcceptRole);
        m_relaunchPrompt->addButton(localized("Later"), QMessageBox::RejectRole);
        connect(m_relaunchPrompt, &QMessageBox::buttonClicked, this, [this, now](QAbstractButton* b) {
            QMessageBox* box = m_relaunchPrompt;
            m_relaunchPrompt = nullptr;
            box->deleteLater();
            m_model.answerRelaunchPrompt(b == now);
        });
        m_relaunchPrompt->open();
    }
}

} // namespace qb::app
