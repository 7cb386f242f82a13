// Waking browser-engine applications: eligibility, the one-second throttle, re-waking a lost
// wake, and pruning the per-process tables.
#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"

#include "RecordingAccessibility.h"

#include "Base/log/Logger.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

using namespace qb::platform;
using namespace qb::platform::sim;
using qb::core::ManualAccessibilityEnabler;

namespace {

QStringList g_lines;
void capture(const QByteArray& line) { g_lines << QString::fromUtf8(line); }

class ManualAccessibilityEnablerTest : public ::testing::Test {
protected:
    ManualAccessibilityEnablerTest() : desk(loop), ax(desk.accessibility()), enabler(ax, desk.workspace(), desk.fileProbe(), loop.clock()) {}

    SimApplication& electronApp(const QString& bundle = QStringLiteral("com.example.Chat"))
    {
        SimApplication& app = desk.addApplication(bundle, bundle.section(QLatin1Char('.'), -1));
        desk.shipElectronFramework(app);
        return app;
    }

    void wake(SimApplication& app) { enabler.wakeIfNeeded(ax.applicationElement(app.pid()), app.pid()); }

    qb::base::ManualMainLoop loop;
    SimulatedDesktop desk;
    qb::test::RecordingAccessibility ax;
    ManualAccessibilityEnabler enabler;
};

const QStringList kElectronWrites{QStringLiteral("AXManualAccessibility=true"), QStringLiteral("AXEnhancedUserInterface=true")};
const QStringList kEnhancedWrite{QStringLiteral("AXEnhancedUserInterface=true")};

} // namespace

TEST_F(ManualAccessibilityEnablerTest, WakesElectronAndRewakesALostWake)
{
    SimApplication& app = electronApp();
    qb::base::Logger::debugEnabled = true;
    qb::base::Logger::setSinkForTesting(capture);
    g_lines.clear();

    wake(app);
    EXPECT_EQ(ax.writes, kElectronWrites);
    EXPECT_TRUE(app.manualAccessibility);
    const auto first = enabler.manualAccessibilityEnabledAt(app.pid());
    ASSERT_TRUE(first.has_value());

    // 0.4 s later: throttled, not even a read.
    ax.clear();
    loop.advance(0.4);
    wake(app);
    EXPECT_TRUE(ax.reads.isEmpty());

    // Still awake a second later: read, no write.
    loop.advance(0.6);
    wake(app);
    EXPECT_EQ(ax.reads, QStringList{QStringLiteral("AXEnhancedUserInterface")});
    EXPECT_TRUE(ax.writes.isEmpty());

    // The application lost its wake: written again, and the time moves on.
    app.enhancedUserInterface = false;
    loop.advance(1.0);
    wake(app);
    EXPECT_EQ(ax.writes, kElectronWrites);
    EXPECT_GT(*enabler.manualAccessibilityEnabledAt(app.pid()), *first);

    qb::base::Logger::setSinkForTesting(nullptr);
    qb::base::Logger::debugEnabled = false;
    ASSERT_EQ(g_lines.size(), 2);
    const QString pid = QString::number(app.pid());
    EXPECT_TRUE(g_lines[0].contains(QStringLiteral("Enabled enhanced accessibility for Electron app pid ") + pid));
    EXPECT_TRUE(g_lines[1].contains(QStringLiteral("RE-enabled (wake was lost) enhanced accessibility for Electron app pid ") + pid));
}

TEST_F(ManualAccessibilityEnablerTest, EligibilityDecidesWhatIsWritten)
{
    // Already awake: nothing written, no time recorded.
    SimApplication& awake = electronApp(QStringLiteral("com.example.Awake"));
    awake.enhancedUserInterface = true;
    wake(awake);
    EXPECT_TRUE(ax.writes.isEmpty());
    EXPECT_FALSE(enabler.manualAccessibilityEnabledAt(awake.pid()).has_value());

    // A Chromium browser (even one that ships the Electron framework): the enhanced switch only.
    SimApplication& chrome = electronApp(QStringLiteral("com.google.Chrome"));
    ax.clear();
    wake(chrome);
    EXPECT_EQ(ax.writes, kEnhancedWrite);
    EXPECT_TRUE(enabler.isChromiumFamily(chrome.pid()));
    EXPECT_FALSE(enabler.isElectronProcess(chrome.pid()));

    // A native application that needs the enhanced switch: written, but it is no Chromium process.
    SimApplication& pages = desk.addApplication(QStringLiteral("com.apple.iWork.Pages"), QStringLiteral("Pages"));
    ax.clear();
    wake(pages);
    EXPECT_EQ(ax.writes, kEnhancedWrite);
    EXPECT_FALSE(enabler.manualAccessibilityEnabledAt(pages.pid()).has_value());
    EXPECT_FALSE(enabler.isChromiumFamily(pages.pid()));

    // An ordinary application: after the first look, only the throttle and the cached answer.
    SimApplication& notes = desk.addApplication(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
    ax.clear();
    for (int i = 0; i < 3; ++i) {
        wake(notes);
        loop.advance(1.0);
    }
    EXPECT_TRUE(ax.reads.isEmpty());
    EXPECT_TRUE(ax.writes.isEmpty());
    // Decided once: shipping the framework later changes nothing for the running process.
    desk.shipElectronFramework(notes);
    wake(notes);
    EXPECT_TRUE(ax.writes.isEmpty());
}

TEST_F(ManualAccessibilityEnablerTest, UnreadableSwitchAndEndedProcesses)
{
    // The switch cannot be read (the application does not answer in time).
    SimApplication& slow = electronApp(QStringLiteral("com.example.Slow"));
    const auto element = ax.applicationElement(slow.pid());
    ax.setMessagingTimeout(element, 0.5);
    slow.readLatency = 1.0;
    enabler.wakeIfNeeded(element, slow.pid()); // never woken: the write is tried
    EXPECT_EQ(ax.writes, kElectronWrites);
    ax.clear();
    loop.advance(1.0);
    enabler.wakeIfNeeded(element, slow.pid()); // woken before: assumed still awake
    EXPECT_TRUE(ax.writes.isEmpty());

    // A process that has ended: nothing cached, so the next call looks again at once.
    SimApplication& gone = electronApp(QStringLiteral("com.example.Gone"));
    gone.running = false;
    ax.clear();
    wake(gone);
    EXPECT_TRUE(ax.reads.isEmpty());
    gone.running = true;
    wake(gone);
    EXPECT_EQ(ax.writes, kElectronWrites);
    EXPECT_FALSE(enabler.isElectronProcess(4242)); // no such process
}

TEST_F(ManualAccessibilityEnablerTest, TablesArePrunedOfEndedProcessesPastFifty)
{
    std::vector<SimApplication*> apps;
    for (int i = 0; i < 50; ++i)
        apps.push_back(&desk.addApplication(QStringLiteral("com.example.App%1").arg(i), QStringLiteral("App%1").arg(i)));
    for (SimApplication* app : apps)
        wake(*app); // all ineligible, all stamped now
    SimApplication& ended = *apps[0];
    SimApplication& alive = *apps[1];
    ended.running = false;
    wake(desk.addApplication(QStringLiteral("com.example.App50"), QStringLiteral("App50"))); // the 51st entry

    // The ended process lost its throttle stamp and its eligibility: back again (and now an
    // Electron application), it is looked at afresh within the same second...
    ended.running = true;
    desk.shipElectronFramework(ended);
    wake(ended);
    EXPECT_EQ(ax.writes, kElectronWrites);
    // ...while the live process keeps both.
    ax.clear();
    desk.shipElectronFramework(alive);
    wake(alive);
    loop.advance(1.0);
    wake(alive);
    EXPECT_TRUE(ax.writes.isEmpty());
}

// On Linux the bundle path is the executable: an Electron application is known by its app archive
// beside it; a program without one in the same kind of folder is not.
TEST_F(ManualAccessibilityEnablerTest, ALinuxElectronApplicationIsKnownByItsArchive)
{
    SimApplication& chat = desk.addApplication(QStringLiteral("chat"), QStringLiteral("Chat"), QStringLiteral("/opt/Chat/chat"));
    SimApplication& editor = desk.addApplication(QStringLiteral("editor"), QStringLiteral("Editor"), QStringLiteral("/opt/Editor/editor"));
    desk.addFile(QStringLiteral("/opt/Chat/resources/app.asar"));
    wake(chat);
    EXPECT_EQ(ax.writes, kElectronWrites);
    EXPECT_TRUE(enabler.isElectronProcess(chat.pid()));
    ax.clear();
    wake(editor);
    EXPECT_TRUE(ax.writes.isEmpty());
    EXPECT_FALSE(enabler.isChromiumFamily(editor.pid()));
}
