#pragma once
// What every onboarding test needs: a settings store over an in-memory domain, the manual
// main loop with its notification centre, a scriptable accessibility checker and a host that
// records what the flow asked of it.
#include "Base/defaults/UserDefaults.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/onboarding/OnboardingFlow.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

namespace qb::app::testing {

// The desktop's accessibility switch, as the tests flip it.
class FakeTrustChecker final : public AccessibilityTrustChecker {
public:
    bool enabled = false;
    int checks = 0;
    bool isTrusted() override
    {
        ++checks;
        return enabled;
    }
};

class OnboardingFixture : public ::testing::Test {
protected:
    OnboardingFixture()
    {
        dismissals = center.observe(kDismissOnboardingNotification, [this](const base::Notification&) { posted << "dismiss"; });
        openings = center.observe(kOpenSettingsNotification, [this](const base::Notification&) { posted << "openSettings"; });
    }

    OnboardingFlow::Dependencies flowDependencies(bool withUpdater = true)
    {
        OnboardingFlow::Dependencies d;
        d.settings = &settings;
        d.loop = &loop;
        d.notifications = &center;
        d.trust = &trust;
        d.enableHint = accessibilityEnableHint(QStringLiteral("GNOME"));
        d.host.requestAccessibilityPermission = [this] { host << "prompt"; };
        d.host.copyToClipboard = [this](const QString& text) { host << "copy " + text; };
        d.host.activateApplication = [this] { host << "activate"; };
        d.host.quit = [this] { host << "quit"; };
        if (withUpdater)
            d.host.setAutomaticallyChecksForUpdates = [this](bool on) { host << QStringLiteral("updates %1").arg(on); };
        return d;
    }

    QTemporaryDir dir;
    QString models = dir.filePath(QStringLiteral("Models"));
    base::ManualMainLoop loop;
    base::NotificationCenter center{loop};
    base::UserDefaults defaults;
    FakeLoginItemService loginItems;
    SettingsManager settings{defaults, loginItems, models, catalogFiles()};
    FakeTrustChecker trust;
    QStringList host;
    QStringList posted;
    base::Subscription dismissals;
    base::Subscription openings;
};

} // namespace qb::app::testing
