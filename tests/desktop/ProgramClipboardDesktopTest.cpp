// The user's clipboard when the desktop program, composed as for the user (DesktopProgram, the
// bundled model, a home of the test's own), quits after an accept that pasted through the
// clipboard, on the private desktop where no clipboard manager runs. The other applications are
// processes of their own: the owner probe copies and later reads the clipboard as any client
// would, and the Qt fields application, known to the program as an Electron application by its
// desktop entry, holds the field the suggestion goes into.
#include "RecordedLog.h"
#include "AutoCompleteCore/accessibility/AccessibilityService.h"
#include "AutoCompleteCore/engine/Engine.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/QuillBoltAppDelegate.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "EngineProcessHome.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>

namespace qb::test {
namespace {

// The model load and its warm-up on a busy machine.
constexpr double kModelWait = 120;
constexpr double kWait = 30;
const QString kField = QStringLiteral("single");


// The window class (WM_CLASS, its second string) of the client window of process `pid`.
QString windowClassOf(int pid)
{
    QString out;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return out;
    const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data)
            == Success
        && data) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && out.isEmpty(); ++i) {
            unsigned char* p = nullptr;
            unsigned long n = 0;
            if (XGetWindowProperty(d, Window(windows[i]), wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &p)
                    == Success
                && p && n == 1 && int(*reinterpret_cast<const unsigned long*>(p)) == pid) {
                XClassHint hint{};
                if (XGetClassHint(d, Window(windows[i]), &hint)) {
                    out = QString::fromLatin1(hint.res_class);
                    XFree(hint.res_name);
                    XFree(hint.res_class);
                }
            }
            if (p)
                XFree(p);
        }
        XFree(data);
    }
    XCloseDisplay(d);
    return out;
}

class ProgramClipboardDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ranElsewhere = ranInOwnProcess(kModelWait * 4);
        if (ranElsewhere)
            return;
        base::Logger::setSinkForTesting(&qb::test::recordedlog::sink);
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        home.emplace(std::initializer_list<const char*>{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"});
        ASSERT_TRUE(home->isValid());
        const auto bundled = base::findResource(base::kBundledModelResource);
        ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";
        // The host takes only models whose file name says they follow a chat template.
        model = home->filePath(QStringLiteral("stories260K-chat.gguf"));
        ASSERT_TRUE(QFile::copy(*bundled, model));
        QString error;
        owner = DesktopProcess::start({QStringLiteral(QB_CLIPBOARD_OWNER_PROBE)}, {}, true, -1, &error);
        ASSERT_TRUE(owner) << error.toStdString();
        ASSERT_EQ(owner->readLine(std::chrono::seconds(20)), QStringLiteral("ready"));
    }

    void TearDown() override
    {
        if (ranElsewhere)
            return;
        if (program) {
            bool drained = false;
            program->terminate([&drained] { drained = true; });
            s().waitFor([&] { return drained; }, kModelWait);
            program.reset();
        }
        if (owner)
            owner->stop();
        home.reset();
        base::Logger::setSinkForTesting(nullptr);
    }

    static DesktopSession& s() { return DesktopSession::shared(); }

    QString ask(const QString& line)
    {
        owner->writeLine(line);
        return owner->readLine(std::chrono::seconds(30)).value_or(QStringLiteral("<no answer>"));
    }

    app::CoreEngineHandle* handle() const
    {
        return program ? dynamic_cast<app::CoreEngineHandle*>(program->host().engine()) : nullptr;
    }

    bool ranElsewhere = false;
    std::optional<TemporaryHome> home;
    QString model;
    std::unique_ptr<DesktopProcess> owner;
    std::unique_ptr<app::DesktopProgram> program;
};

// The user copies text in another application, accepts a suggestion that the program pastes
// through the clipboard, and quits the program as the tray's Quit does. No clipboard manager runs:
// after the program is gone another application still finds exactly the user's text on the
// clipboard, held by the keeper, which ends once the user copies something else.
TEST_F(ProgramClipboardDesktop, TheUsersClipboardOutlivesTheProgramsQuitAfterAPasteAccept)
{
    if (ranElsewhere)
        return;
    FieldsApp& app = s().qtApp();
    // The fields application's windows name it an Electron application, which pastes.
    const QString windowClass = windowClassOf(app.pid());
    ASSERT_FALSE(windowClass.isEmpty()) << "no window class for the fields application";
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + QStringLiteral("/com.github.electron.demo.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Electron Demo\nExec=true\nStartupWMClass=" + windowClass.toUtf8() + "\n");
    entry.close();

    // The user's copy: text in several scripts (accents, Cyrillic, CJK, an emoji).
    ASSERT_EQ(ask(QStringLiteral("own text 2000")), QStringLiteral("ok"));

    program = std::make_unique<app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->settings().setHasCompletedOnboarding(true);
    program->settings().setLearningIntroShown(true);
    program->settings().setModelPath(model);
    program->start();
    ASSERT_TRUE(s().waitFor([&] { return handle() && handle()->isModelLoaded(); }, kModelWait)) << "the model did not load";

    ASSERT_TRUE(app.setText(kField, QString()));
    ASSERT_TRUE(app.focus(kField));
    ASSERT_TRUE(s().waitFor([&] {
        auto* ax = handle()->engine().accessibilityService();
        return ax && ax->observedPid() == app.pid() && ax->hasCurrentTextField();
    }, kModelWait)) << "the engine never watched the field";
    ASSERT_TRUE(s().waitFor([&] { return program->host().effectiveBundleID() == QStringLiteral("com.github.electron.demo"); }, kWait))
        << "the field's application is " << program->host().effectiveBundleID().value_or(QString()).toStdString();

    // Typing until a suggestion shows, then Tab.
    const core::AppDelegate& controller = handle()->engine().controller();
    bool shown = false;
    for (const QString& word : {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived"),
                                QStringLiteral(" a"), QStringLiteral(" little"), QStringLiteral(" girl")}) {
        const QString before = app.text(kField).value_or(QString());
        s().typeAsUser(word);
        ASSERT_TRUE(s().waitFor([&] { return app.text(kField) == before + word; }, kWait)) << "the field never took the typing";
        if ((shown = s().waitFor([&] { return controller.visibleSuggestionBundleID().has_value(); }, kWait)))
            break;
    }
    ASSERT_TRUE(shown) << "no suggestion";
    const QString typed = app.text(kField).value_or(QString());
    s().pressKeyAsUser(XK_Tab);
    ASSERT_TRUE(s().waitFor([&] {
        const QString now = app.text(kField).value_or(QString());
        return now.size() > typed.size() && now.startsWith(typed);
    }, kWait)) << "the accept inserted nothing: " << app.text(kField).value_or(QString()).toStdString();
    EXPECT_FALSE(qb::test::recordedlog::lines(QStringLiteral("[INSERT] Paste command sent")).isEmpty()) << "the accept did not paste";
    // The program gives the clipboard back and holds it for the user.
    ASSERT_TRUE(s().waitFor([] { return !qb::test::recordedlog::lines(QStringLiteral("[INSERT] Clipboard restored (1 items)")).isEmpty(); }, kWait))
        << "the clipboard was not given back";
    EXPECT_EQ(ask(QStringLiteral("owner")), QStringLiteral("no"));

    // Quit, as the tray's Quit does: the host's termination path, then the program ends.
    bool drained = false;
    program->terminate([&drained] { drained = true; });
    ASSERT_TRUE(s().waitFor([&] { return drained; }, kModelWait)) << "the engine did not drain";
    program.reset();
    QCoreApplication::processEvents();

    EXPECT_EQ(ask(QStringLiteral("check text 2000")).toStdString(), "same");
    const qint64 keeper = qb::test::recordedlog::clipboardKeeper();
    ASSERT_GT(keeper, 0) << qb::test::recordedlog::lines(QStringLiteral("[CLIPBOARD]")).join(QLatin1Char('\n')).toStdString();

    // The user copies something else: the keeper is done.
    ASSERT_EQ(ask(QStringLiteral("own text 100")), QStringLiteral("ok"));
    EXPECT_TRUE(s().waitFor([&] { return !qb::test::recordedlog::processRunning(keeper); }, kWait)) << "the keeper still runs";
    EXPECT_EQ(ask(QStringLiteral("check text 100")).toStdString(), "same");
}

} // namespace
} // namespace qb::test
