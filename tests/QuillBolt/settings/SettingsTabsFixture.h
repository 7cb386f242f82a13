#pragma once
// The stores the settings tabs work on — settings, writing configuration, application state — on
// an in-memory defaults domain, a temporary folder and virtual time, with a recording shell and a
// scriptable learning source.
#include "QuillBolt/stores/WritingConfigStoreFixture.h"

#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/ShellActions.h"
#include "QuillBolt/settings/AppDetailModel.h"

#include <QStringList>

#include <map>

namespace qb::app::testing {

class RecordingShell final : public ShellActions {
public:
    QStringList calls;
    bool canOpenSettings() const override { return true; }
    void openSettingsWindow(bool, std::optional<SettingsTab>) override { calls << "openSettingsWindow"; }
    void schedulePauseResumeTimer(double seconds) override { calls << QStringLiteral("pause %1").arg(seconds); }
    void pauseUntilTomorrow() override { calls << "pauseUntilTomorrow"; }
    void resumeFromPause() override { calls << "resumeFromPause"; }
    void showInTaskbar() override { calls << "showInTaskbar"; }
    void showOnboardingPanel() override { calls << "showOnboardingPanel"; }
    void openAccessibilitySettings() override { calls << "openAccessibilitySettings"; }
    void quit() override { calls << "quit"; }
};

// Counts are answered when the test says so, so stale replies can be staged.
class FakeLearningSource final : public AppLearningSource {
public:
    bool readOnly = false;
    int opens = 0;
    QStringList cleared;
    std::map<QString, qint64> counts;
    std::vector<std::pair<QString, std::function<void(qint64)>>> pendingReplies;

    bool isReadOnly() const override { return readOnly; }
    void openStore() override { ++opens; }
    void compositionCount(const QString& bundleID, std::function<void(qint64)> reply) override
    {
        pendingReplies.emplace_back(bundleID, std::move(reply));
    }
    void clear(const QString& bundleID) override { cleared << bundleID; }
    base::Subscription observeChanges(std::function<void()> observer) override
    {
        m_observer = std::move(observer);
        return base::Subscription([this] { m_observer = nullptr; });
    }
    // Answers every waiting request from `counts`.
    void answerAll()
    {
        auto replies = std::move(pendingReplies);
        pendingReplies.clear();
        for (auto& [id, reply] : replies)
            reply(counts.count(id) ? counts[id] : 0);
    }
    void announceChange()
    {
        if (m_observer)
            m_observer();
    }

private:
    std::function<void()> m_observer;
};

class SettingsTabsFixture : public WritingConfigStoreFixture {
protected:
    SettingsTabsFixture() : appState(loop.clock(), std::nullopt) { make(); }

    core::AppOverride overrideOf(const QString& id) const
    {
        const auto& all = store->appOverrides();
        const auto it = all.find(id);
        return it == all.end() ? core::AppOverride(QStringLiteral("<none>")) : it->second;
    }
    bool hasOverride(const QString& id) const { return store->appOverrides().count(id) > 0; }

    AppState appState;
    RecordingShell shell;
    FakeLearningSource learning;
};

} // namespace qb::app::testing
