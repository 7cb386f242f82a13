#include "PacingGate.h"

#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using platform::sim::SimElement;
using platform::sim::SimFieldSpec;
using platform::sim::SimulatedDesktop;

QStringList burstsOf(const TypedInsertion& typed, const QString& text)
{
    QStringList out;
    for (const QString& b : typed.typedBursts(text))
        out << b;
    return out;
}

class TypedInsertionTest : public ::testing::Test {
protected:
    explicit TypedInsertionTest(TypedInsertion::Settings settings = {}, bool gateOpen = true)
        : gate(gateOpen), desk(loop), typed(desk.keySynthesis(), loop.clock(), settings, gate.sleeper())
    {
    }

    ~TypedInsertionTest() override { gate.openAll(); }

    SimElement& slackField(const QString& role = QStringLiteral("AXTextArea"))
    {
        SimFieldSpec spec;
        spec.role = role;
        return desk.openField(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), spec);
    }
    int pidOf(const SimElement& field) { return field.pid; }
    // Lets the typing thread finish and the desktop apply what it posted.
    void settle()
    {
        gate.openAll();
        typed.drain();
        loop.runUntilIdle();
    }

    test::PacingGate gate;
    base::ManualMainLoop loop;
    SimulatedDesktop desk;
    TypedInsertion typed;
};

TEST_F(TypedInsertionTest, BurstsAreWholeWordsWithinTheUnitLimit)
{
    struct Case {
        QString text;
        QStringList bursts;
    };
    const QString fortyUnits(40, QLatin1Char('x'));
    const QString emojiWord = QString(15, QLatin1Char('a')) + QString::fromUtf8("😀") + QStringLiteral("b");
    const Case cases[] = {
        {QStringLiteral("hello world"), {QStringLiteral("hello world")}},
        {QStringLiteral("abcde fghij klmno pqrstuv"), {QStringLiteral("abcde fghij"), QStringLiteral(" klmno pqrstuv")}},
        {fortyUnits, {fortyUnits.left(16), fortyUnits.left(16), fortyUnits.left(8)}},
        // The surrogate pair would cross the 16-unit limit: it moves whole into the next burst.
        {emojiWord, {QString(15, QLatin1Char('a')), QString::fromUtf8("😀") + QStringLiteral("b")}},
        {QStringLiteral("   "), {QStringLiteral("   ")}},
        {QStringLiteral("word  "), {QStringLiteral("word"), QStringLiteral("  ")}},
        {QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(burstsOf(typed, c.text), c.bursts);
    }
}

TEST_F(TypedInsertionTest, SegmentsTurnLineBreaksIntoReturnOrSpaces)
{
    using Seg = TypedInsertion::Segment;
    EXPECT_EQ(TypedInsertion::typedSegments(QStringLiteral("a\nb"), true),
              (std::vector<Seg>{QStringLiteral("a"), TypedInsertion::Newline{}, QStringLiteral("b")}));
    EXPECT_EQ(TypedInsertion::typedSegments(QStringLiteral("a\r\nb"), false), (std::vector<Seg>{QStringLiteral("a b")}));
    EXPECT_EQ(TypedInsertion::typedSegments(QStringLiteral("a\tb"), true), (std::vector<Seg>{QStringLiteral("a b")}));
    EXPECT_TRUE(TypedInsertion::typedSegments(QString(), true).empty());
}

TEST(TypedInsertionSettingsTest, EnvironmentValuesParseStrictly)
{
    EXPECT_EQ(TypedInsertion::parsePaceMicros("20000"), 20000u);
    EXPECT_EQ(TypedInsertion::parsePaceMicros("+7"), 7u);
    EXPECT_EQ(TypedInsertion::parsePaceMicros("0"), std::nullopt);
    EXPECT_EQ(TypedInsertion::parsePaceMicros("fast"), std::nullopt);
    EXPECT_EQ(TypedInsertion::parsePaceMicros("-5"), std::nullopt);
    EXPECT_EQ(TypedInsertion::parsePaceMicros("99999999999"), std::nullopt);
    EXPECT_EQ(TypedInsertion::parseMaxUnits("4"), 4);
    EXPECT_EQ(TypedInsertion::parseMaxUnits("+8"), 8);
    EXPECT_EQ(TypedInsertion::parseMaxUnits("-3"), std::nullopt);
    EXPECT_EQ(TypedInsertion::parseMaxUnits("0"), std::nullopt);
}

TEST_F(TypedInsertionTest, TypesIntoTheFieldWithReturnOnlyInTextAreas)
{
    SimElement& area = slackField();
    const auto r = typed.insert(QStringLiteral("hi\nyou"), pidOf(area), QStringLiteral("AXTextArea"), true, {}, {});
    ASSERT_TRUE(r.success);
    settle();
    EXPECT_EQ(desk.fieldState(area).text, QStringLiteral("hi\nyou"));
    // Every event carries the system's tag, so its own key tap lets it pass.
    for (const auto& e : desk.deliveredKeyEvents())
        EXPECT_EQ(e.sourceUserData, platform::synthesizedEventSourceTag);

    SimFieldSpec spec;
    spec.role = QStringLiteral("AXTextField");
    SimElement& line = desk.openField(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), spec);
    ASSERT_TRUE(typed.insert(QStringLiteral("a\nb"), pidOf(line), QStringLiteral("AXTextField"), true, {}, {}).success);
    settle();
    EXPECT_EQ(desk.fieldState(line).text, QStringLiteral("a b"));
}

// The read-back waits for typedText: it must be exactly what the typing puts into the field.
TEST_F(TypedInsertionTest, TypedTextIsWhatTheKeysPutIntoTheField)
{
    const std::optional<QString> area = QStringLiteral("AXTextArea"), line = QStringLiteral("AXTextField");
    struct Case {
        QString text;
        bool allowReturn;
        std::optional<QString> role;
    } cases[] = {
        {QStringLiteral("hi\nyou"), true, area},
        {QStringLiteral("hi\nyou"), false, area},
        {QStringLiteral("hi\r\nyou"), true, line},
        {QStringLiteral("a\tb\u2028c"), true, area},
        {QStringLiteral("x\ny"), true, std::nullopt},
    };
    for (const Case& k : cases) {
        SimElement& field = slackField(k.role.value_or(QStringLiteral("AXTextField")));
        ASSERT_TRUE(typed.insert(k.text, pidOf(field), k.role, k.allowReturn, {}, {}).success);
        settle();
        EXPECT_EQ(desk.fieldState(field).text, TypedInsertion::typedText(k.text, k.allowReturn, k.role))
            << k.text.toStdString() << " allowReturn=" << k.allowReturn;
    }
}

TEST_F(TypedInsertionTest, SecondRegistrationWaitsForTheFirst)
{
    SimElement& field = slackField();
    // Two events at the default pace: 2 × 4 ms, plus the settle margin.
    const auto first = typed.insert(QStringLiteral("one\ntwo"), pidOf(field), QStringLiteral("AXTextField"), true, {}, {});
    ASSERT_TRUE(first.settleDelay);
    EXPECT_NEAR(*first.settleDelay, 0.004 + 0.05, 1e-9);
    const auto second = typed.insert(QStringLiteral("three"), pidOf(field), QStringLiteral("AXTextField"), true, {}, {});
    ASSERT_TRUE(second.settleDelay);
    EXPECT_NEAR(*second.settleDelay, 0.004 + 0.004 + 0.05, 1e-9);
    settle();
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("one twothree"));
}

TEST_F(TypedInsertionTest, KeystrokeDuringRegistrationAbortsAndPostsNothing)
{
    SimElement& field = slackField();
    int probes = 0;
    // Clean before registration, dirty right after it.
    const auto r = typed.insert(QStringLiteral("hello"), pidOf(field), {}, true, {}, [&] { return ++probes > 1; });
    EXPECT_FALSE(r.success);
    EXPECT_EQ(typed.generation(), 1u);
    settle();
    EXPECT_EQ(desk.fieldState(field).text, QString());
    EXPECT_EQ(typed.inFlight(), 0);
}

TEST_F(TypedInsertionTest, CancelWithNothingInFlightStillBumpsTheGeneration)
{
    EXPECT_FALSE(typed.cancel());
    EXPECT_EQ(typed.generation(), 1u);
}

class GatedTypedInsertionTest : public TypedInsertionTest {
protected:
    GatedTypedInsertionTest() : TypedInsertionTest({.paceOverrideMicros = {}, .maxUnitsPerEvent = 4}, false) {}
};

TEST_F(GatedTypedInsertionTest, CancellingMidBurstKeepsOnlyWhatWasPosted)
{
    SimElement& field = slackField();
    ASSERT_TRUE(typed.insert(QStringLiteral("one two six"), pidOf(field), {}, true, {}, {}).success);
    gate.waitForEntered(1); // the first burst is posted, the job paces
    EXPECT_TRUE(typed.cancel());
    settle();
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("one"));
    EXPECT_EQ(gate.entered(), 1);
    EXPECT_EQ(typed.inFlight(), 0);
}

TEST_F(GatedTypedInsertionTest, AJobCancelledMidBurstDoesNotRetireALaterOne)
{
    SimElement& field = slackField();
    ASSERT_TRUE(typed.insert(QStringLiteral("one two"), pidOf(field), {}, true, {}, {}).success);
    gate.waitForEntered(1);
    EXPECT_TRUE(typed.cancel());
    ASSERT_TRUE(typed.insert(QStringLiteral("six ten"), pidOf(field), {}, true, {}, {}).success);
    EXPECT_EQ(typed.inFlight(), 1);
    gate.allow(1);          // the cancelled job wakes, stops and ends
    gate.waitForEntered(2); // the new job has posted its first burst
    EXPECT_EQ(typed.inFlight(), 1) << "the cancelled job's end retired the new registration";
    settle();
    EXPECT_EQ(typed.inFlight(), 0);
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("onesix ten"));
}

TEST_F(TypedInsertionTest, EstimateOnlyForTypingApplications)
{
    EXPECT_EQ(typed.estimatedDuration(QStringLiteral("hi there"), QStringLiteral("com.example.Notes")), std::nullopt);
    EXPECT_EQ(typed.estimatedDuration(QStringLiteral("hi there"), std::nullopt), std::nullopt);
    const auto d = typed.estimatedDuration(QStringLiteral("hi there"), QStringLiteral("org.mozilla.firefox"));
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 0.004 + 0.05, 1e-9);
}

// The user presses a key the taps hold grabbed while a run types: the run pauses at the next
// burst (a burst posted into the grab would be lost) and goes on once the grab ends; a grab that
// outlasts the wait ends the run there, leaving what was typed for the read-back to judge; a
// cancel that comes during the wait ends it with nothing more typed.
TEST(TypedInsertionGrabTest, ARunPausesAtABurstWhileTheKeyboardIsGrabbed)
{
    struct Case {
        const char* name;
        int releaseAfterPolls;
        const char* landed;
        bool cancelAtRelease = false;
    };
    const int waitPolls = int(TypedInsertion::grabWaitSeconds * 1e6 / TypedInsertion::grabPollMicros);
    const Case cases[] = {
        {"grab ends", 3, "abcde fghij klmno pqrstuv"},
        {"grab outlasts the wait", waitPolls + 10, "abcde fghij"},
        {"cancelled during the wait", 3, "abcde fghij", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualMainLoop loop;
        SimulatedDesktop desk(loop);
        SimElement& field = desk.openField(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"));
        int polls = 0;
        // The pause after each burst is when the user's grabbed press comes.
        TypedInsertion typed(desk.keySynthesis(), loop.clock(), {}, [&](std::uint32_t micros) {
            if (micros != TypedInsertion::grabPollMicros)
                desk.setKeyboardGrabbed(true);
            else if (++polls == c.releaseAfterPolls) {
                if (c.cancelAtRelease)
                    typed.cancel();
                desk.setKeyboardGrabbed(false);
            }
        });
        ASSERT_TRUE(typed.insert(QStringLiteral("abcde fghij klmno pqrstuv"), field.pid, {}, true, {}, {}).success);
        typed.drain();
        loop.runUntilIdle();
        EXPECT_EQ(desk.fieldState(field).text, QString::fromUtf8(c.landed));
        EXPECT_EQ(polls, std::min(c.releaseAfterPolls, waitPolls));
        EXPECT_EQ(typed.inFlight(), 0);
    }
}

TEST(TypedInsertionPaceTest, OverrideAppliesToEveryInsertion)
{
    base::ManualMainLoop loop;
    SimulatedDesktop desk(loop);
    TypedInsertion typed(desk.keySynthesis(), loop.clock(), {.paceOverrideMicros = 20000u, .maxUnitsPerEvent = 16},
                         [](std::uint32_t) {});
    EXPECT_EQ(typed.effectivePace(std::nullopt), 20000u);
    EXPECT_EQ(typed.effectivePace(5000u), 20000u);
    SimElement& field = desk.openField(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"));
    const auto r = typed.insert(QStringLiteral("hey"), field.pid, {}, true, {}, {});
    ASSERT_TRUE(r.settleDelay);
    EXPECT_NEAR(*r.settleDelay, 0.021 + 0.05, 1e-9);
    typed.drain();
}

} // namespace
} // namespace qb::core
