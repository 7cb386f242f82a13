// Asking an application to build its accessibility tree turns on the session's accessibility switch
// on the private desktop's accessibility bus launcher, and only ever turns it on.
#include "Platform/linux/AccessibilitySwitch.h"
#include "QuillBolt/host/LinuxHostPlatform.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qb::platform;
using qb::test::DesktopSession;

TEST(AccessibilitySwitchDesktop, AWakeRequestTurnsTheSessionsSwitchOn)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    const AccessibilityElement app = ax.applicationElement(s.gtkApp().pid());
    ASSERT_TRUE(a11yswitch::isEnabled(2000).has_value()) << "the launcher does not answer";

    for (const char* attribute : {"AXManualAccessibility", "AXEnhancedUserInterface"})
        EXPECT_TRUE(ax.setAttributeValue(app, QString::fromLatin1(attribute), true)) << attribute;
    EXPECT_EQ(a11yswitch::isEnabled(2000), true);
    const auto read = ax.attributeValue(app, QStringLiteral("AXEnhancedUserInterface"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toBool(), true);

    EXPECT_FALSE(ax.setAttributeValue(app, QStringLiteral("AXEnhancedUserInterface"), false)) << "never turned off";
    EXPECT_EQ(a11yswitch::isEnabled(2000), true);
    // The applications still answer over the bus.
    EXPECT_TRUE(ax.attributeValue(app, QStringLiteral("AXWindows")));
}

// Sets the session's switch as a settings panel would, and says whether the launcher took it.
static bool setSwitch(bool on)
{
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    return QDBusConnection::sessionBus().call(set, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

// The program's permission check reads the same switch: the first answer is waited for, later ones
// come from replies it did not wait for, and its own turning on counts at once.
TEST(AccessibilitySwitchDesktop, ThePermissionCheckFollowsTheSwitch)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    ASSERT_TRUE(setSwitch(false));
    qb::app::AccessibilityBusTrust trust;
    EXPECT_FALSE(trust.isTrusted());
    trust.prompt();
    EXPECT_TRUE(trust.isTrusted()) << "its own turning on";
    EXPECT_EQ(a11yswitch::isEnabled(2000), true);
    ASSERT_TRUE(setSwitch(false));
    EXPECT_TRUE(s.waitFor([&] { return !trust.isTrusted(); }, 5)) << "the switch turned off elsewhere was never seen";
    ASSERT_TRUE(setSwitch(true));
    EXPECT_TRUE(s.waitFor([&] { return trust.isTrusted(); }, 5));
}

// Between checks the answer follows what the launcher announces: the first check after a change
// elsewhere already gives the new value, and no check asks the launcher again.
TEST(AccessibilitySwitchDesktop, ThePermissionCheckKeepsItsAnswerCurrentWithoutAsking)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    ASSERT_TRUE(setSwitch(true));
    qb::app::AccessibilityBusTrust trust, witness;
    ASSERT_TRUE(trust.isTrusted());
    ASSERT_TRUE(witness.isTrusted());
    for (const bool on : {false, true, false, true}) {
        ASSERT_TRUE(setSwitch(on));
        // The witness, checked over and over, has seen the change; `trust` is not asked meanwhile.
        ASSERT_TRUE(s.waitFor([&] { return witness.isTrusted() == on; }, 5));
        EXPECT_EQ(trust.isTrusted(), on);
    }
}

// A restart of the accessibility bus brings a launcher that starts switched off, as at log-in; the
// checks that span it (no answer while it is away, then the new one's first answer) are no revoked
// permission: the check stays trusted and the new launcher ends switched on.
TEST(AccessibilitySwitchDesktop, ABusRestartIsNoRevokedPermission)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    qb::app::AccessibilityBusTrust trust;
    trust.prompt();
    ASSERT_TRUE(trust.isTrusted());

    // Checked once a second through the restart and after it, as often as anything that asks the check might.
    bool revoked = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] { revoked = revoked || !trust.isTrusted(); });
    check.start(1000);
    const bool back = s.restartAccessibilityBus();
    ASSERT_TRUE(back) << "the accessibility bus did not come back";
    EXPECT_TRUE(s.waitFor([] { return a11yswitch::isEnabled(2000) == true; }, 10)) << "the new launcher was never switched on";
    s.waitFor([] { return false; }, 3); // three checks more, all answered by the new launcher
    EXPECT_FALSE(revoked) << "the restart was taken for a revoked permission";
    EXPECT_TRUE(trust.isTrusted());
}

// While the desktop restarts the accessibility bus nobody owns the launcher's name, and asking the
// launcher then gets no answer and starts nothing: a launcher started by a question would race the
// one the desktop is starting, leaving the applications on one bus and the program on the other.
TEST(AccessibilitySwitchDesktop, AskingWhileTheLauncherIsAwayStartsNone)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    const auto launcherRuns = [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); };
    bool away = false;
    const bool back = s.restartAccessibilityBus([&] {
        away = true;
        // A question that waits for its answer long enough to see a launcher it started.
        EXPECT_EQ(a11yswitch::isEnabled(5000), std::nullopt);
        EXPECT_FALSE(launcherRuns()) << "the switch's question started a launcher";
        // The program's permission check: a first question it waits for, then one it does not.
        qb::app::AccessibilityBusTrust trust;
        EXPECT_FALSE(trust.isTrusted());
        EXPECT_FALSE(trust.isTrusted());
        EXPECT_FALSE(s.waitFor(launcherRuns, 3)) << "the permission check started a launcher";
    });
    ASSERT_TRUE(away);
    ASSERT_TRUE(back) << "the accessibility bus did not come back";
}
