// The desktop program as it is composed for the user (DesktopProgram: stores in fresh XDG
// folders, tray, settings window, engine host), on the offscreen platform's small screen
// (800 × 600): the learning introduction and what its actions record, the Add App chooser while
// the tray switches the tab under it, every way to the settings window going through the host
// with the task-bar presence that follows, the accessibility fix, and windows that fit the screen.
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/host/DesktopHostWindows.h"
#include "QuillBolt/host/QuillBoltAppDelegate.h"
#include "QuillBolt/learning/LearningIntroViews.h"
#include "QuillBolt/onboarding/OnboardingView.h"
#include "QuillBolt/settings/AppsTab.h"
#include "QuillBolt/settings/ModelTab.h"
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "Base/io/FileOps.h"
#include "Base/log/Logger.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

#include "support/EventLoopWait.h"

namespace qb::app {
namespace {

using test::settle;
using test::waitFor;

// The tray menu's action titled `title`, searched through the submenus.
QAction* trayAction(QMenu& menu, const QString& title)
{
    for (QAction* a : menu.actions()) {
        if (a->text() == title)
            return a;
        if (a->menu())
            if (QAction* inner = trayAction(*a->menu(), title))
                return inner;
    }
    return nullptr;
}

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// The program's own log (base::Logger) while a test runs.
std::mutex g_programLogMutex;
QStringList g_programLog;
void captureProgramLog(const QByteArray& utf8)
{
    std::lock_guard lock(g_programLogMutex);
    g_programLog.append(QString::fromUtf8(utf8));
}
QStringList programLogWith(const QString& text)
{
    std::lock_guard lock(g_programLogMutex);
    return g_programLog.filter(text);
}

// The value of the report line starting with `label`.
QString reportLine(const QString& report, const QString& label)
{
    for (const QString& line : report.split(QLatin1Char('\n')))
        if (line.startsWith(label))
            return line.mid(label.size());
    return QStringLiteral("<no line %1>").arg(label);
}

class DesktopCompositionTest : public ::testing::Test {
protected:
    DesktopCompositionTest()
    {
        // The program's own folders, no desktop services: a fresh user on a machine without a bus.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", home.filePath("system").toLocal8Bit());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            qunsetenv(name);
    }
    ~DesktopCompositionTest() override
    {
        if (program)
            program->terminate({});
        program.reset();
        settle();
    }

    // Makes and starts the program for a user who finished the setup.
    DesktopProgram& launch(bool learningIntroSeen = true)
    {
        program = std::make_unique<DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
        program->settings().setHasCompletedOnboarding(true);
        program->settings().setLearningIntroShown(learningIntroSeen);
        program->start();
        return *program;
    }
    TrayController& tray() { return program->shell().tray(); }
    QAction* menuAction(const QString& title)
    {
        tray().refresh();
        return trayAction(tray().menu(), title);
    }
    SettingsWindow* window() { return program->shell().settingsWindow(); }
    void writeDesktopEntry(const QString& id, const QString& name)
    {
        const QString folder = home.filePath("XDG_DATA_HOME/applications");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/" + id + ".desktop");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n").arg(name, id).toUtf8());
    }

    QTemporaryDir home;
    std::unique_ptr<DesktopProgram> program;
};

TEST_F(DesktopCompositionTest, TheLearningIntroductionShowsItsActionsAndRecordsWhatTheUserChose)
{
    struct Case {
        const char* name;
        std::function<void(LearningIntroView&)> act;
        bool learningEnabled;
        bool introShown;
        bool settingsOnLearning;
        bool writesLearning = true; // the choice writes the learning switch (set the other way first)
    };
    const Case cases[] = {
        {"keep learning on", [](LearningIntroView& v) { v.keepOnButton()->click(); }, true, true, false},
        {"turn off for now", [](LearningIntroView& v) { v.turnOffButton()->click(); }, false, true, false},
        {"settings link", [](LearningIntroView& v) { v.followLink(QUrl("quillbolt://learning-settings")); }, true, true,
         true},
        // Closed by the window manager at once: not seen long enough to count.
        {"closed at once", [](LearningIntroView& v) { v.window()->close(); }, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program.reset();
        QDir(home.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home.path()));
        launch(/*learningIntroSeen=*/false);
        DesktopHostWindows& windows = program->hostWindows();
        ASSERT_TRUE(waitFor([&] { return windows.learningIntroWindow() != nullptr; })) << "the introduction never showed";
        if (c.writesLearning)
            program->settings().setLearningEnabled(!c.learningEnabled);
        QWidget* intro = windows.learningIntroWindow();
        auto* view = intro->findChild<LearningIntroView*>();
        ASSERT_NE(view, nullptr) << "a placeholder instead of the introduction";
        EXPECT_TRUE(intro->isVisible());
        EXPECT_TRUE(available().contains(intro->frameGeometry())) << "the introduction sticks out of the screen";

        c.act(*view);
        settle();
        EXPECT_EQ(windows.learningIntroWindow(), nullptr);
        EXPECT_EQ(program->settings().learningEnabled(), c.learningEnabled);
        EXPECT_EQ(program->settings().learningIntroShown(), c.introShown);
        const bool onLearning = window() && window()->isVisible() && window()->selectedTab() == SettingsTab::learning;
        EXPECT_EQ(onLearning, c.settingsOnLearning);
        program->terminate({});
    }
}

// "Add App" and the Model tab's "Browse…" open their choosers without a loop of their own: a tray
// action that switches the tab while one is open (which deletes the tab and the chooser with it)
// is safe, and the Add App chooser still adds.
TEST_F(DesktopCompositionTest, TheTrayCanSwitchTheTabUnderAnOpenChooser)
{
    writeDesktopEntry("org.example.Notes", "Notes");
    writeDesktopEntry("quillbolt", "QuillBolt");
    launch();
    program->shell().openSettingsWindow(false, SettingsTab::apps);
    ASSERT_NE(window(), nullptr);
    auto* apps = qobject_cast<AppsTab*>(window()->currentTabView());
    ASSERT_NE(apps, nullptr);

    QAction* manageStyles = menuAction(QStringLiteral("Manage Styles\u2026"));
    ASSERT_NE(manageStyles, nullptr);
    // Fires while the chooser is open (inside the chooser's loop, had it one).
    QTimer::singleShot(0, manageStyles, &QAction::trigger);
    apps->addButton()->click();
    QPointer<QDialog> chooser = apps->chooser();
    ASSERT_TRUE(waitFor([&] { return window()->selectedTab() == SettingsTab::writing; }));
    settle();
    EXPECT_TRUE(chooser.isNull()) << "the chooser outlived its tab";

    window()->select(SettingsTab::apps);
    apps = qobject_cast<AppsTab*>(window()->currentTabView());
    ASSERT_NE(apps, nullptr);
    apps->addButton()->click();
    ASSERT_NE(apps->chooser(), nullptr);
    EXPECT_TRUE(available().contains(apps->chooser()->frameGeometry()));
    auto* list = apps->chooser()->findChild<QListWidget*>("applications");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1) << "the program offers itself as an application to add";
    list->setCurrentRow(0);
    apps->chooser()->accept();
    settle();
    EXPECT_EQ(apps->model().selection(), QStringLiteral("org.example.Notes"));
    EXPECT_TRUE(program->styles().appOverrides().count(QStringLiteral("org.example.Notes")));

    // The Model tab's file chooser the same way.
    window()->select(SettingsTab::model);
    QPushButton* browse = nullptr;
    for (QPushButton* b : window()->currentTabView()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Browse…"))
            browse = b;
    ASSERT_NE(browse, nullptr);
    manageStyles = menuAction(QStringLiteral("Manage Styles…"));
    ASSERT_NE(manageStyles, nullptr);
    QTimer::singleShot(0, manageStyles, &QAction::trigger);
    browse->click();
    QPointer<QDialog> files = window()->currentTabView()->findChild<QDialog*>();
    ASSERT_FALSE(files.isNull());
    ASSERT_TRUE(waitFor([&] { return window()->selectedTab() == SettingsTab::writing; }));
    settle();
    EXPECT_TRUE(files.isNull()) << "the file chooser outlived its tab";
}

TEST_F(DesktopCompositionTest, EveryWayToTheSettingsWindowGoesThroughTheHostAndTheWindowFitsTheScreen)
{
    launch();
    QuillBoltAppDelegate& host = program->host();
    settle();
    EXPECT_FALSE(host.isShownInTaskbar());
    EXPECT_EQ(window(), nullptr) << "nothing waits in the task bar while Show in Taskbar is off";

    QAction* settings = menuAction(QStringLiteral("Settings..."));
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    settle();
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(host.isShownInTaskbar()) << "the host was not told the window is open";
    // A 976 × 937 window centred on a small screen used to start above its top edge.
    EXPECT_TRUE(available().contains(window()->frameGeometry()))
        << window()->frameGeometry().y() << " " << window()->frameGeometry().height();

    window()->close();
    settle();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(host.isShownInTaskbar());

    // Show in Taskbar: the closed window waits in the task bar, minimised; restoring it reopens Settings.
    program->settings().setShowInTaskbar(true);
    ASSERT_TRUE(waitFor([&] { return window()->isVisible() && window()->isMinimized(); }));
    EXPECT_TRUE(host.isShownInTaskbar());
    window()->setWindowState(window()->windowState() & ~Qt::WindowMinimized);
    ASSERT_TRUE(waitFor([&] { return program->shell().isSettingsWindowOpen(); }));
    window()->close();
    ASSERT_TRUE(waitFor([&] { return window()->isVisible() && window()->isMinimized(); }));
    program->settings().setShowInTaskbar(false);
    ASSERT_TRUE(waitFor([&] { return !window()->isVisible(); }));

    // The settings shortcut opens it through the host too.
    QAction* shortcut = nullptr;
    for (QAction* a : window()->actions())
        if (a->shortcut() == QKeySequence(QStringLiteral("Ctrl+,")))
            shortcut = a;
    ASSERT_NE(shortcut, nullptr);
    shortcut->trigger();
    settle();
    EXPECT_TRUE(window()->isVisible() && !window()->isMinimized());
    EXPECT_TRUE(host.isShownInTaskbar());
}

// The setup assistant is taller (640) than the small screen: its window fits and scrolls.
TEST_F(DesktopCompositionTest, TheSetupAssistantFitsTheScreen)
{
    program = std::make_unique<DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->start();
    QWidget* assistant = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<OnboardingView*>())
                assistant = w;
        return assistant != nullptr;
    }));
    EXPECT_TRUE(available().contains(assistant->frameGeometry()))
        << assistant->frameGeometry().y() << " " << assistant->frameGeometry().height();
}

// Settings → Model with a file whose name does not say it is instruction-tuned: the choice is
// refused with its reason, the working model stays chosen, and so it is after a restart.
TEST_F(DesktopCompositionTest, ARefusedModelChoiceLeavesTheWorkingModelChosenAcrossARestart)
{
    QDir().mkpath(home.filePath("own"));
    const auto gguf = [&](const QString& name) {
        QFile f(home.filePath("own/" + name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("GGUF") + QByteArray(60, '\0'));
        return f.fileName();
    };
    const QString working = gguf("working-model-instruct.gguf");
    const QString refused = gguf("plain-base-model.gguf");
    program = std::make_unique<DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->settings().setHasCompletedOnboarding(true);
    program->settings().setLearningIntroShown(true);
    program->settings().setModelPath(working);
    program->start();
    settle();

    QAction* settings = menuAction(QStringLiteral("Settings..."));
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    settle();
    ASSERT_NE(window(), nullptr);
    window()->select(SettingsTab::model);
    settle();
    auto* tab = window()->findChild<ModelTab*>();
    ASSERT_NE(tab, nullptr);
    QPushButton* browse = nullptr;
    for (auto* b : tab->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Browse\u2026"))
            browse = b;
    ASSERT_NE(browse, nullptr);
    browse->click();
    auto* dialog = tab->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr) << "no file dialog opened";
    dialog->selectFile(refused);
    QMetaObject::invokeMethod(dialog, "accept");
    settle();

    EXPECT_EQ(program->settings().modelPath(), working);
    bool reasonShown = false;
    for (auto* label : tab->findChildren<QLabel*>())
        reasonShown |= label->isVisible() && label->text().contains(QStringLiteral("rename the file"));
    EXPECT_TRUE(reasonShown) << "the tab does not say why the file was refused";

    program->terminate({});
    program.reset();
    settle();
    program = std::make_unique<DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->start();
    settle();
    EXPECT_EQ(program->settings().modelPath(), working);
}

// Every text of `root` and its children a user reads or hears: titles, labels, button and action
// texts, tool tips, accessible names and descriptions.
QStringList textsOf(const QWidget& root)
{
    QList<const QWidget*> widgets{&root};
    for (const QWidget* w : root.findChildren<QWidget*>())
        widgets << w;
    QStringList out;
    for (const QWidget* w : widgets) {
        out << w->windowTitle() << w->toolTip() << w->accessibleName() << w->accessibleDescription();
        if (const auto* label = qobject_cast<const QLabel*>(w))
            out << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            out << button->text();
        for (const QAction* a : w->actions())
            out << a->text() << a->toolTip();
    }
    return out;
}

// The product's name as a user meets it is spelled one way; an all-lowercase "quillbolt" is a
// command or a file name.
QStringList misspelledNames(const QStringList& texts)
{
    static const QRegularExpression name(QStringLiteral("quillbolt"), QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (const QString& text : texts)
        for (auto it = name.globalMatch(text); it.hasNext();) {
            const QString found = it.next().captured();
            if (found != QLatin1String("QuillBolt") && found != QLatin1String("quillbolt"))
                out << text;
        }
    return out;
}

TEST_F(DesktopCompositionTest, TheSetupTheTrayAndEverySettingsTabSpellTheNameOneWay)
{
    program = std::make_unique<DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->start();
    OnboardingView* setup = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = w->findChild<OnboardingView*>(); v && w->isVisible())
                setup = v;
        return setup != nullptr;
    }));
    QStringList texts = textsOf(*setup->window());
    tray().refresh();
    texts << tray().trayIcon().toolTip() << textsOf(tray().menu());
    EXPECT_EQ(misspelledNames(texts).join(QStringLiteral(" | ")).toStdString(), "");

    program->settings().setHasCompletedOnboarding(true);
    settle();
    tray().refresh();
    texts = textsOf(tray().menu());
    for (const QAction* a : tray().menu().actions())
        if (a->menu())
            texts << textsOf(*a->menu());
    program->shell().openSettingsWindow(false, SettingsTab::general);
    settle();
    ASSERT_NE(window(), nullptr);
    for (const SettingsTab tab : kAllSettingsTabs) {
        window()->select(tab);
        settle();
        texts << textsOf(*window());
    }
    EXPECT_EQ(misspelledNames(texts).join(QStringLiteral(" | ")).toStdString(), "");
}

TEST_F(DesktopCompositionTest, TheTraysAccessibilityFixAsksForTheAccessAndTellsTheUser)
{
    launch();
    settle();
    ASSERT_FALSE(program->state().axPermissionGranted()) << "no session bus here: the access cannot be granted";
    QAction* fix = menuAction(QStringLiteral("Accessibility permission needed \u2014 Fix\u2026"));
    ASSERT_NE(fix, nullptr);
    fix->trigger();
    settle();
    auto* notice = qobject_cast<QMessageBox*>(program->hostWindows().accessibilityNotice());
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "Accessibility is still off");
    EXPECT_TRUE(notice->informativeText().contains("assistive technologies"));
    EXPECT_EQ(menuAction(QStringLiteral("Check for Updates...")), nullptr);
}

// A settings file the user made read-only keeps its content when the program changes a setting,
// and the Status tab says the change was not saved.
TEST_F(DesktopCompositionTest, ASettingsFileTheUserMadeReadOnlyIsKeptAndTheUserIsTold)
{
    const QString file = home.filePath("XDG_CONFIG_HOME/QuillBolt/defaults.json");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(base::io::atomicWrite(file, "{}", 0444));
    launch(); // records the finished setup: a change of the settings
    settle();
    EXPECT_EQ(*base::io::readFile(file), "{}");
    EXPECT_EQ(program->state().settingsSaveProblem(), file + " is kept as it is: it is read-only (mode 0444)");
}

// A damaged writing configuration and usage ledger are set aside beside them with their bytes;
// the program's own log and the system report the Status tab copies say so.
TEST_F(DesktopCompositionTest, DamagedStoreFilesAreSetAsideAndTheLogAndTheStatusReportSaySo)
{
    const QString data = home.filePath("XDG_DATA_HOME/QuillBolt");
    struct Case {
        QString path;
        QByteArray bytes;
        QString logLine;
        QString reportLabel;
        QString reportValue;
    };
    const Case cases[] = {
        {data + "/WritingStyles/writing-config.json", "{ not json",
         "[WritingStyles] Could not load writing-config; preserved existing file as writing-config.json.bak",
         "Writing styles: ", "could not be loaded; set aside as writing-config.json.bak"},
        {data + "/Insights/usage.json", "{\"version\":",
         "[Insights] Could not load usage ledger; preserved existing file as usage.json.bak", "Usage ledger:   ",
         "could not be loaded; set aside as usage.json.bak"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.path).absolutePath()));
        ASSERT_TRUE(base::io::atomicWrite(c.path, c.bytes, 0600));
    }
    {
        std::lock_guard lock(g_programLogMutex);
        g_programLog.clear();
    }
    base::Logger::setSinkForTesting(&captureProgramLog);
    launch();
    settle();
    bool copied = false;
    program->host().copySystemReport([&] { copied = true; });
    ASSERT_TRUE(waitFor([&] { return copied; }, 60000)) << "the report waits at most 30 s for its benchmark";
    base::Logger::setSinkForTesting(nullptr);
    const QString report = QGuiApplication::clipboard()->text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(base::io::readFile(c.path + ".bak").valueOr("missing"), c.bytes);
        EXPECT_EQ(programLogWith(c.logLine).size(), 1);
        // A failed save after the set-aside would follow on the same line.
        EXPECT_TRUE(reportLine(report, c.reportLabel).startsWith(c.reportValue)) << report.toStdString();
    }
}

} // namespace
} // namespace qb::app
