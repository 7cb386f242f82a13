// Accepted text inserted into the Qt and GTK field applications of the private desktop by the
// production inserter over the real backend (AT-SPI2 setters, the X11 clipboard with its paste
// chord, XTest typing through the keymap's spare keycodes), and read back over AT-SPI2.
#include <gtest/gtest.h>

#include "tools/desktopsession/DesktopSession.h"
#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "Base/runtime/Clock.h"
#include "Platform/EventTap.h"
#include "Platform/linux/X11EventTaps.h"
#include "Platform/linux/X11KeySynthesis.h"
#include "Platform/linux/X11Pasteboard.h"

#include <QElapsedTimer>
#include <QUrl>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>

using namespace qb::platform;
using qb::core::InsertionOutcome;
using qb::core::TextInserter;
using qb::core::TypedInsertion;
using qb::test::DesktopSession;
using qb::test::FieldsApp;

namespace {

// Sixty characters, none of them on a US keymap, all different: more than the spare keycodes
// hold at once, so typing them remaps the spares chunk after chunk.
QString offKeymapRun()
{
    QString s;
    for (char16_t c = 0x0430; c <= 0x044F; ++c) // Cyrillic а..я
        s += QChar(c);
    for (char16_t c = 0x03B1; c <= 0x03C9; ++c) // Greek α..ω
        s += QChar(c);
    s += QStringLiteral("\u6F22\u5B57\u304B");
    return s;
}

// The key presses the X server processes, in its order, as a client of its own sees them
// (XInput 2 raw events on the root window, which a grab does not withhold): a witness of the order
// of the keys the typing posts and the user's, independent of the code under test. One thread at a
// time reads it.
class RawKeyPresses {
public:
    RawKeyPresses()
    {
        m_display = XOpenDisplay(nullptr);
        int event = 0, error = 0;
        if (!m_display || !XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error))
            return;
        int major = 2, minor = 2;
        if (XIQueryVersion(m_display, &major, &minor) != Success)
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        XSync(m_display, False);
        m_ok = true;
    }
    ~RawKeyPresses()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    RawKeyPresses(const RawKeyPresses&) = delete;
    RawKeyPresses& operator=(const RawKeyPresses&) = delete;

    bool ok() const { return m_ok; }
    // The keycodes pressed so far, after waiting up to `ms` for the next one when none is queued.
    const std::vector<int>& read(int ms = 0)
    {
        if (!m_ok)
            return m_codes;
        if (!XPending(m_display) && ms > 0) {
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, ms);
        }
        while (XPending(m_display)) {
            XEvent e;
            XNextEvent(m_display, &e);
            XGenericEventCookie* cookie = &e.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(m_display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress)
                m_codes.push_back(static_cast<const XIRawEvent*>(cookie->data)->detail);
            XFreeEventData(m_display, cookie);
        }
        return m_codes;
    }

private:
    Display* m_display = nullptr;
    int m_opcode = 0;
    bool m_ok = false;
    std::vector<int> m_codes;
};

// How long an application on a busy machine may take to come to the front or to take a run of
// typed keys.
constexpr double kSlowApplication = 120;

// Bundle identifiers whose insertion profiles choose each route.
struct Route {
    const char* name;
    const char* bundleID;
};
constexpr Route kSetter{"setter", "org.example.Fields"};
constexpr Route kPaste{"paste", "com.github.electron.demo"};
constexpr Route kTyped{"typed", "com.tinyspeck.slackmacgap"};

class InsertionDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ledger = std::make_shared<X11SyntheticKeyLedger>();
        keys = X11KeySynthesis::open(ledger);
        ASSERT_TRUE(keys);
        pasteboard = X11Pasteboard::open();
        ASSERT_TRUE(pasteboard);
        typed = std::make_unique<TypedInsertion>(*keys, qb::base::Clock::system(), TypedInsertion::Settings{});
        // As the program composes it: real settle, real read-back wait.
        inserter = std::make_unique<TextInserter>(s().accessibility(), *pasteboard, *keys, *typed, s().loop());
    }
    void TearDown() override
    {
        inserter.reset();
        if (typed)
            typed->drain();
    }
    static DesktopSession& s() { return DesktopSession::shared(); }
    static QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

    // Focuses the application's single-line field holding `text` and returns that field once keys
    // go to its application; nothing when that never came to pass.
    std::optional<AccessibilityElement> prepare(FieldsApp& app, const QString& text)
    {
        const QString single = QStringLiteral("single");
        Accessibility& ax = s().accessibility();
        const auto focusedField = [&]() -> std::optional<AccessibilityElement> {
            const auto f = ax.attributeValue(ax.applicationElement(app.pid()), QStringLiteral("AXFocusedUIElement"));
            const auto element = f ? f->toElement() : std::nullopt;
            if (!element)
                return std::nullopt;
            const auto role = ax.attributeValue(*element, QStringLiteral("AXRole"));
            const auto value = ax.attributeValue(*element, QStringLiteral("AXValue"));
            if (!role || role->toString() != QLatin1String("AXTextField") || !value || value->toString() != text)
                return std::nullopt;
            return element;
        };
        // Keys go only to the process whose window the window manager has made active.
        const auto keysGoToIt = [&] {
            SynthesizedKeyEvent probe; // a modifier alone types nothing
            probe.keyCode = keycode::shift;
            return keys->postToPid(app.pid(), probe) && (probe.keyDown = false, keys->postToPid(app.pid(), probe));
        };
        // A busy window manager activates the window late, and may drop a request it took while
        // another window was still coming up: the window is asked for again every few seconds
        // until it is in front with the field holding the text.
        std::optional<AccessibilityElement> field;
        QElapsedTimer sinceAsked;
        const bool ready = s().waitFor([&] {
            if (!sinceAsked.isValid() || sinceAsked.elapsed() > 5000) {
                sinceAsked.start();
                // Focus first: a GTK entry selects all its text when it takes focus. The caret goes to the end.
                if (!app.focus(single) || !app.setText(single, text) || !app.setCursor(single, int(text.size())))
                    return false;
            }
            field = focusedField();
            return field && keysGoToIt();
        }, kSlowApplication);
        return ready ? field : std::nullopt;
    }

    qb::core::InsertionProgress start(FieldsApp& app, const AccessibilityElement& field, const Route& route, const QString& text,
                                      TextInserter::Completion done)
    {
        return inserter->insertText(text, field, app.pid(), QString::fromLatin1(route.bundleID), QStringLiteral("Fields"),
                                    QStringLiteral("AXTextField"), std::nullopt, {}, std::move(done));
    }
    // Starts the insertion and runs the loop until its outcome comes.
    InsertionOutcome insert(FieldsApp& app, const AccessibilityElement& field, const Route& route, const QString& text)
    {
        auto outcome = std::make_shared<std::optional<InsertionOutcome>>();
        start(app, field, route, text, [outcome](const InsertionOutcome& o) { *outcome = o; });
        EXPECT_TRUE(s().waitFor([&] { return outcome->has_value(); }, kSlowApplication));
        return outcome->value_or(InsertionOutcome{});
    }

    std::shared_ptr<X11SyntheticKeyLedger> ledger;
    std::unique_ptr<X11KeySynthesis> keys;
    std::unique_ptr<X11Pasteboard> pasteboard;
    std::unique_ptr<TypedInsertion> typed;
    std::unique_ptr<TextInserter> inserter;
};

// Every payload through every route into both toolkits: the field holds exactly the text before
// plus the payload, the outcome says so, and the user's clipboard is the same afterwards.
TEST_F(InsertionDesktop, EveryRouteLandsEveryScriptExactlyOnceInQtAndGtkFields)
{
    const QString payloads[] = {
        QStringLiteral("plain ASCII, ok."),
        QStringLiteral("it\u2019s"),
        QStringLiteral("caf\u00e9"),
        QStringLiteral("\u2014"),
        QStringLiteral("\u201cquote\u201d"),
        QStringLiteral("\U0001F600 ok"),
        QStringLiteral("\u043f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"),
        QStringLiteral("\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"),
        QStringLiteral("\u6f22\u5b57\u304b\u306a"),
        offKeymapRun(),
    };
    const QString before = QStringLiteral("Start ");
    const QString userClip = QStringLiteral("the user's own clipboard \u2713");
    FieldsApp& qt = s().qtApp();
    ASSERT_EQ(qt.command(QStringLiteral("copy ") + encoded(userClip)), QStringLiteral("ok"));
    auto clipboardIsTheUsers = [&] {
        return qt.command(QStringLiteral("paste")) == QStringLiteral("text ") + encoded(userClip);
    };
    for (FieldsApp* app : {&s().qtApp(), &s().gtkApp()}) {
        for (const Route& route : {kSetter, kPaste, kTyped}) {
            for (const QString& payload : payloads) {
                SCOPED_TRACE(std::string(app == &qt ? "qt " : "gtk ") + route.name + " " + payload.toStdString());
                const auto field = prepare(*app, before);
                ASSERT_TRUE(field) << "the field never came to the front";
                const InsertionOutcome outcome = insert(*app, *field, route, payload);
                EXPECT_TRUE(outcome.success);
                EXPECT_EQ(outcome.async, route.bundleID != kSetter.bundleID);
                const QString want = before + payload;
                EXPECT_EQ(app->text(QStringLiteral("single")), want);
                // The clipboard comes back once the restore has run.
                EXPECT_TRUE(s().waitFor([&] { return !inserter->hasPendingRestore() && clipboardIsTheUsers(); }, kSlowApplication));
            }
        }
    }
}

// Sixty characters off the keymap, more than the spares hold at once, typed into a Qt field that
// stalls at the first key, as a busy application does: a spare is mapped again only once the
// application has read the presses on it, however late that is, and the outcome waits for the
// typing, which takes longer than estimated.
TEST_F(InsertionDesktop, TypedRunBeyondTheSpareKeycodesLandsExactlyInAStalledApplication)
{
    FieldsApp& qt = s().qtApp();
    const auto field = prepare(qt, QStringLiteral("Start "));
    ASSERT_TRUE(field);
    ASSERT_EQ(qt.command(QStringLiteral("stall-next-press 1500")), QStringLiteral("ok"));
    const InsertionOutcome outcome = insert(qt, *field, kTyped, offKeymapRun());
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(qt.text(QStringLiteral("single")), QStringLiteral("Start ") + offKeymapRun());
}

// A paste the application does not take is reported as a failure, and the clipboard still comes
// back: here the field is read-only for the moment, as when an application ignores the chord.
TEST_F(InsertionDesktop, APasteThatDoesNotLandIsNoSuccess)
{
    FieldsApp& qt = s().qtApp();
    const auto field = prepare(qt, QStringLiteral("Start "));
    ASSERT_TRUE(field);
    // The keys reach the application, but the chord arrives with a modifier held that turns
    // Control+V into something else.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const KeyCode super = XKeysymToKeycode(d, XK_Super_L);
    XTestFakeKeyEvent(d, super, True, CurrentTime);
    XSync(d, False);
    const InsertionOutcome outcome = insert(qt, *field, kPaste, QStringLiteral("never"));
    XTestFakeKeyEvent(d, super, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(qt.text(QStringLiteral("single")), QStringLiteral("Start "));
    EXPECT_TRUE(s().waitFor([&] { return !inserter->hasPendingRestore(); }, 5));
}

// The accept key grabbed by the key taps, held for a while before its release: the typed text
// reaches the application, not the grab, however long the key is held.
TEST_F(InsertionDesktop, TypedAcceptLandsWhateverHowLongTheAcceptKeyIsHeld)
{
    auto taps = X11EventTaps::open(s().loop(), ledger);
    ASSERT_TRUE(taps);
    auto thread = taps->createTapThread(QStringLiteral("ai.quillbolt.keymonitor"));
    thread->start();
    FieldsApp& gtk = s().gtkApp();
    const QString suggestion = QStringLiteral(" caf\u00e9 \u2014 \u043c\u0438\u0440 ok");
    std::optional<AccessibilityElement> field;
    std::optional<InsertionOutcome> outcome;
    // The tap takes Tab and accepts on the main thread, as the engine's key tap does.
    auto gate = taps->createTap(EventTapOptions{}, [&](const InputEvent& e) {
        if (e.type != EventType::keyDown || e.keyCode != keycode::tab || e.sourceUserData == synthesizedEventSourceTag)
            return TapDisposition::pass;
        s().loop().post([&] { (void)start(gtk, *field, kTyped, suggestion, [&](const InsertionOutcome& o) { outcome = o; }); });
        return TapDisposition::consume;
    });
    gate->attach(*thread);
    gate->setEnabled(true);
    for (int heldMs : {10, 150, 300}) {
        SCOPED_TRACE(heldMs);
        const QString before = QStringLiteral("Held %1").arg(heldMs);
        field = prepare(gtk, before);
        ASSERT_TRUE(field);
        outcome.reset();
        taps->setConsumableKeys({KeyChord{keycode::tab, 0}});
        ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().size() == 1; }));
        // The user's hand, on a thread of its own so the program's main thread runs meanwhile.
        std::thread hand([heldMs] {
            Display* d = XOpenDisplay(nullptr);
            if (!d)
                return;
            const KeyCode tab = XKeysymToKeycode(d, XK_Tab);
            XTestFakeKeyEvent(d, tab, True, CurrentTime);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
            XTestFakeKeyEvent(d, tab, False, CurrentTime);
            XSync(d, False);
            XCloseDisplay(d);
        });
        EXPECT_TRUE(s().waitFor([&] { return outcome.has_value(); }, 10));
        hand.join();
        taps->setConsumableKeys({});
        ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().empty(); }));
        EXPECT_TRUE(outcome && outcome->success);
        EXPECT_EQ(gtk.text(QStringLiteral("single")), before + suggestion);
    }
    thread->stop(1.0);
}

// A long typed run into a field that stalls, during which the user presses a key the taps hold
// grabbed (they take it, as they take the accept and dismiss keys) and types a letter before the
// taps have decided: the letter reaches the field exactly once, inside the run (the X server took
// keys of the run before the user's and after them, and the field shows part of the run before the
// letter and the rest after it), none of the typed text falls into the grab, the outcome says what
// really landed, and the program's main loop keeps turning.
TEST_F(InsertionDesktop, KeyTypedIntoTheGrabDuringALongTypedRunIsNeitherLostNorDoubled)
{
    auto taps = X11EventTaps::open(s().loop(), ledger);
    ASSERT_TRUE(taps);
    auto thread = taps->createTapThread(QStringLiteral("ai.quillbolt.keymonitor"));
    thread->start();
    auto gate = taps->createTap(EventTapOptions{}, [](const InputEvent& e) {
        if (e.type != EventType::keyDown || e.keyCode != keycode::escape)
            return TapDisposition::pass;
        // Deciding takes a moment: the keyboard stays frozen meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return TapDisposition::consume;
    });
    gate->attach(*thread);
    gate->setEnabled(true);
    taps->setConsumableKeys({KeyChord{keycode::escape, 0}});
    ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().size() == 1; }));

    FieldsApp& qt = s().qtApp();
    const QString before = QStringLiteral("Start ");
    const auto field = prepare(qt, before);
    ASSERT_TRUE(field);
    ASSERT_EQ(qt.command(QStringLiteral("stall-next-press 800")), QStringLiteral("ok"));
    const QString suggestion = QStringLiteral(" and then ") + offKeymapRun() + QStringLiteral(" done");

    auto outcome = std::make_shared<std::optional<InsertionOutcome>>();
    using SteadyClock = std::chrono::steady_clock;
    int ticksWhileTyping = 0;
    SteadyClock::duration longestGap{};
    auto last = SteadyClock::now();
    // Whether the run was still typing, nothing told of its end, when the user's key had reached
    // the X server: seen at the first tick after the hand's press.
    std::atomic<bool> pressed = false;
    std::optional<bool> runOnAfterThePress;
    auto ticker = s().loop().every(0.01, [&] {
        const auto now = SteadyClock::now();
        if (typed->inFlight() > 0) {
            longestGap = std::max(longestGap, now - last);
            ++ticksWhileTyping;
        }
        if (pressed && !runOnAfterThePress)
            runOnAfterThePress = typed->inFlight() > 0 && !outcome->has_value();
        last = now;
    });
    RawKeyPresses server;
    ASSERT_TRUE(server.ok()) << "no XInput 2 raw key events";
    Display* handDisplay = XOpenDisplay(nullptr);
    ASSERT_TRUE(handDisplay);
    const KeyCode escape = XKeysymToKeycode(handDisplay, XK_Escape);
    const KeyCode z = XKeysymToKeycode(handDisplay, XK_z);
    start(qt, *field, kTyped, suggestion, [outcome](const InsertionOutcome& o) { *outcome = o; });
    ASSERT_GT(typed->inFlight(), 0);
    // The user's hand, once the server has taken the run's first key: the application stalls on
    // that key, and the run waits for it before it types on.
    std::thread hand([&, d = handDisplay] {
        const auto until = SteadyClock::now() + std::chrono::seconds(10);
        while (server.read(50).empty() && SteadyClock::now() < until) {
        }
        if (server.read().empty()) {
            XCloseDisplay(d);
            return;
        }
        XTestFakeKeyEvent(d, escape, True, CurrentTime);
        XSync(d, False);
        XTestFakeKeyEvent(d, z, True, CurrentTime);
        XTestFakeKeyEvent(d, z, False, CurrentTime);
        XTestFakeKeyEvent(d, escape, False, CurrentTime);
        XSync(d, False);
        XCloseDisplay(d);
        pressed = true;
    });
    EXPECT_TRUE(s().waitFor([&] { return outcome->has_value(); }, 30));
    hand.join();
    ASSERT_TRUE(pressed) << "the server never took a key of the run";
    ASSERT_TRUE(s().waitFor([&] { return runOnAfterThePress.has_value(); }, 5));
    EXPECT_TRUE(*runOnAfterThePress) << "the key came after the typed run had ended";
    // The server's order: keys of the run before the user's Escape and after it.
    const std::vector<int> order = server.read(100);
    const auto userKey = [&](int code) { return code == escape || code == z; };
    const auto escapeAt = std::find(order.begin(), order.end(), int(escape));
    ASSERT_NE(escapeAt, order.end()) << "the server never took the user's Escape";
    EXPECT_TRUE(std::any_of(order.begin(), escapeAt, [&](int c) { return !userKey(c); })) << "no key of the run before the user's";
    EXPECT_TRUE(std::any_of(escapeAt, order.end(), [&](int c) { return !userKey(c); })) << "no key of the run after the user's";
    EXPECT_TRUE(s().waitFor([&] { return qt.text(QStringLiteral("single")).value_or(QString()).count(QLatin1Char('z')) >= 1; }, 5));
    ticker.cancel();
    taps->setConsumableKeys({});
    thread->stop(1.0);

    const QString landed = qt.text(QStringLiteral("single")).value_or(QString());
    EXPECT_EQ(landed.count(QLatin1Char('z')), 1) << landed.toStdString();
    QString withoutTheKey = landed;
    withoutTheKey.remove(QLatin1Char('z'));
    EXPECT_EQ(withoutTheKey, before + suggestion);
    // The field, read by the application itself: part of the run before the letter, the rest after.
    const qsizetype letterAt = landed.indexOf(QLatin1Char('z'));
    EXPECT_GT(letterAt, before.size()) << "the letter came before the run: " << landed.toStdString();
    EXPECT_LT(letterAt, before.size() + suggestion.size()) << "the letter came after the run: " << landed.toStdString();
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(outcome->value().success, landed == before + suggestion);
    EXPECT_GT(ticksWhileTyping, 0);
    // The application's stall and the taps' decision held the run, not the program's main loop.
    EXPECT_LT(longestGap, std::chrono::milliseconds(800))
        << std::chrono::duration<double, std::milli>(longestGap).count() << " ms";
}

} // namespace
