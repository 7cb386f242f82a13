#include "AutoCompleteCore/learning/LearningSession.h"

#include <gtest/gtest.h>

#include <limits>

namespace qb::core {
namespace {

using Kind = LearningSession::ObserveOutcome::Kind;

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
    LearningSession s = sessionWith(QStringLiteral("Hi "));
    EXPECT_EQ(s.observe(QStringLiteral("Hi abcdefghi"), 1, 1).kind, Kind::ordinary); // 9 <= 1 + 8
    EXPECT_EQ(s.attributedChars, 9);
    EXPECT_EQ(s.observe(QStringLiteral("Hi abcdefghi Hello world"), 2, 2).kind, Kind::foreignSpan); // 12 > 1 + 8

    LearningSession pasted = sessionWith(QStringLiteral("Note: "));
    const auto outcome = pasted.observe(QStringLiteral("Note: Hello world"), 0, 0);
    EXPECT_EQ(outcome, (LearningSession::ObserveOutcome{Kind::foreignSpan, QStringLiteral("Hello world")}));
    EXPECT_EQ(pasted.foreignChars, 11);
    EXPECT_EQ(pasted.attributedChars, 0);

    LearningSession word = sessionWith(QStringLiteral("x "));
    EXPECT_EQ(word.observe(QStringLiteral("x abcdefghijk"), 0, 0).kind, Kind::ordinary);
    EXPECT_EQ(word.attributedChars, 11);
    EXPECT_EQ(word.observe(QStringLiteral("x abcdefghijkabcdefghijkl"), 0, 0).kind, Kind::foreignSpan);
}

TEST(LearningSessionTest, WrappedKeystrokeCounterDoesNotOverflow)
{
    // The counter went backwards: "typed" saturates at the largest value; adding the slack must not
    // wrap into a negative bound that would send plain typing to the foreign-span search.
    LearningSession s = sessionWith(QStringLiteral("Hi "), 10);
    const auto outcome = s.observe(QStringLiteral("Hi Hello world"), 1, 5);
    EXPECT_EQ(outcome.kind, Kind::ordinary);
    EXPECT_EQ(s.attributedChars, 11);
    EXPECT_EQ(s.foreignChars, 0);

    LearningSession top = sessionWith(QStringLiteral("Hi "), 0);
    EXPECT_EQ(top.observe(QStringLiteral("Hi Hello world"), 1, std::numeric_limits<std::uint64_t>::max()).kind,
              Kind::ordinary);
}

TEST(LearningSessionTest, InsertionsAndForeignChunks)
{
    LearningSession s = sessionWith(QStringLiteral("I will"));
    s.noteInsertion(QStringLiteral(" see you there"));
    EXPECT_EQ(s.observe(QStringLiteral("I will see you there"), 0, 0).kind, Kind::insertionMatched);
    EXPECT_EQ(s.attributedChars, 14);
    EXPECT_TRUE(s.pendingInsertions.isEmpty());

    // The accept is reported after the field already showed the text.
    LearningSession late = sessionWith(QStringLiteral("I will"));
    EXPECT_EQ(late.observe(QStringLiteral("I will see you there"), 0, 0).kind, Kind::foreignSpan);
    late.noteInsertion(QStringLiteral(" see you there"));
    EXPECT_EQ(late.foreignChars, 0);
    EXPECT_EQ(late.attributedChars, 14);
    EXPECT_TRUE(late.pendingInsertions.isEmpty());

    LearningSession residual = sessionWith(QStringLiteral("Ok "));
    residual.attributedChars = 5;
    residual.noteInsertion(QStringLiteral("thanks"));
    const auto outcome = residual.observe(QStringLiteral("Ok thanks, and see you tomorrow"), 0, 0);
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
    EXPECT_EQ(s.observe(QStringLiteral("ok"), 0, 0).kind, Kind::fieldReplaced);
    LearningSession cleared = sessionWith(message);
    EXPECT_EQ(cleared.observe(QString(), 0, 0).kind, Kind::ordinary);
    LearningSession longer = sessionWith(message);
    EXPECT_NE(longer.observe(QString(25, QLatin1Char('z')), 0, 0).kind, Kind::fieldReplaced);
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
