#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qb::platform;
using namespace qb::platform::sim;

namespace {

struct Recorded {
    QString name;
    AccessibilityElement element;
    double at;
};

class SimulatedDesktopTest : public ::testing::Test {
protected:
    SimulatedDesktopTest() : desk(loop)
    {
        app = &desk.addApplication(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
        window = &desk.addWindow(*app, QStringLiteral("Note"), QRectF(80, 160, 600, 400));
    }

    SimElement& addField(SimFieldSpec spec = {})
    {
        if (!spec.frame)
            spec.frame = QRectF(100, 200, 400, 100);
        spec.font.size = 10; // 6 pt per character, 14 pt per line
        SimElement& f = desk.addTextField(*window, spec);
        desk.activate(*app);
        desk.focus(f);
        loop.runUntilIdle();
        return f;
    }

    AccessibilityValue read(const SimElement& f, const char* attribute)
    {
        auto r = ax().attributeValue(desk.elementRef(f), QString::fromLatin1(attribute));
        EXPECT_TRUE(r.hasValue()) << attribute;
        return r ? *r : AccessibilityValue(QString());
    }

    AccessibilityResult<AccessibilityValue> param(const SimElement& f, const char* attribute, AccessibilityValue p)
    {
        return ax().parameterizedAttributeValue(desk.elementRef(f), QString::fromLatin1(attribute), p);
    }

    std::unique_ptr<AccessibilityObserver> observe(std::vector<Recorded>& out)
    {
        auto observer = ax().createObserver(app->pid(), [this, &out](const QString& n, const AccessibilityElement& e) {
            out.push_back({n, e, loop.now()});
        });
        EXPECT_TRUE(observer.hasValue());
        for (const char* n : {ax::focusedUIElementChanged, ax::valueChanged, ax::selectedTextChanged, ax::windowMoved,
                              ax::windowResized, ax::uiElementDestroyed})
            EXPECT_TRUE((*observer)->addNotification(ax().applicationElement(app->pid()), QString::fromLatin1(n)).hasValue());
        return std::move(*observer);
    }

    Accessibility& ax() { return desk.accessibility(); }

    qb::base::ManualMainLoop loop;
    SimulatedDesktop desk;
    SimApplication* app = nullptr;
    SimWindow* window = nullptr;
};

SimFieldSpec textSpec(const QString& text)
{
    SimFieldSpec spec;
    spec.text = text;
    return spec;
}

SimFieldSpec lineSpec(QRectF frame)
{
    SimFieldSpec spec;
    spec.role = QStringLiteral("AXTextField");
    spec.frame = frame;
    return spec;
}

int countOf(const std::vector<Recorded>& events, const char* name)
{
    return int(std::count_if(events.begin(), events.end(), [&](const Recorded& r) { return r.name == QLatin1String(name); }));
}

std::unique_ptr<EventTap> installTap(EventTaps& taps, EventTaps::TapCallback callback, bool listenOnly = false)
{
    auto tap = taps.createTap(EventTapOptions{keyDownEventMask, listenOnly, true}, std::move(callback));
    tap->attach(taps.mainRunLoop());
    tap->setEnabled(true);
    return tap;
}

} // namespace

TEST_F(SimulatedDesktopTest, TypingThroughTapsSynthesisAndLaggingNotifications)
{
    SimFieldSpec spec;
    spec.quirks.notificationLag = 0.3;
    SimElement& field = addField(spec);

    int keyDowns = 0;
    auto counter = installTap(desk.eventTaps(), [&](const InputEvent& e) {
        keyDowns += e.type == EventType::keyDown;
        return TapDisposition::pass;
    });
    std::vector<std::int64_t> tabTapSaw;
    auto tabEater = installTap(desk.eventTaps(), [&](const InputEvent& e) {
        tabTapSaw.push_back(e.sourceUserData);
        return e.keyCode == keycode::tab ? TapDisposition::consume : TapDisposition::pass;
    });

    // A key the desktop does not hold back reaches the field whatever the tap answers.
    desk.typeText(QStringLiteral("He"));
    desk.pressKey(keycode::tab);
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("He\t"));
    desk.setText(field, QStringLiteral("He"));
    desk.eventTaps().setConsumableKeys({{keycode::tab, 0}});
    keyDowns = 0;
    desk.typeText(QStringLiteral("llo"));
    desk.pressKey(keycode::tab);
    desk.pressKey(keycode::tab, modifier::shift); // not the held chord
    EXPECT_EQ(keyDowns, 4); // the Tab never got past the tap placed ahead of the counter
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("Hello\t"));
    desk.setText(field, QStringLiteral("Hello"));

    ASSERT_TRUE(desk.keySynthesis().postToPid(app->pid(), {keycode::a, true, 0, QStringLiteral(" world")}));
    ASSERT_TRUE(desk.keySynthesis().postToPid(app->pid(), {keycode::a, false, 0, QStringLiteral(" world")}));
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("Hello")) << "synthesised events arrive through the loop";

    std::vector<Recorded> events;
    auto observer = observe(events);
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("Hello world"));
    EXPECT_EQ(tabTapSaw.back(), synthesizedEventSourceTag);
    EXPECT_EQ(keyDowns, 10); // the synthesised text is typed key by key through the keymap

    EXPECT_EQ(read(field, "AXValue").toString(), QStringLiteral("Hello world"));
    EXPECT_EQ(read(field, "AXSelectedTextRange").toRange(), (TextRange{11, 0}));
    EXPECT_EQ(read(field, "AXNumberOfCharacters").toInteger(), 11);
    // "d" is the 11th character: 4 pt inset + 10 × 6 pt from the field's left edge.
    EXPECT_EQ(param(field, "AXBoundsForRange", TextRange{10, 1})->toRect(), QRectF(164, 203, 6, 14));
    EXPECT_EQ(desk.caretRect(field), QRectF(169, 203, 2, 14));

    // The value notifications of the synthesised keys come 0.3 s late, one a key.
    EXPECT_EQ(countOf(events, ax::valueChanged), 0);
    loop.advance(0.29);
    EXPECT_EQ(countOf(events, ax::valueChanged), 0);
    loop.advance(0.02);
    ASSERT_EQ(countOf(events, ax::valueChanged), 6);
    EXPECT_EQ(events.front().element, desk.elementRef(field));
}

TEST_F(SimulatedDesktopTest, KeysEditTheFocusedField)
{
    SimElement& area = addField();
    desk.typeText(QStringLiteral("ab\ncd"));
    desk.pressKey(keycode::leftArrow);
    desk.pressKey(keycode::deleteBackward);
    EXPECT_EQ(desk.fieldState(area).text, QStringLiteral("ab\nd"));
    EXPECT_EQ(desk.fieldState(area).selection, (TextRange{3, 0}));
    EXPECT_EQ(read(area, "AXInsertionPointLineNumber").toInteger(), 1);
    EXPECT_EQ(param(area, "AXRangeForLine", AccessibilityValue::integer(0))->toRange(), (TextRange{0, 3}));
    EXPECT_EQ(param(area, "AXRangeForLine", AccessibilityValue::integer(1))->toRange(), (TextRange{3, 1}));
    EXPECT_EQ(param(area, "AXBoundsForRange", TextRange{3, 1})->toRect(), QRectF(104, 217, 6, 14));

    // A single-line field ignores Return; Control+V pastes the pasteboard's text.
    SimFieldSpec line;
    line.role = QStringLiteral("AXTextField");
    line.frame = QRectF(100, 320, 300, 20);
    SimElement& single = addField(line);
    desk.copyToPasteboard(QStringLiteral("pasted"));
    desk.typeText(QStringLiteral("x\n"));
    desk.pressKey(keycode::v, modifier::control);
    EXPECT_EQ(desk.fieldState(single).text, QStringLiteral("xpasted"));
    // Emoji and decomposed accents count as one character of layout each.
    desk.typeText(QStringLiteral("😀e\u0301"));
    EXPECT_EQ(param(single, "AXBoundsForRange", TextRange{7, 2})->toRect(), QRectF(146, 323, 6, 14));
}

TEST_F(SimulatedDesktopTest, QuirksLagTimeoutAndWakeUp)
{
    SimFieldSpec lagging;
    lagging.text = QStringLiteral("ab");
    lagging.quirks.valueLag = 0.5;
    SimElement& field = addField(lagging);
    loop.advance(1);
    desk.typeText(QStringLiteral("c"));
    EXPECT_EQ(read(field, "AXValue").toString(), QStringLiteral("ab"));
    loop.advance(0.5);
    EXPECT_EQ(read(field, "AXValue").toString(), QStringLiteral("abc"));

    // A slow application blocks each read; past the messaging timeout the read fails.
    app->readLatency = 0.2;
    const double t0 = loop.now();
    auto ref = desk.elementRef(field);
    EXPECT_TRUE(ax().attributeValue(ref, QStringLiteral("AXRole")).hasValue());
    EXPECT_NEAR(loop.now() - t0, 0.2, 1e-9);
    app->readLatency = 2.0;
    ax().setMessagingTimeout(ref, 0.5);
    auto slow = ax().attributeValue(ref, QStringLiteral("AXRole"));
    ASSERT_FALSE(slow.hasValue());
    EXPECT_EQ(slow.error(), AccessibilityError::cannotComplete);
    EXPECT_NEAR(loop.now() - t0, 0.7, 1e-9);
    app->readLatency = 0;

    // Text that appears only once the application's manual-accessibility switch is on.
    SimFieldSpec sleepy;
    sleepy.text = QStringLiteral("hidden");
    sleepy.quirks.textNeedsManualAccessibility = true;
    sleepy.quirks.noBoundsForRange = true;
    SimElement& electron = addField(sleepy);
    auto value = ax().attributeValue(desk.elementRef(electron), QStringLiteral("AXValue"));
    ASSERT_FALSE(value.hasValue());
    EXPECT_EQ(value.error(), AccessibilityError::noValue);
    const auto appElement = ax().applicationElement(app->pid());
    EXPECT_TRUE(ax().isAttributeSettable(appElement, QStringLiteral("AXManualAccessibility")).valueOr(false));
    ASSERT_TRUE(ax().setAttributeValue(appElement, QStringLiteral("AXManualAccessibility"), true).hasValue());
    EXPECT_EQ(read(electron, "AXValue").toString(), QStringLiteral("hidden"));
    EXPECT_EQ(param(electron, "AXBoundsForRange", TextRange{0, 1}).error(),
              AccessibilityError::parameterizedAttributeUnsupported);

    SimFieldSpec broken;
    broken.quirks.failingAttributes = {QStringLiteral("AXSelectedTextRange")};
    SimElement& failing = addField(broken);
    EXPECT_EQ(ax().attributeValue(desk.elementRef(failing), QStringLiteral("AXSelectedTextRange")).error(),
              AccessibilityError::cannotComplete);
}

TEST_F(SimulatedDesktopTest, AttributeWritesEditAndNotify)
{
    SimElement& field = addField(textSpec(QStringLiteral("Hello")));
    std::vector<Recorded> events;
    auto observer = observe(events);
    const auto ref = desk.elementRef(field);

    ASSERT_TRUE(ax().setAttributeValue(ref, QStringLiteral("AXSelectedTextRange"), TextRange{0, 5}).hasValue());
    ASSERT_TRUE(ax().setAttributeValue(ref, QStringLiteral("AXSelectedText"), QStringLiteral("Goodbye")).hasValue());
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("Goodbye"));
    EXPECT_EQ(desk.fieldState(field).selection, (TextRange{7, 0}));
    ASSERT_TRUE(ax().setAttributeValue(ref, QStringLiteral("AXValue"), QStringLiteral("New")).hasValue());
    EXPECT_EQ(desk.fieldState(field).selection, (TextRange{3, 0}));
    EXPECT_EQ(ax().setAttributeValue(ref, QStringLiteral("AXRole"), QStringLiteral("x")).error(),
              AccessibilityError::attributeUnsupported);
    loop.runUntilIdle();
    EXPECT_EQ(countOf(events, ax::valueChanged), 2);
    EXPECT_EQ(countOf(events, ax::selectedTextChanged), 3);
}

TEST_F(SimulatedDesktopTest, TreeFocusWindowsAndElementLifetime)
{
    SimElement& first = addField();
    SimFieldSpec secure;
    secure.secure = true;
    secure.text = QStringLiteral("hunter2");
    SimElement& password = desk.addTextField(*window, secure);
    std::vector<Recorded> events;
    auto observer = observe(events);

    auto focused = ax().attributeValue(ax().systemWideElement(), QStringLiteral("AXFocusedUIElement"));
    ASSERT_TRUE(focused.hasValue());
    EXPECT_EQ(focused->toElement(), desk.elementRef(first));
    EXPECT_EQ(focused->toElement()->pid(), app->pid());

    desk.focus(password);
    EXPECT_EQ(read(password, "AXSubrole").toString(), QStringLiteral("AXSecureTextField"));
    EXPECT_EQ(ax().attributeValue(desk.elementRef(password), QStringLiteral("AXValue")).error(), AccessibilityError::noValue);

    // Parent chain: field → window → application.
    const auto windowRef = read(first, "AXParent").toElement();
    ASSERT_TRUE(windowRef);
    EXPECT_EQ(read(first, "AXWindow").toElement(), windowRef);
    EXPECT_EQ(ax().attributeValue(*windowRef, QStringLiteral("AXParent"))->toElement(), ax().applicationElement(app->pid()));

    desk.moveWindow(*window, window->frame.translated(10, 0));
    EXPECT_EQ(read(first, "AXPosition").toPoint(), QPointF(110, 200));

    const auto oldRef = desk.elementRef(first);
    desk.churnIdentity(first);
    EXPECT_EQ(ax().attributeValue(oldRef, QStringLiteral("AXRole")).error(), AccessibilityError::invalidElement);
    EXPECT_FALSE(oldRef == desk.elementRef(first));

    desk.removeElement(password);
    loop.runUntilIdle();
    EXPECT_EQ(countOf(events, ax::focusedUIElementChanged), 1);
    EXPECT_EQ(countOf(events, ax::windowMoved), 1);
    EXPECT_EQ(countOf(events, ax::windowResized), 0);
    EXPECT_EQ(countOf(events, ax::uiElementDestroyed), 1);
    EXPECT_EQ(ax().attributeValue(ax().systemWideElement(), QStringLiteral("AXFocusedUIElement")).error(),
              AccessibilityError::noValue);

    // A destroyed observer hears nothing more.
    observer.reset();
    desk.focus(first);
    loop.runUntilIdle();
    EXPECT_EQ(countOf(events, ax::focusedUIElementChanged), 1);

    desk.terminate(*app);
    EXPECT_EQ(ax().attributeValue(desk.elementRef(first), QStringLiteral("AXRole")).error(), AccessibilityError::invalidElement);
    EXPECT_FALSE(desk.workspace().runningApplication(app->pid()));
    EXPECT_FALSE(desk.keySynthesis().postToPid(app->pid(), {}));
}

TEST_F(SimulatedDesktopTest, TapPlacementThreadsAndDisabling)
{
    SimElement& field = addField();
    EventTaps& taps = desk.eventTaps();
    std::vector<EventType> seen;
    auto tap = taps.createTap({keyDownEventMask, false, true}, [&](const InputEvent& e) {
        seen.push_back(e.type);
        return TapDisposition::consume;
    });
    taps.setConsumableKeys({{keycode::a, 0}, {11, 0}, {8, 0}, {2, 0}, {14, 0}, {3, 0}}); // a to f
    auto thread = taps.createTapThread(QStringLiteral("ai.quillbolt.keymonitor"));
    tap->setEnabled(true);
    thread->perform([&] { tap->attach(*thread); });
    desk.typeText(QStringLiteral("a"));
    EXPECT_TRUE(seen.empty()) << "the block waits for the thread's run loop";
    thread->start();
    desk.typeText(QStringLiteral("b"));
    EXPECT_EQ(seen, std::vector<EventType>{EventType::keyDown});
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("a"));

    // A listen-only tap installed later sits ahead of the active one and sees the key first, but
    // cannot consume it.
    int listened = 0;
    auto listener = installTap(taps, [&](const InputEvent&) {
        ++listened;
        return TapDisposition::consume;
    }, true);
    desk.typeText(QStringLiteral("c"));
    EXPECT_EQ(listened, 1);
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("a"));

    desk.disableTap(*tap, EventType::tapDisabledByTimeout);
    EXPECT_EQ(seen.back(), EventType::tapDisabledByTimeout);
    EXPECT_FALSE(tap->isEnabled());
    desk.typeText(QStringLiteral("d"));
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("ad"));
    tap->setEnabled(true);
    desk.typeText(QStringLiteral("e"));
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("ad"));

    EXPECT_TRUE(thread->stop(1.0));
    desk.typeText(QStringLiteral("f"));
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("adf")) << "a stopped thread's taps see nothing";
    auto stuck = taps.createTapThread(QStringLiteral("t"));
    EXPECT_TRUE(stuck->stop(1.0)) << "never started";
    desk.setTapThreadStopTimesOut(true);
    stuck->start();
    EXPECT_FALSE(stuck->stop(1.0));
}

TEST_F(SimulatedDesktopTest, PointerTapsMonitorsAndClickFocus)
{
    SimElement& top = addField(lineSpec(QRectF(100, 200, 300, 20)));
    SimElement& bottom = addField(lineSpec(QRectF(100, 300, 300, 20)));
    int clicks = 0;
    auto pointer = desk.eventTaps().createTap({mouseDownEventMask, true, true}, [&](const InputEvent& e) {
        clicks += e.type == EventType::leftMouseDown;
        return TapDisposition::pass;
    });
    pointer->attach(desk.eventTaps().mainRunLoop());
    pointer->setEnabled(true);
    std::vector<QPointF> monitored;
    auto monitor = desk.eventTaps().addGlobalMouseDownMonitor(mouseDownEventMask, [&](const InputEvent& e) {
        monitored.push_back(e.location);
    });

    desk.click(QPointF(150, 205));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(monitored.empty()) << "monitors hear it on the main loop";
    loop.runUntilIdle();
    EXPECT_EQ(monitored, std::vector<QPointF>{QPointF(150, 205)});
    desk.typeText(QStringLiteral("x"));
    EXPECT_EQ(desk.fieldState(top).text, QStringLiteral("x"));
    EXPECT_EQ(desk.fieldState(bottom).text, QString());

    monitor.cancel();
    desk.click(QPointF(150, 305));
    loop.runUntilIdle();
    EXPECT_EQ(monitored.size(), 1u);
    EXPECT_EQ(clicks, 2);
}

TEST_F(SimulatedDesktopTest, WorkspaceWindowsPasteboardAndTrust)
{
    auto& other = desk.addApplication(QStringLiteral("com.example.Mail"), QStringLiteral("Mail"));
    auto& mailWindow = desk.addWindow(other, QStringLiteral("Inbox"), QRectF(0, 30, 800, 600));
    mailWindow.alpha = std::nullopt;
    std::vector<int> activated;
    auto sub = desk.workspace().observeActivation([&](const RunningApplication& a) { activated.push_back(a.pid); });
    desk.activate(*app);
    desk.activate(other);
    loop.runUntilIdle();
    EXPECT_EQ(activated, (std::vector<int>{app->pid(), other.pid()}));
    EXPECT_EQ(desk.workspace().frontmostApplication()->bundleIdentifier, QStringLiteral("com.example.Mail"));

    const auto windows = desk.workspace().onScreenWindows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].windowNumber, mailWindow.number);
    EXPECT_FALSE(windows[0].alpha);
    EXPECT_EQ(windows[1].bounds, window->frame);
    const auto above = desk.workspace().onScreenWindows(window->number);
    ASSERT_EQ(above.size(), 1u);
    EXPECT_EQ(above[0].ownerPid, other.pid());

    Pasteboard& pb = desk.pasteboard();
    desk.copyToPasteboard(QStringLiteral("user text"));
    const qint64 before = pb.changeCount();
    const qint64 cleared = pb.clearContents();
    EXPECT_EQ(cleared, before + 1);
    PasteboardItem own = PasteboardItem::fromString(QStringLiteral("mine"));
    own.set(QString::fromLatin1(pasteboardType::ownPaste), {});
    ASSERT_TRUE(pb.writeItems({own}));
    EXPECT_EQ(pb.changeCount(), cleared);
    EXPECT_EQ(pb.items().at(0).types(), (QStringList{QStringLiteral("public.utf8-plain-text"), QStringLiteral("ai.quillbolt.ownPaste")}));
    EXPECT_EQ(pb.string(), QStringLiteral("mine"));
    desk.setPasteboardWritesFail(true);
    EXPECT_FALSE(pb.writeItems({own}));

    desk.setTrusted(false);
    EXPECT_FALSE(desk.accessibility().isProcessTrusted(false));
    EXPECT_FALSE(desk.accessibility().isProcessTrusted(true));
    EXPECT_EQ(desk.trustPromptCount(), 1);
    EXPECT_EQ(desk.eventTaps().createTap({}, [](const InputEvent&) { return TapDisposition::pass; }), nullptr);
    EXPECT_EQ(ax().attributeValue(ax().applicationElement(app->pid()), QStringLiteral("AXRole")).error(),
              AccessibilityError::apiDisabled);
}

TEST(SimulatedDesktopScenario, OpenFieldAndPastedChordFromAnotherProcess)
{
    qb::base::ManualMainLoop loop;
    SimulatedDesktop desk(loop);
    SimElement& field = desk.openField(QStringLiteral("com.example.Chat"), QStringLiteral("Chat"));
    desk.typeText(QStringLiteral("Hi "));
    desk.copyToPasteboard(QStringLiteral("there"));
    const int pid = desk.applicationOf(field).pid();
    KeySynthesis& keys = desk.keySynthesis();
    const auto chord = [&](int modifierKey, std::uint64_t flags) {
        for (const SynthesizedKeyEvent& e : {SynthesizedKeyEvent{modifierKey, true, flags, {}},
                                             SynthesizedKeyEvent{keycode::v, true, flags, {}},
                                             SynthesizedKeyEvent{keycode::v, false, flags, {}},
                                             SynthesizedKeyEvent{modifierKey, false, 0, {}}})
            ASSERT_TRUE(keys.postToPid(pid, e));
        loop.runUntilIdle();
    };
    // Another platform's chord pastes nothing here; X11's Control+V does.
    chord(keycode::command, modifier::command);
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("Hi "));
    chord(59, modifier::control);
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("Hi there"));
    EXPECT_EQ(desk.deliveredKeyEvents().size(), 14u); // 3 typed presses (down+up) and the two chords
    EXPECT_EQ(desk.deliveredKeyEvents().back().sourceUserData, synthesizedEventSourceTag);
    // An application that pastes with Control+Shift+V (a terminal) takes only that.
    desk.applicationOf(field).pasteChordFlags = modifier::control | modifier::shift;
    chord(59, modifier::control);
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("Hi there"));
    chord(59, modifier::control | modifier::shift);
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("Hi therethere"));
}

// Synthesised text goes through the keymap: characters it lacks take spare keycodes, more of them
// than there are spares in one string, typed from another thread as the typing queue does.
TEST(SimulatedDesktopScenario, TextOffTheKeymapArrivesExactlyThroughFewSpares)
{
    qb::base::ManualMainLoop loop;
    SimulatedDesktop desk(loop);
    SimElement& field = desk.openField(QStringLiteral("com.example.Chat"), QStringLiteral("Chat"));
    desk.setSpareKeycodeCount(2);
    QString text = QStringLiteral("ok ");
    for (char16_t c = 0x03B1; c < 0x03B1 + 20; ++c)
        text += QChar(c);
    text += QStringLiteral(" \U0001F600 caf\u00e9");
    const int pid = desk.applicationOf(field).pid();
    std::atomic<bool> posted = false;
    std::thread typing([&] {
        SynthesizedKeyEvent e;
        e.unicodeString = text;
        posted = desk.keySynthesis().postToPid(pid, e);
    });
    EXPECT_TRUE(loop.runUntil([&] { return desk.fieldState(field).text == text; }, 10));
    typing.join();
    EXPECT_TRUE(posted);
    EXPECT_EQ(desk.fieldState(field).text, text);
}
