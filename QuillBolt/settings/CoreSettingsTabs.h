#pragma once
// Builds the views of the general, shortcuts, apps and advanced tabs for the settings window.
// Each factory builds a fresh tab from the shared services; every service must outlive the
// settings window. Main thread only.
#include "Base/runtime/MainLoop.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/ShellActions.h"
#include "QuillBolt/settings/AppDetailModel.h"
#include "QuillBolt/settings/AppStyleAssignment.h"
#include "QuillBolt/settings/DesktopAppCatalogue.h"
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/stores/AppSeed.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

namespace qb::app {

struct CoreSettingsTabServices {
    SettingsManager& settings;
    WritingConfigStore& store;
    AppState& appState;
    ShellActions& shell;
    base::MainLoop& loop;
    base::NotificationCenter& notifications;
    DesktopAppCatalogue& catalogue;
    AppSeedInstallCache& installedSeeds;
    AppLearningSource* learning = nullptr;
    // Starts a new instance that opens the settings window, then quits this one.
    std::function<void()> relaunchApp;
    std::function<void()> closeSettingsWindow;
    // The shipped interface languages (codes).
    std::function<QStringList()> shippedLocalizations;
    // The generated instruction of a style with no own instruction (the Apps tab's style gist).
    AppStyleAssignment::AutoPrompt autoPrompt;
};

// Shell actions of a shell created after the tabs' factories: every call goes to the shell
// `target` returns at the time of the call.
class ForwardingShellActions final : public ShellActions {
public:
    explicit ForwardingShellActions(std::function<ShellActions&()> target) : m_target(std::move(target)) {}
    bool canOpenSettings() const override { return m_target().canOpenSettings(); }
    void openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab) override
    {
        m_target().openSettingsWindow(selectGeneral, tab);
    }
    void schedulePauseResumeTimer(double seconds) override { m_target().schedulePauseResumeTimer(seconds); }
    void pauseUntilTomorrow() override { m_target().pauseUntilTomorrow(); }
    void resumeFromPause() override { m_target().resumeFromPause(); }
    void showInTaskbar() override { m_target().showInTaskbar(); }
    void showOnboardingPanel() override { m_target().showOnboardingPanel(); }
    void openAccessibilitySettings() override { m_target().openAccessibilitySettings(); }
    void quit() override { m_target().quit(); }

private:
    std::function<ShellActions&()> m_target;
};

void addCoreSettingsTabs(std::map<SettingsTab, SettingsTabFactory>& factories, const CoreSettingsTabServices& services);

// The codes of the translation catalogues "quillbolt_<code>.qm" in `folder` ("pt_BR" as "pt-BR").
QStringList shippedInterfaceLanguages(const QString& folder);

} // namespace qb::app
