#include "AutoCompleteCore/input/KeyTap.h"
#include "AutoCompleteCore/input/TapGate.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

TEST(TapGate, ClassifiesByKeyCodeThenFlagsThenText)
{
    struct Case {
        std::int64_t keyCode;
        std::uint64_t flags;
        bool printable;
        KeyClass expected;
    };
    const Case cases[] = {
        {0, 0, true, KeyClass::characterKey},      {0, 0x100000, false, KeyClass::commandChord},
        {105, 0, false, KeyClass::otherKey},       {36, 0x100000, false, KeyClass::returnKey},
        {96, 0x100000, false, KeyClass::functionKey}, {124, 0, false, KeyClass::arrow},
        {119, 0, false, KeyClass::navigation},     {117, 0, false, KeyClass::forwardDelete},
        {49, 0, true, KeyClass::space},            {76, 0, false, KeyClass::keypadEnter},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyKey(c.keyCode, c.flags, c.printable), c.expected) << c.keyCode;
}

TEST(TapGate, FreshGateDefaults)
{
    TapGate gate;
    const TapDecisionSnapshot s = gate.decisionSnapshot();
    EXPECT_EQ(s.keys.acceptAllKeyCode, 48);
    EXPECT_EQ(s.keys.acceptWordKeyCode, 124);
    EXPECT_EQ(s.keys.dismissKeyCode, 53);
    EXPECT_EQ(gate.read([](const TapGate::State& st) { return st.accept.lastAcceptKeyCode; }), -1);
    EXPECT_FALSE(KeyTapHealth::from(gate.healthCounters(), false, false, true, 10).lastKeystrokeName);
}

TEST(TapGate, RecentPrintableRingHoldsThirtyTwo)
{
    TapGate gate;
    gate.update([](TapGate::State& s) { s.frontmostPid = 7; });
    for (int i = 0; i < 33; ++i)
        gate.recordKeystroke(true, KeyClass::characterKey, 100.0 + i * 0.01);
    EXPECT_EQ(gate.read([](const TapGate::State& s) { return s.recentPrintable.size(); }), 32u);
    EXPECT_EQ(gate.recentPrintableKeystrokeCount(7, 1.5, 100.5), 32);
    EXPECT_EQ(gate.recentPrintableKeystrokeCount(8, 1.5, 100.5), 0);
    EXPECT_EQ(gate.recentPrintableKeystrokeCount(7, 0.045, 100.32), 5); // 100.28 ... 100.32
}

TEST(TapGate, UnechoedWindowExtendsRestartsAndSkipsInsertions)
{
    TapGate gate;
    auto window = [&] {
        return gate.read([](const TapGate::State& s) { return std::make_pair(s.firstUnechoedPrintableAt, s.lastUnechoedPrintableAt); });
    };
    gate.recordKeystroke(true, KeyClass::characterKey, 10.0);
    gate.recordKeystroke(true, KeyClass::characterKey, 12.9);
    EXPECT_EQ(window(), std::make_pair(10.0, 12.9));
    gate.recordKeystroke(true, KeyClass::characterKey, 15.9);
    EXPECT_EQ(window(), std::make_pair(15.9, 15.9));
    gate.recordKeystroke(false, KeyClass::arrow, 16.0);
    EXPECT_EQ(window(), std::make_pair(15.9, 15.9));
    gate.update([](TapGate::State& s) { s.insertionLatched = true; });
    gate.recordKeystroke(true, KeyClass::characterKey, 16.5);
    EXPECT_EQ(window(), std::make_pair(15.9, 15.9));
    EXPECT_EQ(gate.read([](const TapGate::State& s) { return s.printableKeystrokeCount; }), 4u);
}

TEST(TapGate, FieldEchoVerdicts)
{
    TapGate gate;
    auto open = [&] { return gate.read([](const TapGate::State& s) { return s.firstUnechoedPrintableAt > 0; }); };
    gate.recordKeystroke(true, KeyClass::characterKey, 10.0);
    gate.noteFieldEcho(0, 0.6, 10.1);
    EXPECT_TRUE(open());
    gate.update([](TapGate::State& s) { s.lastInsertingAcceptAt = 10.0; });
    gate.noteFieldEcho(2, 0.6, 10.5);
    EXPECT_TRUE(open()); // may still be the echo of the system's own insertion
    gate.noteFieldEcho(2, 0.6, 10.7);
    EXPECT_FALSE(open());
    gate.recordKeystroke(true, KeyClass::characterKey, 11.0);
    gate.noteFieldEcho(1, 0.6, 11.0);
    EXPECT_FALSE(open());
}

TEST(TapGate, HealthReportListsOnlyReasonsThatOccurred)
{
    TapGate gate;
    gate.recordAcceptKeyPassThrough(AcceptKeyPassThroughReason::unechoedTypingBypass, 5.0);
    const KeyTapHealth h = KeyTapHealth::from(gate.healthCounters(), true, true, true, 7.0);
    ASSERT_EQ(h.acceptKeyPassThroughReasons.size(), 1u);
    EXPECT_EQ(h.acceptKeyPassThroughReasons[0], (AcceptKeyPassThroughTally{QStringLiteral("typing was not reaching the watched field"), 1}));
    EXPECT_EQ(h.secondsSinceLastAcceptKey, 2.0);
    EXPECT_FALSE(h.secondsSinceLastDisable);
}

// The function left for the next press is called once, by whichever press comes first, and may
// leave a new one from inside the call (the lock is not held).
TEST(TapGate, TheNextPressCallsTheWaiterOnce)
{
    for (const bool pointer : {false, true}) {
        SCOPED_TRACE(pointer ? "pointer" : "key");
        TapGate gate;
        int calls = 0;
        const auto press = [&] {
            if (pointer)
                gate.recordPointerPress();
            else
                gate.recordKeystroke(true, KeyClass::characterKey, 1.0, QStringLiteral("a"));
        };
        gate.callOnNextInput([&] {
            ++calls;
            gate.callOnNextInput([&] { calls += 10; });
        });
        press();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(gate.keystrokeSeq(), 1u);
        press();
        EXPECT_EQ(calls, 11);
        press();
        EXPECT_EQ(calls, 11) << "a waiter called twice";
    }
}

TEST(KeyRules, AcceptAllMatchingAndOptionReturn)
{
    TapDecisionSnapshot s;
    s.lastBundleID = QStringLiteral("focused");
    EXPECT_TRUE(keyrules::isAcceptAllKeyPress(48, 0x10000 /* caps lock */, s));
    EXPECT_FALSE(keyrules::isAcceptAllKeyPress(48, 0x20000, s));
    EXPECT_TRUE(keyrules::isAcceptAllKeyPress(36, 0x80000, s));
    EXPECT_TRUE(keyrules::isAcceptAllKeyPress(76, 0x80000, s));
    EXPECT_FALSE(keyrules::isAcceptAllKeyPress(36, 0x80000 | 0x20000, s));
    s.keys.acceptWordKeyCode = 36;
    s.keys.acceptWordModifiers = 0x80000;
    EXPECT_FALSE(keyrules::isAcceptAllKeyPress(36, 0x80000, s)); // Option-Return is bound to accept word
    // The visible suggestion's application wins over the focused one.
    s.keys.perAppAcceptKeys = {{QStringLiteral("focused"), {-1, 0}}, {QStringLiteral("shown"), {49, 0x40000}}};
    EXPECT_FALSE(keyrules::isAcceptAllKeyPress(48, 0, s));
    s.visibleSuggestionBundleID = QStringLiteral("shown");
    EXPECT_TRUE(keyrules::isAcceptAllKeyPress(49, 0x40000, s));
}

TEST(KeyRules, UnechoedBypassConditions)
{
    const QSet<QString> typed = {QStringLiteral("typed.app")};
    TapDecisionSnapshot s;
    s.firstUnechoedPrintableAt = 10.0;
    s.lastUnechoedPrintableAt = 11.1;
    EXPECT_TRUE(keyrules::unechoedTypingBypass(s, typed, 11.2));
    EXPECT_FALSE(keyrules::unechoedTypingBypass(s, typed, 14.2)); // typing stopped 3 s ago
    s.slowSurfaceLatched = true;
    EXPECT_FALSE(keyrules::unechoedTypingBypass(s, typed, 11.2));
    s.slowSurfaceLatched = false;
    s.lastBundleID = QStringLiteral("typed.app");
    EXPECT_FALSE(keyrules::unechoedTypingBypass(s, typed, 11.2));
    s.lastBundleID.reset();
    s.lastUnechoedPrintableAt = 10.9;
    EXPECT_FALSE(keyrules::unechoedTypingBypass(s, typed, 10.95)); // under a second of typing
}

TEST(KeyRules, KeystrokeTextDropsControlAndFunctionCharacters)
{
    platform::InputEvent e;
    e.text = QString(QChar(0xF702));
    EXPECT_FALSE(keyrules::keystrokeText(e));
    e.text = QStringLiteral("\t");
    EXPECT_FALSE(keyrules::keystrokeText(e));
    e.text = QStringLiteral("abcdef");
    EXPECT_EQ(keyrules::keystrokeText(e), QStringLiteral("abcd"));
}

} // namespace
} // namespace qb::core
