#include "AutoCompleteCore/learning/LearningSession.h"

#include <gtest/gtest.h>

#include <limits>

namespace qb::core {
namespace {

using Kind = LearningSession::ObserveOutcome::Kind;

// The tap gate's counters: `printable` keystrokes and `pastes` paste gestures.
LearningSession::TapCounts keys(std::uint64_t printable, std::uint64_t pastes = 0)
{
    return {printable, printable, pastes};
}

LearningSession sessionWith(const QString& text, std::uint64_t printable = 0)
{
    LearningSession s;
    s.focusText = text;
    s.latestTextStorage = text;
    s.latestCount = text.size();
    s.printableKeystrokesAtLastChange = printable;
    return s;
}

TEST(LearningSessionTest, TypingSlackAndForeignSpans)
{
    // A span beyond the keystrokes is foreign at once when a paste gesture came with it.
    LearningSession s = sessionWith(QStringLiteral("Hi "));
    EXPECT_EQ(s.observe(QStringLiteral("Hi abcdefghi"), keys(1)).kind, Kind::ordinary); // 9 <= 1 + 8
    EXPECT_EQ(s.attributedChars, 9);
    EXPECT_EQ(s.observe(QStringLiteral("Hi abcdefghi Hello world"), keys(2, 1)).kind, Kind::foreignSpan); // 12 > 1 + 8

    LearningSession pasted = sessionWith(QStringLiteral("Note: "));
    const auto outcome = pasted.observe(QStringLiteral("Note: Hello world"), keys(0, 1));
    EXPECT_EQ(outcome, (LearningSession::ObserveOutcome{Kind::foreignSpan, QStringLiteral("Hello world")}));
    EXPECT_EQ(pasted.foreignChars, 11);
    EXPECT_EQ(pasted.attributedChars, 0);

    LearningSession word = sessionWith(QStringLiteral("x "));
    EXPECT_EQ(word.observe(QStringLiteral("x abcdefghijk"), keys(0)).kind, Kind::ordinary);
    EXPECT_EQ(word.attributedChars, 11);
    EXPECT_EQ(word.observe(QStringLiteral("x abcdefghijkabcdefghijkl"), keys(0, 1)).kind, Kind::foreignSpan);
}

TEST(LearningSessionTest, WrappedKeystrokeCounterDoesNotOverflow)
{
    // The counter went backwards: "typed" saturates at the largest value; adding the slack must not
    // wrap into a negative bound that would send plain typing to the foreign-span search.
    LearningSession s = sessionWith(QStringLiteral("Hi "), 10);
    const auto outcome = s.observe(QStringLiteral("Hi Hello world"), keys(5));
    EXPECT_EQ(outcome.kind, Kind::ordinary);
    EXPECT_EQ(s.attributedChars, 11);
    EXPECT_EQ(s.foreignChars, 0);

    LearningSession top = sessionWith(QStringLiteral("Hi "), 0);
    EXPECT_EQ(top.observe(QStringLiteral("Hi Hello world"), keys(std::numeric_limits<std::uint64_t>::max())).kind,
              Kind::ordinary);
}

TEST(LearningSessionTest, InsertionsAndForeignChunks)
{
    LearningSession s = sessionWith(QStringLiteral("I will"));
    s.noteInsertion(QStringLiteral(" see you there"));
    EXPECT_EQ(s.observe(QStringLiteral("I will see you there"), keys(0)).kind, Kind::insertionMatched);
    EXPECT_EQ(s.attributedChars, 14);
    EXPECT_TRUE(s.pendingInsertions.isEmpty());

    // The accept is reported after the field already showed the text, taken for foreign (a paste
    // gesture came with it) or held as undecided (none did): the accept claims it either way.
    for (const std::uint64_t pastes : {1u, 0u}) {
        SCOPED_TRACE(pastes);
        LearningSession late = sessionWith(QStringLiteral("I will"));
        EXPECT_EQ(late.observe(QStringLiteral("I will see you there"), keys(0, pastes)).kind,
                  pastes ? Kind::foreignSpan : Kind::undecidedSpan);
        late.noteInsertion(QStringLiteral(" see you there"));
        EXPECT_EQ(late.foreignChars, 0);
        EXPECT_EQ(late.attributedChars, 14);
        EXPECT_TRUE(late.pendingInsertions.isEmpty());
        EXPECT_TRUE(late.undecidedSpans.empty());
        EXPECT_EQ(late.settle(QString()), LearningSession::Settlement{});
    }

    LearningSession residual = sessionWith(QStringLiteral("Ok "));
    residual.attributedChars = 5;
    residual.noteInsertion(QStringLiteral("thanks"));
    const auto outcome = residual.observe(QStringLiteral("Ok thanks, and see you tomorrow"), keys(0, 1));
    EXPECT_EQ(outcome, (LearningSession::ObserveOutcome{Kind::foreignSpan, QStringLiteral(", and see you tomorrow")}));
    EXPECT_EQ(residual.attributedChars, 11); // 5 + 28 growth - 22 residual

    LearningSession bounded;
    for (int i = 0; i < 9; ++i)
        bounded.noteInsertion(QStringLiteral("p%1").arg(i));
    EXPECT_EQ(bounded.pendingInsertions.size(), 8);
    EXPECT_EQ(bounded.pendingInsertions.first(), QStringLiteral("p1"));
    for (int i = 0; i < 33; ++i)
        bounded.recordForeignChunk(QStringLiteral("ab"));
    EXPECT_EQ(bounded.foreignChunks.size(), 32);
    EXPECT_EQ(bounded.foreignChars, 66);
}

TEST(LearningSessionTest, FieldReplaced)
{
    const QString message = QString(40, QLatin1Char('m'));
    LearningSession s = sessionWith(message);
    EXPECT_EQ(s.observe(QStringLiteral("ok"), keys(0)).kind, Kind::fieldReplaced);
    LearningSession cleared = sessionWith(message);
    EXPECT_EQ(cleared.observe(QString(), keys(0)).kind, Kind::ordinary);
    LearningSession longer = sessionWith(message);
    EXPECT_NE(longer.observe(QString(25, QLatin1Char('z')), keys(0)).kind, Kind::fieldReplaced);
}

// The tap counts keys on its own thread, so the field's text may run ahead of the count. A span
// beyond the keystrokes counted waits until its characters are seen among what the user typed;
// only a span that came with a paste gesture, or that was never typed, is left out.
TEST(LearningSessionTest, SpansAheadOfTheKeyCountWaitForTheirKeys)
{
    struct Step {
        const char* text;
        std::uint64_t printable;
        std::uint64_t pastes;
        Kind kind;
        const char* typedSoFar; // the typed characters the tap has seen after the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList foreign; // when the latest text is stored
    };
    const Case cases[] = {
        {"keys counted late: seen at the next read",
         {{"The summer near t", 3, 0, Kind::undecidedSpan, "The"},
          {"The summer near the forest", 26, 0, Kind::ordinary, "The summer near the forest"}},
         {}},
        {"keys counted just after the read",
         {{"The summer near the forest", 4, 0, Kind::undecidedSpan, "The summer near the forest"}}, {}},
        {"a read between two counted bursts",
         {{"The summer nea", 14, 0, Kind::ordinary, "The summer nea"},
          {"The summer near the fore", 14, 0, Kind::undecidedSpan, "The summer near the fore"}},
         {}},
        {"a few characters with no key counted are typing",
         {{"The summer nea", 14, 0, Kind::ordinary, "The summer nea"}, {"The summer near t", 14, 0, Kind::ordinary, "The summer nea"}},
         {}},
        {"typed with corrections",
         {{"The summer near the forest", 0, 0, Kind::undecidedSpan, "The sumemrmer naerear the forest"}}, {}},
        {"text never typed is foreign",
         {{"Hello there my friend", 21, 0, Kind::ordinary, "Hello there my friend"},
          {"Hello there my friend. Quarterly revenue grew", 21, 0, Kind::undecidedSpan, "Hello there my friend"},
          {"Hello there my friend. Quarterly revenue grew and then some", 35, 0, Kind::ordinary,
           "Hello there my friend and then some"}},
         {QStringLiteral(". Quarterly revenue grew")}},
        {"a paste gesture makes it foreign at once, though its text was typed before",
         {{"Quarterly revenue grew", 0, 1, Kind::foreignSpan, "Quarterly revenue grew"}},
         {QStringLiteral("Quarterly revenue grew")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LearningSession s = sessionWith(QString());
        QString typed;
        for (const Step& step : c.steps) {
            EXPECT_EQ(s.observe(QString::fromUtf8(step.text), keys(step.printable, step.pastes)).kind, step.kind) << step.text;
            typed = QString::fromUtf8(step.typedSoFar);
            s.resolveTyped(typed);
        }
        EXPECT_EQ(s.settle(typed).foreign, c.foreign);
    }
}

// What counts as typed: the span's characters in order among the typed ones, white space aside,
// within about the span's own length.
TEST(LearningSessionTest, FoundAmongTyped)
{
    struct Case {
        const char* span;
        const char* typed;
        bool found;
    };
    const Case cases[] = {
        {"near the forest", "The summer near the forest", true},
        {"near the\nforest", "near theforest", true},          // Return is no printable key
        {"summer near", "sumemrmer near", true},                // corrected as typed
        {"Quarterly revenue grew", "Hello there my friend and then some", false},
        {"the river", "t h e long way round to a river", false}, // strewn over a longer text
        {"", "anything", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LearningSession::foundAmongTyped(QString::fromUtf8(c.span), QString::fromUtf8(c.typed)), c.found)
            << c.span << " in " << c.typed;
    }
}

// Undecided spans do not pile up: past the limit the oldest is taken for foreign, never learned on
// a guess.
TEST(LearningSessionTest, UndecidedSpansAreBounded)
{
    LearningSession s = sessionWith(QString());
    QString text;
    for (int i = 0; i <= LearningSession::maximumUndecidedSpans; ++i) {
        text += QStringLiteral(" word%1 and more").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_EQ(s.observe(text, keys(0)).kind, Kind::undecidedSpan) << i;
    }
    EXPECT_EQ(qsizetype(s.undecidedSpans.size()), LearningSession::maximumUndecidedSpans);
    EXPECT_EQ(s.foreignChunks, QStringList{QStringLiteral(" word00 and more")});
    EXPECT_EQ(s.settle(QString()).foreign.size(), LearningSession::maximumUndecidedSpans + 1);
}

TEST(LearningSessionTest, TextFunctions)
{
    EXPECT_EQ(LearningSession::trimTrailingPartialWord(QStringLiteral("Hello wor")), QStringLiteral("Hello "));
    EXPECT_EQ(LearningSession::trimTrailingPartialWord(QStringLiteral("Hello world.")), QStringLiteral("Hello world."));
    EXPECT_EQ(LearningSession::trimTrailingPartialWord(QStringLiteral("Hello")), QStringLiteral("Hello"));
    EXPECT_EQ(LearningSession::trimToWordBoundary(QStringLiteral("see you tomor")), QStringLiteral("see you "));
    EXPECT_EQ(LearningSession::trimToWordBoundary(QStringLiteral("it's fine-")), QStringLiteral("it's "));
    EXPECT_EQ(LearningSession::trimToWordBoundary(QStringLiteral("don't")), QString());
    EXPECT_TRUE(LearningSession::endsAtSentenceBoundary(QStringLiteral("Done.  ")));
    EXPECT_FALSE(LearningSession::endsAtSentenceBoundary(QStringLiteral("Done.")));
    EXPECT_TRUE(LearningSession::endsAtSentenceBoundary(QStringLiteral("Done\n")));
    EXPECT_EQ(LearningSession::splitTypedTail(QStringLiteral("Hi abc"), true, 2), std::make_pair(QStringLiteral("Hi a"), std::int64_t(2)));
    EXPECT_EQ(LearningSession::splitTypedTail(QStringLiteral("Hi abc"), false, 2), std::make_pair(QStringLiteral("Hi abc"), std::int64_t(0)));
    EXPECT_EQ(LearningSession::foreignSegments(QStringLiteral("First one here. Second one.\nshort")),
              (QStringList{QStringLiteral("First one here. Second one."), QStringLiteral("First one here."),
                           QStringLiteral("Second one.")}));
    EXPECT_EQ(LearningSession::rangeIgnoringWhitespace(QStringLiteral("a b"), QStringLiteral("xa \n bc")),
              std::make_pair(qsizetype(1), qsizetype(6)));
}

TEST(LearningSessionTest, AlignCuts)
{
    const QString text = QStringLiteral("Hello world. Next");
    const qsizetype cut = text.indexOf(QLatin1String("rld"));
    EXPECT_EQ(LearningSession::alignCutForward(text, cut), QStringLiteral(". Next"));
    EXPECT_EQ(LearningSession::alignCutForward(text, 6), QStringLiteral("world. Next"));
    const QString longWord = QStringLiteral("x") + QString(70, QLatin1Char('a'));
    EXPECT_EQ(LearningSession::alignCutForward(longWord, 1), longWord.mid(1));
    EXPECT_EQ(LearningSession::alignCutBackward(text, cut), QStringLiteral("Hello "));
    EXPECT_EQ(LearningSession::alignCutBackward(text, 6), QStringLiteral("Hello "));
}

TEST(LearningSessionTest, SameField)
{
    const LearningFieldIdentity a{1, QStringLiteral("AXTextArea"), std::nullopt, FieldOrigin{10.0, 20.0}};
    LearningFieldIdentity b = a;
    b.origin = FieldOrigin{12.0, 18.0};
    EXPECT_TRUE(LearningFieldIdentity::isSameField(a, b));
    b.origin = FieldOrigin{12.5, 20.0};
    EXPECT_FALSE(LearningFieldIdentity::isSameField(a, b));
    b.origin.reset();
    EXPECT_FALSE(LearningFieldIdentity::isSameField(a, b));
}

} // namespace
} // namespace qb::core
