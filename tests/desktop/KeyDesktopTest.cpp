// Every key press on the private desktop is taken or passed exactly once: the key tap composed as
// the engine composes it (KeyTap over the X11 event taps, the desktop holding back the keys the
// tap hands it while a suggestion shows), keys pressed by another program through XTest, and the
// Qt field application counting the presses that reach it.
#include "AutoCompleteCore/engine/SuggestionController.h"
#include "AutoCompleteCore/input/KeyHandlers.h"
#include "AutoCompleteCore/input/KeyTap.h"
#include "AutoCompleteCore/input/TextModel.h"
#include "Platform/linux/X11EventTaps.h"
#include "Platform/linux/X11KeySynthesis.h"
#include "Platform/linux/X11Workspace.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace qb::core {
namespace {

using test::DesktopSession;
using test::FieldsApp;

const QString kField = QStringLiteral("single");
const QString kBundle = QStringLiteral("qb-qt-fields");

// What the tap hands to the main thread, counted.
class RecordingReceiver : public KeyTapReceiver {
public:
    std::atomic<int> acceptAll = 0, acceptWord = 0, dismiss = 0, returns = 0;
    int acts() const { return acceptAll + acceptWord + dismiss; }
    void handleZoomShortcut(std::int64_t) override {}
    void handleAcceptAll(std::int64_t, std::uint64_t, std::uint64_t) override { ++acceptAll; }
    void handleAcceptWord(std::int64_t, std::uint64_t, std::uint64_t) override { ++acceptWord; }
    void handleDismiss() override { ++dismiss; }
    void handleReturnWithOverlay(bool) override { ++returns; }
    void handleTypedKeystroke(const TypedKeystroke&) override {}
    void handleMouseDown() override {}
};

// Another program presses a key with modifier keys held.
void pressAsUser(const std::vector<KeySym>& modifiers, KeySym keysym)
{
    DesktopSession::shared().pressChordAsUser({modifiers.begin(), modifiers.end()}, keysym);
}

class KeyDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        taps = platform::X11EventTaps::open(s().loop(), ledger);
        ASSERT_TRUE(taps);
        ASSERT_TRUE(qt().setText(kField, QString()));
        ASSERT_TRUE(qt().focus(kField));
    }

    void TearDown() override
    {
        if (tap)
            tap->stop();
        tap.reset();
    }

    static DesktopSession& s() { return DesktopSession::shared(); }
    static FieldsApp& qt() { return s().qtApp(); }

    // The key tap on the key-monitor thread, or on the main run loop.
    void install(bool offMainTap)
    {
        KeyTapEnvironment env;
        env.taps = taps.get();
        env.loop = &s().loop();
        env.ghostVisible = [this] { return ghost.load(); };
        tap = KeyTap::create(gate, env, receiver, offMainTap);
        tap->installEventTap();
        ASSERT_TRUE(tap->hasEventTap());
        // The tap is attached once a key it sees is recorded.
        ASSERT_TRUE(s().waitFor([&] { return tap->eventTap()->isEnabled(); }));
    }

    // A suggestion shows: the gate knows its application and the desktop holds back its keys.
    // With `held` false the keys are not held yet (the moment before the grabs are in place).
    void show(bool held = true)
    {
        gate->update([](TapGate::State& st) {
            st.visibleSuggestionBundleID = kBundle;
            st.lastBundleID = kBundle;
        });
        ghost = true;
        if (held) {
            tap->refreshConsumableKeys();
            const auto wanted = keyrules::consumableChords(ShortcutKeys{}, kBundle);
            ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys() == wanted; }));
        } else {
            taps->setConsumableKeys({});
            ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().empty(); }));
        }
    }

    void hide()
    {
        gate->update([](TapGate::State& st) { st.visibleSuggestionBundleID.reset(); });
        ghost = false;
        tap->refreshConsumableKeys();
        ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().empty(); }));
    }

    int presses(KeySym keysym) { return qt().presses(keysym).value_or(-1); }

    // Presses a plain "a" and waits until the application and the tap both have it: every press
    // made before it has then reached wherever it goes.
    void settle()
    {
        const int before = presses(XK_a);
        const auto seq = gate->keystrokeSeq();
        pressAsUser({}, XK_a);
        ASSERT_TRUE(s().waitFor([&] { return presses(XK_a) == before + 1 && gate->keystrokeSeq() > seq; }));
        // The field shows the letter, as the engine's reader would report: without this the
        // letters read as typing that never reaches the field, and after a second of them the
        // tap lets every shortcut through (however slowly the machine runs this test).
        gate->noteFieldEcho(1, 0, s().loop().now());
    }

    // Shared by the taps and the key synthesis, as the program links them.
    std::shared_ptr<platform::X11SyntheticKeyLedger> ledger = std::make_shared<platform::X11SyntheticKeyLedger>();
    std::unique_ptr<platform::X11EventTaps> taps;
    std::shared_ptr<TapGate> gate = std::make_shared<TapGate>();
    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();
    std::shared_ptr<KeyTap> tap;
    std::atomic<bool> ghost = false;
};

struct Chord {
    const char* name;
    std::vector<KeySym> modifiers;
    KeySym key;
    std::atomic<int> RecordingReceiver::*action;
};

const Chord kChords[] = {
    {"Tab", {}, XK_Tab, &RecordingReceiver::acceptAll},
    {"Right", {}, XK_Right, &RecordingReceiver::acceptWord},
    {"Escape", {}, XK_Escape, &RecordingReceiver::dismiss},
    {"Alt+Return", {XK_Alt_L}, XK_Return, &RecordingReceiver::acceptAll},
    {"Alt+keypad Enter", {XK_Alt_L}, XK_KP_Enter, &RecordingReceiver::acceptAll},
};

TEST_F(KeyDesktop, EachAcceptAndDismissChordIsTakenOrPassedExactlyOnce)
{
    install(true);
    for (const Chord& c : kChords) {
        SCOPED_TRACE(c.name);
        // With a suggestion showing: taken once, acted on once, never seen by the application.
        show();
        int before = presses(c.key);
        int acted = (*receiver).*c.action;
        int acts = receiver->acts();
        pressAsUser(c.modifiers, c.key);
        EXPECT_TRUE(s().waitFor([&] { return (*receiver).*c.action == acted + 1; }));
        settle();
        EXPECT_EQ(presses(c.key), before) << "the application received a taken key";
        EXPECT_EQ(receiver->acts(), acts + 1);

        // Showing, but the desktop does not hold the key back yet: it reaches the application
        // once and nothing acts on it.
        show(false);
        before = presses(c.key);
        acts = receiver->acts();
        pressAsUser(c.modifiers, c.key);
        settle();
        EXPECT_EQ(presses(c.key), before + 1);
        EXPECT_EQ(receiver->acts(), acts) << "acted on a key the application also received";

        // Without a suggestion: the application gets it once, nothing is accepted.
        hide();
        before = presses(c.key);
        acts = receiver->acts();
        pressAsUser(c.modifiers, c.key);
        settle();
        EXPECT_EQ(presses(c.key), before + 1);
        EXPECT_EQ(receiver->acts(), acts);
    }
    EXPECT_EQ(tap->health().acceptPressesSwallowed, 2u) << "Tab and Right were taken as accept keys";
}

// A held press whose answer comes after the decision budget (the tap runs on a main thread that is
// busy) reaches the application once and is never accepted afterwards.
TEST_F(KeyDesktop, APressDecidedAfterTheBudgetReachesTheApplicationAndIsNotAccepted)
{
    install(false);
    show();
    const int before = presses(XK_Tab);
    const auto seq = gate->keystrokeSeq();
    pressAsUser({}, XK_Tab);
    // The main thread stays busy (it does not run the tap) until the desktop has given up waiting
    // and replayed the key to the application.
    QElapsedTimer busy;
    busy.start();
    while (presses(XK_Tab) != before + 1 && busy.elapsed() < 20000) {
    }
    ASSERT_EQ(presses(XK_Tab), before + 1) << "the held Tab was never replayed";
    // Now the tap answers, too late.
    ASSERT_TRUE(s().waitFor([&] { return gate->keystrokeSeq() > seq; })) << "the tap never saw the Tab";
    settle();
    EXPECT_EQ(receiver->acts(), 0) << "a replayed press was accepted";
    EXPECT_EQ(presses(XK_Tab), before + 1);
    EXPECT_EQ(tap->health().lastAcceptKeyPassThroughReason,
              QStringLiteral("the desktop delivered it before the tap could hold it back"));
}

// On its own thread the tap decides a held press however long the decision takes (here its gate
// is held for three times the 500 ms a main-loop tap gets): the press is taken and accepted once,
// never handed to the application because another thread was slow to be scheduled.
TEST_F(KeyDesktop, AHeldPressIsDecidedOnTheKeyMonitorHoweverLongTheDecisionTakes)
{
    install(true);
    show();
    const int before = presses(XK_Tab);
    std::atomic<bool> held = false;
    std::thread holder([&] {
        gate->update([&](TapGate::State&) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        });
    });
    while (!held) {
    }
    pressAsUser({}, XK_Tab);
    holder.join();
    EXPECT_TRUE(s().waitFor([&] { return receiver->acceptAll == 1; }));
    settle();
    EXPECT_EQ(presses(XK_Tab), before) << "the held Tab reached the application";
    EXPECT_EQ(receiver->acts(), 1);
}

// Another program (the user) presses Tab, which the taps hold grabbed while a suggestion shows,
// every 10 to 40 ms while the key synthesis posts 500 paste chords (Control+V) into the field, as
// the paste route does. After every chord no key is left down; every Tab is either taken by the
// tap or reaches the application as a plain Tab, none as Control+Tab; and the application received
// Control+V exactly as often as a chord reported success.
TEST_F(KeyDesktop, PasteChordsAmidTheUsersGrabbedKeysLeaveNoKeyDownAndChangeNoUserKey)
{
    install(true);
    show();
    auto keys = platform::X11KeySynthesis::open(ledger);
    ASSERT_TRUE(keys);
    const int tabsBefore = presses(XK_Tab);
    const int pastesBefore = qt().chordedPresses(XK_v).value_or(-1);
    ASSERT_EQ(qt().chordedPresses(XK_Tab), 0);

    std::atomic<bool> stop = false;
    std::atomic<int> userTabs = 0;
    const QByteArray displayName = s().display().toLatin1();
    std::thread user([&] {
        Display* d = XOpenDisplay(displayName.constData());
        if (!d)
            return;
        const KeyCode tab = XKeysymToKeycode(d, XK_Tab);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> gap(10, 40);
        while (!stop) {
            XTestFakeKeyEvent(d, tab, True, CurrentTime);
            XTestFakeKeyEvent(d, tab, False, CurrentTime);
            XSync(d, False);
            ++userTabs;
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
        }
        XCloseDisplay(d);
    });

    Display* witness = XOpenDisplay(displayName.constData());
    ASSERT_TRUE(witness);
    const KeyCode control = XKeysymToKeycode(witness, XK_Control_L), v = XKeysymToKeycode(witness, XK_v);
    const auto down = [&](KeyCode c) {
        char keymap[32];
        XQueryKeymap(witness, keymap);
        return (keymap[c / 8] & (1 << (c % 8))) != 0;
    };
    int posted = 0, leftDown = 0;
    for (int i = 0; i < 500; ++i) {
        // On the main thread a chord is refused while the taps decide on a Tab; the loop turns so
        // the tap's answers are handled.
        if (keys->postChord(qt().pid(), platform::keycode::v, platform::modifier::control))
            ++posted;
        if (down(control) || down(v))
            ++leftDown;
        s().waitFor([] { return false; }, 0.002);
    }
    stop = true;
    user.join();
    XCloseDisplay(witness);

    EXPECT_EQ(leftDown, 0) << "a key of the chord was still down after it";
    EXPECT_GT(posted, 0);
    settle();
    EXPECT_TRUE(s().waitFor([&] { return receiver->acceptAll + presses(XK_Tab) - tabsBefore == userTabs; }))
        << userTabs << " Tabs pressed; taken " << receiver->acceptAll << ", delivered " << presses(XK_Tab) - tabsBefore;
    EXPECT_EQ(qt().chordedPresses(XK_Tab), 0) << "a Tab of the user's reached the application inside a chord";
    EXPECT_EQ(qt().chordedPresses(XK_v).value_or(-1) - pastesBefore, posted);
    hide();
}

// The system hands a press back to the application while the taps still grab its key (a
// suggestion shows): it goes through their grab, which passes it on as the system's own. The chord
// is confirmed once it has; the application receives it once, nothing acts on it, no key stays down.
TEST_F(KeyDesktop, APressHandedBackThroughTheTapsGrabIsConfirmedAndReachesTheApplicationOnce)
{
    install(true);
    show();
    auto keys = platform::X11KeySynthesis::open(ledger);
    ASSERT_TRUE(keys);
    struct Press {
        const char* name;
        int keyCode;
        std::uint64_t flags;
        KeySym key;
    };
    for (const Press& p : {Press{"Tab", platform::keycode::tab, 0, XK_Tab},
                           Press{"Right", platform::keycode::rightArrow, 0, XK_Right},
                           Press{"Escape", platform::keycode::escape, 0, XK_Escape},
                           Press{"Alt+Return", platform::keycode::returnKey, platform::modifier::option, XK_Return}}) {
        SCOPED_TRACE(p.name);
        const int before = presses(p.key), acts = receiver->acts();
        EXPECT_TRUE(keys->postChord(qt().pid(), p.keyCode, p.flags)) << "a press that went through the grab was reported as failed";
        settle();
        EXPECT_EQ(presses(p.key), before + 1);
        EXPECT_EQ(receiver->acts(), acts) << "the system's own press was taken as the user's";
        EXPECT_TRUE(keys->keyboardFree()) << "a key of the chord was left down";
    }
    hide();
}

// The user holds a key the taps grab (the tap took its press for the suggestion): the keyboard is
// not free, and a chord (the paste) is refused whole, nothing sent, rather than land behind or
// inside the user's press. Once the key is up the chord goes out and lands.
TEST_F(KeyDesktop, AChordIsHeldBackWhileTheUsersGrabbedKeyIsDown)
{
    install(true);
    show();
    auto keys = platform::X11KeySynthesis::open(ledger);
    ASSERT_TRUE(keys);
    Display* user = XOpenDisplay(s().display().toLatin1().constData());
    ASSERT_TRUE(user);
    const KeyCode tab = XKeysymToKeycode(user, XK_Tab);
    const int acted = receiver->acceptAll;
    const int pastes = qt().chordedPresses(XK_v).value_or(-1);
    XTestFakeKeyEvent(user, tab, True, CurrentTime);
    XSync(user, False);
    EXPECT_TRUE(s().waitFor([&] { return receiver->acceptAll == acted + 1; }));
    EXPECT_FALSE(keys->keyboardFree());
    EXPECT_FALSE(keys->postChord(qt().pid(), platform::keycode::v, platform::modifier::control));
    XTestFakeKeyEvent(user, tab, False, CurrentTime);
    XSync(user, False);
    XCloseDisplay(user);
    EXPECT_TRUE(s().waitFor([&] { return keys->keyboardFree(); }));
    EXPECT_TRUE(keys->postChord(qt().pid(), platform::keycode::v, platform::modifier::control));
    settle();
    EXPECT_EQ(qt().chordedPresses(XK_v).value_or(-1) - pastes, 1) << "the refused chord went out after all, or the second never landed";
    hide();
}

// Shift or Control pressed alone is no keystroke: the tap does not count it.
TEST_F(KeyDesktop, AModifierAloneIsNoKeystroke)
{
    install(true);
    show();
    const auto seq = gate->keystrokeSeq();
    pressAsUser({}, XK_Shift_L);
    pressAsUser({}, XK_Control_L);
    settle();
    EXPECT_EQ(gate->keystrokeSeq(), seq + 1) << "only the settling \"a\" counts";
    hide();
}

// The engine's side of the key handlers, reduced to the ghost being shown or not.
class GhostHost : public KeyHandlerHost {
public:
    std::atomic<bool> ghost = false;
    std::function<void()> onHide;
    bool isTextAuthoritySurface() const override { return false; }
    bool hasActiveTextField() const override { return true; }
    OverlayStyle overlayStyle() const override { return OverlayStyle::inline_; }
    std::optional<QString> lastBundleID() const override { return kBundle; }
    std::optional<QString> lastAppName() const override { return kBundle; }
    std::optional<QString> visibleSuggestionBundleID() const override { return ghost ? std::optional(kBundle) : std::nullopt; }
    std::optional<LogicalFieldIdentity> visibleSuggestionFieldIdentity() const override { return std::nullopt; }
    QString lastObservedFieldTail() const override { return {}; }
    bool isGhostVisible() const override { return ghost; }
    std::optional<GhostWindowGeometry> visibleGhostWindow() const override { return std::nullopt; }
    void hideNow(HideReason) override
    {
        ghost = false;
        if (onHide)
            onHide();
    }
    void cancelPendingWork() override {}
    void schedulePostAcceptRetrigger(const QString&) override {}
    void cancelPostAcceptRetrigger() override {}
    bool cancelTypedInsertions() override { return false; }
    void recordLearningAccept(bool, const QString&, const std::optional<QString>&, const QString&) override {}
    void recordLearningDismiss(const QString&, const std::optional<QString>&) override {}
    void recordUsage(UsageEventKind, const QString&, const std::optional<QString>&, const std::optional<QString>&) override {}
};

// The user presses an accept chord twice while a suggestion shows; the first press's insertion is
// still on its way (its outcome comes when the test says) when the second is taken, so the second
// waits its turn. Meanwhile the suggestion goes, or the user types on and a new one shows (the
// desktop then still holds the key back). When the insertion ends, the second press finds nothing
// to accept: the application (a separate process counting the presses at its window) receives it
// exactly once, with its modifiers, and no key of it is left down; when the user typed a letter
// after it, it never reaches the application.
TEST_F(KeyDesktop, AQueuedAcceptPressWithNothingToAcceptReachesTheApplicationOnce)
{
    auto keys = platform::X11KeySynthesis::open(ledger);
    ASSERT_TRUE(keys);
    auto workspace = platform::X11Workspace::open(s().loop());
    ASSERT_TRUE(workspace);
    GhostHost host;
    SuggestionController suggestions(s().loop());
    TextModel textModel(s().loop());
    std::vector<SuggestionController::InsertDone> held;
    SuggestionController::Callbacks cb;
    cb.insertText = [&](const QString&, SuggestionController::InsertDone done) { held.push_back(std::move(done)); };
    cb.hideAllOverlays = [&](HideReason r) { host.hideNow(r); };
    cb.isAnyOverlayVisible = [&] { return host.ghost.load(); };
    suggestions.setCallbacks(cb);
    auto handlers = std::make_shared<KeyHandlers>(host, gate, suggestions, textModel, s().loop(), workspace.get(),
                                                  QSet<QString>{}, keys.get());
    KeyTapEnvironment env;
    env.taps = taps.get();
    env.loop = &s().loop();
    env.ghostVisible = [&] { return host.ghost.load(); };
    tap = KeyTap::create(gate, env, handlers, true);
    tap->installEventTap();
    ASSERT_TRUE(s().waitFor([&] { return tap->eventTap()->isEnabled(); }));

    Display* witness = XOpenDisplay(s().display().toLatin1().constData());
    ASSERT_TRUE(witness);
    const auto down = [&](KeySym sym) {
        char keymap[32];
        XQueryKeymap(witness, keymap);
        const KeyCode c = XKeysymToKeycode(witness, sym);
        return (keymap[c / 8] & (1 << (c % 8))) != 0;
    };
    struct Case {
        const char* name;
        std::vector<KeySym> modifiers;
        KeySym key;
        bool typedOn; // the user types a letter after the presses, and a new suggestion shows
    };
    for (const Case& c : {Case{"Tab", {}, XK_Tab, false}, Case{"Alt+Return", {XK_Alt_L}, XK_Return, false},
                          Case{"Tab, then a letter", {}, XK_Tab, true}}) {
        SCOPED_TRACE(c.name);
        held.clear();
        ContextRevision rev;
        rev.pid = qt().pid();
        suggestions.installSuggestion(QStringLiteral("world"), QString(), rev);
        show();
        host.ghost = true;
        const int before = presses(c.key), chordedBefore = qt().chordedPresses(c.key).value_or(-1);
        pressAsUser(c.modifiers, c.key);
        pressAsUser(c.modifiers, c.key);
        ASSERT_TRUE(s().waitFor([&] { return held.size() == 1; })) << "the first press started no insertion";
        ASSERT_TRUE(s().waitFor([&] { return handlers->queuedAcceptCount() == 1; })) << "the second press was not queued";
        if (c.typedOn) {
            // The letter is in the application as well as seen by the tap, so that the settle
            // below counts only its own letter.
            const auto seq = gate->keystrokeSeq();
            const int letters = presses(XK_a);
            pressAsUser({}, XK_a);
            ASSERT_TRUE(s().waitFor([&] { return gate->keystrokeSeq() > seq && presses(XK_a) == letters + 1; }));
            suggestions.installSuggestion(QStringLiteral("again"), QString(), rev);
        } else {
            // The suggestion goes; the desktop may still hold the key back when the press goes back.
            host.ghost = false;
            gate->update([](TapGate::State& st) { st.visibleSuggestionBundleID.reset(); });
            tap->refreshConsumableKeys();
        }
        // Decided within a second of its press: the insertion ends well inside that.
        ASSERT_EQ(presses(c.key), before) << "the application received a taken press, or one went back while the insertion was on its way";
        held.front()({true, true, 0.05});
        // A press the user typed past never reaches the application: it would land after the letter.
        const int expected = c.typedOn ? 0 : 1;
        EXPECT_TRUE(s().waitFor([&] { return presses(c.key) == before + expected && handlers->queuedAcceptCount() == 0; }))
            << "the second press was not decided";
        settle();
        s().waitFor([] { return false; }, 0.3);
        EXPECT_EQ(presses(c.key), before + expected) << "a press reached the application more than once, or late";
        EXPECT_EQ(qt().chordedPresses(c.key).value_or(-1) - chordedBefore, c.modifiers.empty() ? 0 : expected);
        EXPECT_FALSE(down(c.key));
        for (KeySym m : c.modifiers)
            EXPECT_FALSE(down(m));
        EXPECT_EQ(held.size(), 1u) << "the stale press accepted the new suggestion";
        hide();
        host.ghost = false;
        s().waitFor([] { return false; }, 1.0); // the accept's settle and leases run out
    }
    XCloseDisplay(witness);
}

} // namespace
} // namespace qb::core
