// The setup assistant of the desktop program as composed for the user, on the private X11 desktop
// with openbox at 1024 × 600 and at 1280 × 800 (each size in a process and desktop of its own):
// the window fits the screen's available area, the footer stays inside it, the page scrolls only
// vertically and each step opens at its top with its title in sight, no text of the model step
// runs past the page's edge, and the first step's version badge is clear of the scroll bar. With QB_SETUP_SHOTS naming a folder, each step is saved there as
// "<size>-<n>-<step>.png" (the window with its frame, as the screen shows it).
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/download/ModelDownloadPage.h"
#include "QuillBolt/onboarding/OnboardingView.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::test {
namespace {

const char* kSizeVariable = "QB_DESKTOP_SCREEN";

// Runs the steps' check in a child process whose private desktop has the screen `size`; the check
// exists only there (see below), so it must be found and pass.
void runOnScreen(const QString& size)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kSizeVariable), size);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=SetupDesktopOnScreen.*")});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << "at " << size.toStdString() << ":\n" << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test.")))
        << "the check did not run at " << size.toStdString() << ":\n" << output.toStdString();
}

TEST(SetupDesktop, FitsAndScrollsOnlyThePageAt1024x600And1280x800)
{
    for (const char* size : {"1024x600", "1280x800"})
        runOnScreen(QString::fromLatin1(size));
}

const char* const kStepNames[] = {"accessibility", "model", "learning", "ready"};

// Each step opens at its top with the footer in sight. Run in the child processes
// FitsAndScrollsOnlyThePageAt1024x600And1280x800 starts, each on a desktop of its screen size, and
// registered only there, so no test list shows it on its own.
class SetupDesktopOnScreen : public ::testing::Test {
public:
    void TestBody() override;
};

[[maybe_unused]] const bool kRegistered = qEnvironmentVariableIsSet(kSizeVariable)
    && ::testing::RegisterTest("SetupDesktopOnScreen", "EachStepOpensAtItsTopWithTheFooterInSight", nullptr, nullptr,
                               __FILE__, __LINE__, []() -> ::testing::Test* { return new SetupDesktopOnScreen; });

void SetupDesktopOnScreen::TestBody()
{
    // The program's engine wants the process's AT-SPI2 connection.
    ASSERT_TRUE(DesktopSession::leaveAccessibilityToCodeUnderTest());
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    const QString size = qEnvironmentVariable(kSizeVariable);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(QStringLiteral("%1x%2").arg(QGuiApplication::primaryScreen()->geometry().width())
                  .arg(QGuiApplication::primaryScreen()->geometry().height()),
              size);
    QTemporaryDir home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());

    QApplication::setApplicationVersion(QStringLiteral("1.0.0")); // as the program's main sets it
    auto program = std::make_unique<app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->start();
    app::OnboardingView* view = nullptr;
    ASSERT_TRUE(s.waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                if (auto* v = w->findChild<app::OnboardingView*>())
                    view = v;
        return view != nullptr;
    })) << "the setup assistant never opened";
    QWidget* window = view->window();
    // Placed once the window manager has framed it.
    ASSERT_TRUE(s.waitFor([&] { return window->frameGeometry() != window->geometry(); }));
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << "frame " << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " in "
        << available.width() << "x" << available.height();

    const QString shots = qEnvironmentVariable("QB_SETUP_SHOTS");
    for (int n = 0; n < 4; ++n) {
        const auto step = app::kOnboardingSteps[size_t(n)];
        SCOPED_TRACE(kStepNames[n]);
        ASSERT_TRUE(s.waitFor([&] { return view->flow().step() == step; }));
        QScrollArea* scroller = view->pageScroller();
        ASSERT_TRUE(s.waitFor([&] { return scroller->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(scroller->verticalScrollBar()->value(), 0) << "the step opened scrolled";
        EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
        QWidget* page = scroller->widget();
        EXPECT_LE(page->width(), scroller->viewport()->width()) << "the page runs past its area";
        // Every label of the page ends inside the page's area: wrapped, not cut.
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(page) || label->text().isEmpty())
                continue;
            const QRect r(label->mapTo(scroller->viewport(), QPoint(0, 0)), label->size());
            EXPECT_LE(r.right(), scroller->viewport()->width()) << label->text().toStdString();
            if (!label->wordWrap()) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width() + 1)
                    << "cut: " << label->text().toStdString();
            }
        }
        if (n == 0) {
            // The version badge is whole, clear of the page's scroll bar.
            const QLabel* badge = view->versionBadge();
            EXPECT_TRUE(badge->isVisible());
            const QScrollBar* bar = scroller->verticalScrollBar();
            if (bar->isVisible()) {
                EXPECT_FALSE(QRect(badge->mapTo(view, QPoint(0, 0)), badge->size())
                                 .intersects(QRect(bar->mapTo(view, QPoint(0, 0)), bar->size())))
                    << "the scroll bar covers the version badge";
            }
        }
        QPushButton* footer = n == 3 ? view->openSettingsButton() : view->continueButton();
        const QRect inWindow(footer->mapTo(window, QPoint(0, 0)), footer->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << "the footer is outside the window";
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            const QRect frame = window->frameGeometry();
            const QPixmap picture =
                QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            EXPECT_TRUE(picture.save(QDir(shots).filePath(QStringLiteral("%1-%2-%3.png").arg(size).arg(n + 1).arg(
                QLatin1String(kStepNames[n])))));
        }
        // Read to the end, as a user would, before going on.
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
        if (n < 3)
            view->flow().goNext(); // the accessibility bus is the test's own here: no grant to wait for
    }

    bool drained = false;
    program->terminate([&drained] { drained = true; });
    EXPECT_TRUE(s.waitFor([&] { return drained; }));
    program.reset();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace qb::test
