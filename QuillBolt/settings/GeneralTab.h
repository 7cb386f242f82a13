#pragma once
// The general tab: "QuillBolt" (master switch, timed pause, interface language), "Overlay"
// (overlay mode, field policy) and "Suggestions" (timing, frequency, length, continuation after a
// sentence, the space after accepted words).
//
// GeneralTabModel carries the rules and the tab's transient state; the widget draws it. The
// master switch and the field policy bind straight to the settings store. The other suggestion
// settings and the language are edited through local copies, loaded from the store each time the
// tab is shown: a load equal to the stored value writes nothing, except the overlay mode, which is
// written back whenever a load changes its copy. Picking a pause starts it through the shell and
// returns the picker to "Choose Duration" on the next turn of the main loop. A real change of the
// interface language stores it and asks for a relaunch. Main thread only.
#include "Base/runtime/MainLoop.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/ShellActions.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace qb::app {

enum class PauseDurationChoice { choose, thirtyMinutes, oneHour, untilTomorrow };
inline constexpr std::array<PauseDurationChoice, 4> kPauseDurationChoices{
    PauseDurationChoice::choose, PauseDurationChoice::thirtyMinutes, PauseDurationChoice::oneHour,
    PauseDurationChoice::untilTomorrow};
QString pauseDurationTitle(PauseDurationChoice choice);

// "Paused · " label text: the time left until `pausedUntil` (both wall-clock seconds) as
// "1h 30m", "59m 59s" or "59s"; fractions are cut, a past date reads "0s".
QString pauseRemainingText(double pausedUntil, double now);

struct OverlayModeRow { const char* title; const char* tag; };
inline constexpr std::array<OverlayModeRow, 3> kOverlayModeRows{{{"Auto", "auto"}, {"Inline", "inline"}, {"Bubble", "bubble"}}};
struct CompletionLengthRow { const char* title; qint64 words; };
inline constexpr std::array<CompletionLengthRow, 4> kCompletionLengthRows{
    {{"Short", 2}, {"Medium", 4}, {"Long", 8}, {"Very Long", 16}}};

class GeneralTabModel {
public:
    struct Inputs {
        SettingsManager& settings;
        AppState& appState;
        ShellActions& shell;
        base::MainLoop& loop;
        // Starts a new instance with "--open-settings" and quits this one.
        std::function<void()> relaunchApp;
        // The shipped localisation codes (any order, "Base" allowed).
        std::function<QStringList()> shippedLocalizations;
    };

    explicit GeneralTabModel(Inputs inputs);

    // --- The pause row ---
    bool pauseRunning() const { return m_in.appState.isPaused(); }
    PauseDurationChoice localPauseDuration() const { return m_localPauseDuration; }
    void choosePause(PauseDurationChoice choice);
    void resume() { m_in.shell.resumeFromPause(); }
    QString pauseStatusText() const;

    // --- The language picker ---
    struct LanguageRow { QString code; QString title; };
    // System, English, then the other shipped languages sorted by their names.
    QList<LanguageRow> languageRows() const;
    static QStringList sortedAppLanguages(const QStringList& available,
                                          const std::function<QString(const QString&)>& displayName);
    const QString& localAppLanguage() const { return m_localAppLanguage; }
    void loadAppLanguage();
    void chooseAppLanguage(const QString& code);
    bool showRelaunchPrompt() const { return m_showRelaunchPrompt; }
    void answerRelaunchPrompt(bool relaunchNow);

    // --- Overlay and suggestions ---
    void loadLocalCopies();
    const QString& localOverlayMode() const { return m_localOverlayMode; }
    core::SuggestionCadence localSuggestionCadence() const { return m_localCadence; }
    core::SuggestionFrequency localSuggestionFrequency() const { return m_localFrequency; }
    qint64 localCompletionMaxWords() const { return m_localMaxWords; }
    bool localContinueAfterSentenceEnd() const { return m_localContinue; }
    bool localSpaceAfterAcceptedWord() const { return m_localSpace; }
    void setLocalOverlayMode(const QString& mode);
    void setLocalSuggestionCadence(core::SuggestionCadence v);
    void setLocalSuggestionFrequency(core::SuggestionFrequency v);
    void setLocalCompletionMaxWords(qint64 v);
    void setLocalContinueAfterSentenceEnd(bool v);
    void setLocalSpaceAfterAcceptedWord(bool v);

    SettingsManager& settings() const { return m_in.settings; }
    // Called after every change of what the tab shows.
    std::function<void()> changed;

private:
    void notify();

    Inputs m_in;
    QString m_localOverlayMode = QStringLiteral("auto");
    core::SuggestionCadence m_localCadence = core::SuggestionCadence::balanced;
    core::SuggestionFrequency m_localFrequency = core::SuggestionFrequency::standard;
    qint64 m_localMaxWords = 4;
    bool m_localContinue = true;
    bool m_localSpace = true;
    PauseDurationChoice m_localPauseDuration = PauseDurationChoice::choose;
    QString m_localAppLanguage = QStringLiteral("system");
    bool m_showRelaunchPrompt = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class GeneralTab final : public QWidget {
    Q_OBJECT
public:
    explicit GeneralTab(GeneralTabModel::Inputs inputs, QWidget* parent = nullptr);
    ~GeneralTab() override;

    GeneralTabModel& model() { return m_model; }
    QComboBox* combo(const QString& objectName) const;
    NativeSwitch* toggle(const QString& objectName) const;
    QMessageBox* relaunchPrompt() const { return m_relaunchPrompt; }

private:
    void refresh();

    GeneralTabModel m_model;
    bool m_refreshing = false;
    QWidget* m_pausePicker = nullptr;
    QLabel* m_pauseLabel = nullptr;
    QPushButton* m_resume = nullptr;
    InputFieldPolicyPicker* m_policy = nullptr;
    QMessageBox* m_relaunchPrompt = nullptr;
    std::vector<std::pair<QLabel*, std::function<QString()>>> m_captions;
    base::Timer m_tick;
    std::vector<base::Subscription> m_subscriptions;
};

} // namespace qb::app
