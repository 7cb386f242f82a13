#pragma once
// The last onboarding page: the check-mark badge, the three shortcut recorders (accept the whole
// suggestion, accept the next word, dismiss) writing straight into the settings store, the
// start-at-login switch (written at once) and, when the program has an updater, the automatic
// update-check switch, which only changes the flow's choice. The buttons that end onboarding
// belong to the window's footer. Main thread only.
#include "Base/runtime/NotificationCenter.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace qb::app {

class KeyRecorderView;
class NativeSwitch;
class SettingsManager;

class ReadyStepView final : public QWidget {
    Q_OBJECT
public:
    // The flow's update choice; both empty: no updater, no switch.
    struct UpdateChoice {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    ReadyStepView(SettingsManager& settings, base::NotificationCenter* notifications, UpdateChoice updates,
                  QWidget* parent = nullptr);

    // Re-reads the bound values.
    void refresh();

    const std::vector<KeyRecorderView*>& recorders() const { return m_recorders; }
    NativeSwitch* loginSwitch() const { return m_login; }
    // Null without an updater.
    NativeSwitch* updatesSwitch() const { return m_updates; }

private:
    SettingsManager& m_settings;
    UpdateChoice m_updateChoice;
    std::vector<KeyRecorderView*> m_recorders;
    NativeSwitch* m_login = nullptr;
    NativeSwitch* m_updates = nullptr;
    std::vector<base::Subscription> m_subscriptions;
};

} // namespace qb::app
