// The accessibility-bus check over D-Bus and the enable command for each desktop. The check runs
// against a private session bus started here, on which the system's own accessibility bus
// launcher is activated, and the commands the onboarding shows are run against it exactly as
// written: the check must see each one take effect without a restart.
#include "QuillBolt/onboarding/AccessibilityTrustChecker.h"

#include "QuillBolt/host/LinuxHostPlatform.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace qb::app {
namespace {

TEST(AccessibilityEnableHintTest, TheCommandFollowsTheDesktop)
{
    const QString gsettings = QStringLiteral("gsettings set org.gnome.desktop.interface toolkit-accessibility true");
    const QString busctl =
        QStringLiteral("busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b true");
    const struct {
        const char* desktop;
        const char* name;
        const QString& command;
    } cases[] = {
        {"GNOME", "GNOME", gsettings},          {"ubuntu:GNOME", "GNOME", gsettings},
        {"Budgie:GNOME", "GNOME", gsettings},   {"Unity", "GNOME", gsettings},
        {"gnome", "GNOME", gsettings},          {"KDE", "KDE Plasma", busctl},
        {"X-Cinnamon", "", busctl},             {"XFCE", "", busctl},
        {"", "", busctl},                       {"GNOMEish:LXQt", "", busctl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(accessibilityEnableHint(QString::fromLatin1(c.desktop)),
                  (AccessibilityEnableHint{QString::fromLatin1(c.name), c.command}));
    }
}

TEST(DBusAccessibilityTrustCheckerTest, NoBusMeansNoAccess)
{
    DBusAccessibilityTrustChecker checker(QDBusConnection(QStringLiteral("qb-never-connected")));
    EXPECT_FALSE(checker.isTrusted());
}

class PrivateSessionBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Services the bus starts (the accessibility bus launcher, the settings store) keep their
        // files in this folder, never in the user's.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        daemon.setProcessEnvironment(environment);
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon.waitForStarted()) << "dbus-daemon is not installed";
        while (!daemon.canReadLine())
            ASSERT_TRUE(daemon.waitForReadyRead(10000)) << "dbus-daemon printed no address";
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, kName));
        ASSERT_TRUE(connection->isConnected()) << connection->lastError().message().toStdString();
    }
    void TearDown() override
    {
        connection.reset();
        QDBusConnection::disconnectFromBus(kName);
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished();
    }

    // Runs `command` as the user would type it, against this bus.
    void run(const QString& command)
    {
        QStringList words = QProcess::splitCommand(command);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(words.takeFirst(), words);
        ASSERT_TRUE(process.waitForFinished(20000)) << command.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << command.toStdString() << ": " << process.readAllStandardError().toStdString();
    }

    static inline const QString kName = QStringLiteral("qb-accessibility-test");
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess daemon;
    QString address;
    std::unique_ptr<QDBusConnection> connection;
};

TEST_F(PrivateSessionBus, TheCheckSeesTheBusTurnedOnAndOffByTheCommandsShown)
{
    DBusAccessibilityTrustChecker checker(*connection, 20000);
    EXPECT_FALSE(checker.isTrusted()); // a fresh session: off

    const QString command = accessibilityEnableHint(QStringLiteral("KDE")).command;
    run(command);
    EXPECT_TRUE(checker.isTrusted());

    QString off = command;
    off.replace(QStringLiteral(" b true"), QStringLiteral(" b false"));
    run(off);
    EXPECT_FALSE(checker.isTrusted());

    // GNOME's persistent switch reaches the bus through the launcher, a moment after the command.
    run(accessibilityEnableHint(QStringLiteral("GNOME")).command);
    QDeadlineTimer deadline(20000);
    while (!checker.isTrusted() && !deadline.hasExpired())
        QCoreApplication::processEvents();
    EXPECT_TRUE(checker.isTrusted());
}

// With no launcher running the check answers "off" and starts none: it waits long enough here to
// see the answer of a launcher it had started.
TEST_F(PrivateSessionBus, TheCheckStartsNoLauncher)
{
    DBusAccessibilityTrustChecker checker(*connection, 20000);
    EXPECT_FALSE(checker.isTrusted());
    EXPECT_FALSE(connection->interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value());
}

// The host's permission check on the same bus follows the switch from what the launcher announces:
// each change, made with either command the onboarding shows, is told to its watcher once and read
// without asking again, and a watcher that stopped watching is told nothing.
TEST_F(PrivateSessionBus, TheHostsCheckTellsEachChangeOfTheSwitch)
{
    const QString on = accessibilityEnableHint(QStringLiteral("KDE")).command;
    QString off = on;
    off.replace(QStringLiteral(" b true"), QStringLiteral(" b false"));
    run(on); // starts the launcher
    AccessibilityBusTrust trust(*connection);
    int told = 0;
    base::Subscription watch = trust.observeChanges([&] { ++told; });
    EXPECT_TRUE(trust.isTrusted());
    const auto toldTimes = [&](int n) {
        QDeadlineTimer deadline(20000);
        while (told < n && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return told == n;
    };

    run(off);
    EXPECT_TRUE(toldTimes(1)) << "the switch turned off was not told";
    EXPECT_FALSE(trust.isTrusted());
    run(accessibilityEnableHint(QStringLiteral("GNOME")).command);
    EXPECT_TRUE(toldTimes(2)) << "the switch turned on through the desktop's settings was not told";
    EXPECT_TRUE(trust.isTrusted());

    watch.cancel();
    run(off);
    QDeadlineTimer deadline(20000);
    while (trust.isTrusted() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(trust.isTrusted()) << "the answer stays current without a watcher";
    EXPECT_EQ(told, 2);
}

} // namespace
} // namespace qb::app
