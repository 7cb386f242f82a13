// One desktop program per user and data folder, with real programs on one virtual X server: a
// second launch hands over to the running program, which opens its settings window (or follows the
// link the launch was given), and exits without starting anything of its own; a launch with
// another data folder runs beside it.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const QByteArray kUp = "[PRESSURE] Memory-pressure monitoring started";

// A virtual X server that lives as long as the object: a private display around a shell that
// writes its display and its own process id, then sleeps; ending the sleep stops the server.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        m_process.start("bash", {QStringLiteral(QB_WITH_PRIVATE_DISPLAY), "sh", "-c", "echo \"$DISPLAY $XAUTHORITY\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; echo $$ > \"$1\"; exec sleep 600",
                                     m_files.filePath("display"), m_files.filePath("pid")});
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            QFile file(m_files.filePath("display"));
            if (file.open(QIODevice::ReadOnly)) {
                const QStringList fields = QString::fromLocal8Bit(file.readAll()).split(u' ', Qt::SkipEmptyParts);
                if (fields.size() == 2) {
                    m_display = fields[0];
                    m_authority = fields[1].trimmed();
                    break;
                }
            }
            m_process.waitForFinished(50);
        }
    }
    ~VirtualDisplay()
    {
        QFile pid(m_files.filePath("pid"));
        if (pid.open(QIODevice::ReadOnly) && pid.readAll().trimmed().toInt() > 0) {
            pid.seek(0);
            ::kill(pid.readAll().trimmed().toInt(), SIGTERM);
        }
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    const QString& display() const { return m_display; }
    // The X authority file the server takes connections with.
    const QString& authority() const { return m_authority; }

private:
    QTemporaryDir m_files;
    QProcess m_process;
    QString m_display;
    QString m_authority;
};

// A fresh home with onboarding and the learning introduction done, so that a reopen shows the
// settings window (with the introduction up, a reopen only raises it).
struct Home {
    Home()
    {
        QDir(dir.path()).mkpath("config/QuillBolt");
        QFile defaults(dir.filePath("config/QuillBolt/defaults.json"));
        defaults.open(QIODevice::WriteOnly);
        defaults.write(QJsonDocument(QJsonObject{{"quillbolt.hasCompletedOnboarding", true},
                                                 {"quillbolt.learning.introShown", true}}).toJson());
    }
    QProcessEnvironment environment(const VirtualDisplay& x, const QString& runtime) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("DISPLAY", x.display());
        env.insert("XAUTHORITY", x.authority());
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        return env;
    }
    QTemporaryDir dir;
};

std::unique_ptr<QProcess> launch(const QProcessEnvironment& env, const QStringList& arguments = {})
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral(QB_DESKTOP_PROGRAM), arguments);
    return process;
}

// Reads the program's output until `marker` appears or the deadline passes.
bool waitForLine(QProcess& process, const QByteArray& marker, QByteArray& seen, int ms = 60000)
{
    const QDeadlineTimer deadline(ms);
    while (!seen.contains(marker)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        seen += process.readAll();
    }
    return true;
}

// Whether a mapped top-level window with exactly this name (_NET_WM_NAME) is on the display.
bool viewableWindowNamed(const QString& display, const QString& name)
{
    const QByteArray displayName = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(displayName.constData(), nullptr);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return false;
    const auto atom = [connection](const char* atomName) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(atomName)), atomName), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t netWmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr),
            &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, children[i], netWmName, utf8, 0, 1024),
                                   nullptr),
            &std::free);
        if (property
            && QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(property.get())),
                                 xcb_get_property_value_length(property.get()))
                   == name)
            return true;
    }
    return false;
}

bool waitForWindow(const QString& display, const QString& name)
{
    const QDeadlineTimer deadline(90000);
    while (!deadline.hasExpired()) {
        if (viewableWindowNamed(display, name))
            return true;
        QThread::msleep(200);
    }
    return false;
}

bool quits(QProcess& process)
{
    process.terminate();
    if (process.waitForFinished(60000))
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    process.kill();
    process.waitForFinished();
    return false;
}

TEST(DesktopProgramInstanceTest, ASecondLaunchHandsOverToTheRunningProgramAndExits)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "Xvfb is missing (scripts/bootstrap installs it)";
    VirtualDisplay x;
    ASSERT_FALSE(x.display().isEmpty()) << "the virtual X server did not start";
    // This process looks at the display's windows too.
    qputenv("XAUTHORITY", x.authority().toLocal8Bit());
    Home home;
    const QProcessEnvironment env = home.environment(x, home.dir.path());

    auto first = launch(env);
    QByteArray firstLog;
    ASSERT_TRUE(waitForLine(*first, kUp, firstLog)) << "the first program did not come up:\n" << firstLog.toStdString();
    EXPECT_FALSE(viewableWindowNamed(x.display(), "General"));
    // A loaded machine: the second launch comes well after the first one's start-up panels.
    QThread::msleep(2500);

    // A plain second launch: the running program reopens (its settings window) and the launch ends.
    auto second = launch(env);
    ASSERT_TRUE(second->waitForFinished(60000));
    const QByteArray secondLog = second->readAll();
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << secondLog.toStdString();
    EXPECT_TRUE(secondLog.contains("it took over this launch")) << secondLog.toStdString();
    EXPECT_FALSE(secondLog.contains(kUp)) << "the second launch started a program of its own:\n" << secondLog.toStdString();
    EXPECT_TRUE(waitForWindow(x.display(), QStringLiteral("General \u2014 QuillBolt"))) << "the running program did not open its settings window";

    // A launch with the program's link: the running program follows it (the learning tab).
    auto linked = launch(env, {"quillbolt://learning-settings"});
    ASSERT_TRUE(linked->waitForFinished(60000));
    EXPECT_EQ(linked->exitCode(), 0) << linked->readAll().toStdString();
    EXPECT_TRUE(waitForWindow(x.display(), QStringLiteral("Learning \u2014 QuillBolt"))) << "the running program did not follow the link";

    // Another data folder is another program: it runs beside the first.
    Home other;
    auto beside = launch(other.environment(x, home.dir.path()));
    QByteArray besideLog;
    EXPECT_TRUE(waitForLine(*beside, kUp, besideLog)) << besideLog.toStdString();
    EXPECT_TRUE(quits(*beside)) << (besideLog + beside->readAll()).toStdString();

    firstLog += first->readAll();
    EXPECT_EQ(first->state(), QProcess::Running) << firstLog.toStdString();
    EXPECT_TRUE(quits(*first)) << (firstLog + first->readAll()).toStdString();
}

} // namespace
