// The setup assistant of the desktop program as composed for the user (DesktopProgram: stores in
// fresh XDG folders, no network, no session bus), on the offscreen platform's small screen
// (800 × 800): finished offline with a model file of the user's own chosen in the model step,
// the settings window reachable before setup is done, and a window whose footer stays in sight
// while only the page scrolls.
#include "Base/io/Resources.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/download/ModelDownloadPage.h"
#include "QuillBolt/onboarding/OnboardingView.h"
#include "QuillBolt/settings/FocusRingOverlay.h"
#include "QuillBolt/settings/AppsTab.h"
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "support/EventLoopWait.h"

namespace qb::app {
namespace {

// With $QB_SETUP_SHOTS set, a picture of `window` as drawn is kept there under `name`.
void keepShot(QWidget* window, const QString& name)
{
    const QString dir = qEnvironmentVariable("QB_SETUP_SHOTS");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

using test::settle;
using test::waitFor;

class DesktopSetupTest : public ::testing::Test {
protected:
    DesktopSetupTest()
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", home.filePath("system").toLocal8Bit());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            qunsetenv(name);
    }
    ~DesktopSetupTest() override
    {
        if (program)
            program->terminate({});
        program.reset();
        settle();
    }

    // A fresh install: the program starts and opens its setup assistant.
    OnboardingView* launchFresh()
    {
        program = std::make_unique<DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
        program->start();
        OnboardingView* view = nullptr;
        waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    if (auto* v = w->findChild<OnboardingView*>())
                        view = v;
            return view != nullptr;
        });
        return view;
    }
    QStringList trayTitles()
    {
        program->shell().tray().refresh();
        QStringList titles;
        for (QAction* a : program->shell().tray().menu().actions())
            titles << (a->isSeparator() ? QStringLiteral("---") : a->text());
        return titles;
    }
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath("own/" + name);
        QDir().mkpath(home.filePath("own"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Presses the model step's "Choose File…" and picks `path` in the file dialog it opens.
    static void choose(ModelDownloadPage& page, const QString& path)
    {
        page.chooseFileButton()->click();
        auto* dialog = page.findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr) << "no file dialog opened";
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
        settle();
    }
    static void press(QWidget& view, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&view, &event);
    }

    QTemporaryDir home;
    std::unique_ptr<DesktopProgram> program;
};

// Offline (no catalogue download can succeed here) the user chooses a GGUF file of their own in the
// model step: files the engine host would refuse are refused there with the reason, a usable one
// becomes the model, and setup finishes with it.
TEST_F(DesktopSetupTest, SetupFinishesOfflineWithAModelFileChosenInTheModelStep)
{
    OnboardingView* view = launchFresh();
    ASSERT_NE(view, nullptr) << "the setup assistant never opened";
    OnboardingFlow& flow = view->flow();
    flow.goNext(); // past the accessibility step (no accessibility bus in this test)
    ASSERT_EQ(flow.step(), OnboardingStep::model);
    ModelDownloadPage& page = *view->modelPage();
    EXPECT_FALSE(view->continueButton()->isEnabled());
    ASSERT_TRUE(page.chooseFileButton()->isVisible());

    struct Refused {
        const char* name;
        QByteArray bytes;
        const char* says;
    };
    const Refused refused[] = {
        {"notes-instruct.gguf", "plain text, not a model", "is not a GGUF model file"},
        {"my-base-model.gguf", QByteArray("GGUF") + QByteArray(60, '\0'), "rename the file"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        choose(page, file(r.name, r.bytes));
        EXPECT_TRUE(page.ownFileStatus()->isVisible());
        EXPECT_TRUE(page.ownFileStatus()->text().contains(r.says)) << page.ownFileStatus()->text().toStdString();
        EXPECT_EQ(program->settings().modelPath(), std::nullopt);
        EXPECT_FALSE(view->continueButton()->isEnabled());
    }

    // A model that loads and runs (the bundled one under a name of the user's own): taken once the
    // model check has passed it.
    const QString own = home.filePath("own/tiny-chat-instruct-q4.gguf");
    ASSERT_TRUE(QFile::copy(base::findResource(base::kBundledModelResource).value_or(QString()), own));
    choose(page, own);
    ASSERT_TRUE(waitFor([&] { return program->settings().modelPath() == own; }, 120000));
    EXPECT_TRUE(page.ownFileStatus()->text().contains("Using tiny-chat-instruct-q4.gguf"));
    ASSERT_TRUE(view->continueButton()->isEnabled());

    view->continueButton()->click();
    EXPECT_EQ(flow.step(), OnboardingStep::learning);
    view->continueButton()->click();
    ASSERT_EQ(flow.step(), OnboardingStep::ready);
    view->startButton()->click();
    settle();
    EXPECT_TRUE(program->settings().hasCompletedOnboarding());
    EXPECT_EQ(program->settings().modelPath(), own);
    EXPECT_FALSE(trayTitles().contains("Continue Setup..."));
}

// The model step walked by keyboard alone: Tab reaches each model card (Space chooses it) and
// every other control, and each stop shows where the focus is.
TEST_F(DesktopSetupTest, TheModelStepIsWalkedByKeyboardWithTheFocusInSight)
{
    OnboardingView* view = launchFresh();
    ASSERT_NE(view, nullptr);
    view->flow().goNext();
    ASSERT_EQ(view->flow().step(), OnboardingStep::model);
    QWidget* window = view->window();
    QApplication::setActiveWindow(window);
    view->setFocus();
    settle();
    auto* ring = window->findChild<FocusRingOverlay*>();
    ASSERT_NE(ring, nullptr) << "the setup window has no focus ring";
    ModelDownloadPage& page = *view->modelPage();

    QSet<QString> chosenByKeyboard;
    QSet<QWidget*> stops;
    for (int i = 0; i < 20; ++i) {
        QWidget* from = QApplication::focusWidget();
        ASSERT_NE(from, nullptr);
        QTest::keyClick(from, Qt::Key_Tab);
        settle();
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        stops.insert(at);
        keepShot(window, QStringLiteral("keyboard-%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        EXPECT_TRUE(ring->ringed() == at || !FocusRingOverlay::wantsRing(*at))
            << "a Tab stop with no mark: " << at->metaObject()->className() << " " << at->objectName().toStdString();
        const bool card = page.isAncestorOf(at) && !qobject_cast<QPushButton*>(at) && !at->accessibleName().isEmpty();
        if (card) {
            QTest::keyClick(at, Qt::Key_Space);
            settle();
            for (const auto& c : view->modelPageModel().cards())
                if (c.option.name == at->accessibleName() && c.selected)
                    chosenByKeyboard.insert(c.option.name);
        }
    }
    EXPECT_EQ(chosenByKeyboard.size(), view->modelPageModel().cards().size()) << "cards not reached or not chosen by keyboard";
    EXPECT_TRUE(stops.contains(page.chooseFileButton()));
    QPushButton* back = nullptr;
    for (auto* b : view->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Back"))
            back = b;
    EXPECT_TRUE(stops.contains(back)) << "the footer is not reached";
}

// On a small screen the model step's file button sits low on a page that scrolls: why a chosen
// file was refused is brought into sight there, whole, where the user is looking.
TEST_F(DesktopSetupTest, OnASmallScreenTheReasonAFileWasRefusedIsInSight)
{
    OnboardingView* view = launchFresh();
    ASSERT_NE(view, nullptr);
    view->window()->resize(view->window()->width(), 554); // as on a 1024 × 600 screen
    view->flow().goNext();
    ASSERT_EQ(view->flow().step(), OnboardingStep::model);
    settle();
    ModelDownloadPage& page = *view->modelPage();
    QScrollArea* scroller = view->pageScroller();
    ASSERT_EQ(scroller->verticalScrollBar()->value(), 0);
    choose(page, file("my-base-model.gguf", QByteArray("GGUF") + QByteArray(60, '\0')));
    settle();
    QLabel* reason = page.ownFileStatus();
    keepShot(view->window(), QStringLiteral("refused-1024x600"));
    ASSERT_TRUE(reason->isVisible());
    ASSERT_TRUE(reason->text().contains("rename the file"));
    const QRect at(reason->mapTo(scroller->viewport(), QPoint(0, 0)), reason->size());
    EXPECT_TRUE(scroller->viewport()->rect().contains(at))
        << "the reason lies at " << at.y() << ".." << at.bottom() << " of a " << scroller->viewport()->height()
        << " high view";
    EXPECT_GE(reason->height(), reason->heightForWidth(reason->width())) << "the reason is cut";
}

// Before setup is finished the tray offers only the setup and Quit; the settings window is
// reachable with Ctrl+, in the assistant (from the model step on its Model tab) and comes in front
// of the assistant.
TEST_F(DesktopSetupTest, SettingsAreReachableBeforeSetupIsFinished)
{
    OnboardingView* view = launchFresh();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(trayTitles(), QStringList({"Continue Setup...", "---", "Quit QuillBolt"}));

    view->flow().goNext();
    // The program opens its settings window at launch; the assistant is in front, its own window active.
    QApplication::setActiveWindow(view->window());
    view->setFocus();
    press(*view, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] {
        SettingsWindow* w = program->shell().settingsWindow();
        return w && w->isVisible();
    })) << "Ctrl+, in the setup assistant opened nothing";
    EXPECT_EQ(program->shell().settingsWindow()->selectedTab(), SettingsTab::model);
    EXPECT_FALSE(view->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        << "the assistant stays above the settings window it opened";
    EXPECT_FALSE(program->settings().hasCompletedOnboarding());
}

// On a screen lower than the assistant the window fits, the footer with Back and
// Continue stays inside it, only the page scrolls (never sideways), and each step opens at its top.
TEST_F(DesktopSetupTest, OnASmallScreenOnlyThePageScrollsAndEachStepOpensAtItsTop)
{
    OnboardingView* view = launchFresh();
    ASSERT_NE(view, nullptr);
    QWidget* window = view->window();
    // The height the window gets on a 1024 × 600 screen under a window manager (the offscreen
    // screen is taller; tests/desktop checks the real placement).
    window->resize(window->width(), 554);
    settle();
    ASSERT_EQ(view->height(), 554) << "the view does not give way in height";
    EXPECT_EQ(window->findChildren<QScrollArea*>().size(), 4) << "one scrolling area per page and none around the window";

    for (const OnboardingStep step : kOnboardingSteps) {
        SCOPED_TRACE(int(step));
        settle();
        QScrollArea* scroller = view->pageScroller();
        EXPECT_EQ(scroller->verticalScrollBar()->value(), 0);
        EXPECT_LE(scroller->widget()->minimumSizeHint().width(), scroller->viewport()->width())
            << "the page is wider than its area and gets cut";
        QPushButton* footer = step == OnboardingStep::ready ? view->openSettingsButton() : view->continueButton();
        const QRect inWindow(footer->mapTo(window, QPoint(0, 0)), footer->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << "the footer is below the window's edge";
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum()); // read to its end
        if (step != OnboardingStep::ready)
            view->flow().goNext();
    }
    view->flow().goBack();
    settle();
    EXPECT_EQ(view->pageScroller()->verticalScrollBar()->value(), 0) << "a step came back scrolled";
}

// The Add App chooser: an application without an icon (none named, or one the theme lacks) gets a
// picture of the same size as the others, so its row is not squeezed.
TEST_F(DesktopSetupTest, AddAppRowsWithoutAnIconAreAsTallAsTheOthers)
{
    const QString folder = home.filePath("XDG_DATA_HOME/applications");
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char* id;
        const char* icon; // empty: no Icon key
    } apps[] = {{"org.example.Notes", "/usr/share/icons/hicolor/48x48/apps/no-such-icon.png"},
                {"org.example.Plain", ""},
                {"org.example.Themed", "no-such-theme-icon"}};
    for (const auto& a : apps) {
        QFile f(folder + "/" + a.id + ".desktop");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%1\n%2")
                    .arg(QString::fromLatin1(a.id),
                         *a.icon ? QStringLiteral("Icon=%1\n").arg(QString::fromLatin1(a.icon)) : QString())
                    .toUtf8());
    }
    program = std::make_unique<DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->settings().setHasCompletedOnboarding(true);
    program->settings().setLearningIntroShown(true);
    program->start();
    program->shell().openSettingsWindow(false, SettingsTab::apps);
    settle();
    SettingsWindow* settings = program->shell().settingsWindow();
    ASSERT_NE(settings, nullptr);
    auto* tab = qobject_cast<AppsTab*>(settings->currentTabView());
    ASSERT_NE(tab, nullptr);
    tab->addButton()->click();
    ASSERT_NE(tab->chooser(), nullptr);
    auto* list = tab->chooser()->findChild<QListWidget*>("applications");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    settle();
    const int height = list->visualItemRect(list->item(0)).height();
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(list->item(i)->text().toStdString());
        EXPECT_FALSE(list->item(i)->icon().isNull());
        EXPECT_EQ(list->visualItemRect(list->item(i)).height(), height);
        EXPECT_GE(height, list->iconSize().height());
    }
}

} // namespace
} // namespace qb::app
