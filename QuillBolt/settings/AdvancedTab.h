#pragma once
// The advanced tab: system switches (login item, taskbar icon, full-screen applications), the
// two context switches, and a fresh start of onboarding behind a confirmation. The switches write
// the settings store at once; the login-item switch shows what the store reports afterwards, so a
// refused registration leaves it in the real state. Main thread only.
#include "Base/runtime/MainLoop.h"
#include "QuillBolt/app/ShellActions.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QWidget>

#include <vector>

class QMessageBox;
class QPushButton;

namespace qb::app {

// The onboarding reset: clears the completed flag at once, then on the main loop closes the
// settings window (0.1 s later; skipped when `closeSettingsWindow` is empty), and 0.1 s after
// that shows the program in the task bar and the onboarding panel. Nothing else is reset. The
// steps hold only what they are given, so they outlive the tab that started them.
void resetOnboarding(SettingsManager& settings, ShellActions& shell, base::MainLoop& loop,
                     std::function<void()> closeSettingsWindow);

class AdvancedTab final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        SettingsManager& settings;
        ShellActions& shell;
        base::MainLoop& loop;
        std::function<void()> closeSettingsWindow;
    };

    struct SwitchRow {
        const char* section;
        const char* title;
        SettingsManager::Property property;
    };
    static const std::array<SwitchRow, 5>& switches();

    explicit AdvancedTab(Inputs inputs, QWidget* parent = nullptr);

    NativeSwitch* toggle(SettingsManager::Property property) const;
    QPushButton* resetButton() const { return m_resetButton; }
    // The confirmation, built when the button is pressed; null otherwise.
    QMessageBox* confirmation() const { return m_confirmation; }
    // The confirmation's outcome (its destructive action or cancel).
    void confirmReset(bool reset);

private:
    void refresh();

    Inputs m_in;
    std::vector<std::pair<SettingsManager::Property, NativeSwitch*>> m_toggles;
    QPushButton* m_resetButton;
    QMessageBox* m_confirmation = nullptr;
    std::vector<base::Subscription> m_subscriptions;
};

} // namespace qb::app
