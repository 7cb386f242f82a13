#pragma once
// Registers the Status tab with the settings window, and the tab's actions for a program that runs
// the shell without an engine host: the desktop settings it can reach through the shell, the
// report copy through a SystemReportCopier, and an automatic-update switch kept for the run.
// Main thread only.
#include "QuillBolt/app/ShellActions.h"
#include "QuillBolt/diagnostics/StatusActions.h"
#include "QuillBolt/diagnostics/SystemReportCopier.h"
#include "QuillBolt/settings/SettingsWindow.h"

#include <map>
#include <optional>

namespace qb::app {

struct StatusTabServices {
    AppState& state;
    StatusActions& actions;
    base::MainLoop& loop;
    std::optional<QString> version;
};

// Every service must outlive the settings window.
void addStatusTabFactory(std::map<SettingsTab, SettingsTabFactory>& factories, StatusTabServices services);

class ShellStatusActions final : public StatusActions {
public:
    // All references must outlive the actions.
    ShellStatusActions(AppState& state, ShellActions& shell, SystemReportCopier& copier);

    void refreshInlinePredictionStatus() override;
    // Without an engine host nothing reads the permission: AppState keeps what it holds.
    void checkAccessibilityPermission() override {}
    void requestAccessibilityPermission() override { m_shell.openAccessibilitySettings(); }
    void openAccessibilitySettings() override { m_shell.openAccessibilitySettings(); }
    bool openKeyboardSettings() override;
    bool automaticallyChecksForUpdates() const override { return m_autoUpdate; }
    void setAutomaticallyChecksForUpdates(bool on) override { m_autoUpdate = on; }
    void checkForUpdates() override { m_shell.checkForUpdates(); }
    void copySystemReport(std::function<void()> completion) override { m_copier.copySystemReport(std::move(completion)); }

private:
    AppState& m_state;
    ShellActions& m_shell;
    SystemReportCopier& m_copier;
    bool m_autoUpdate = true;
};

} // namespace qb::app
