#include "AutoCompleteCore/engine/RequestGates.h"

#include <gtest/gtest.h>

namespace {

namespace G = qb::core::RequestGates;

TEST(RequestGates, TrimmingTrailingClosersAlternatesBlanksAndClosers)
{
    EXPECT_EQ(G::trimmingTrailingClosers(QStringLiteral("(yes.) ] ")), QStringLiteral("(yes."));
    EXPECT_EQ(G::trimmingTrailingClosers(QStringLiteral(" ) ")), QString());
    EXPECT_EQ(G::trimmingTrailingClosers(QStringLiteral("He said \u201Chi\u201D\n")), QStringLiteral("He said \u201Chi"));
}

TEST(RequestGates, SentenceEndAndPendingQuestion)
{
    struct Case {
        const char* text;
        bool pause;
        bool pendingQuestion;
    } cases[] = {
        {"He left.", true, false},
        {"(Stop!) ", true, false},
        {"e.g", false, false},
        {"Why?", true, false},
        {"Why? ", true, true},
        {"He asked \u201Cwhy?\u201D", true, true},
        {"Are you coming?\n", true, true},
        {"", false, false},
        {"  ", false, false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(G::shouldPauseAtSentenceEnd(text, false), c.pause) << c.text;
        EXPECT_FALSE(G::shouldPauseAtSentenceEnd(text, true)) << c.text;
        EXPECT_EQ(G::isPendingQuestion(text), c.pendingQuestion) << c.text;
    }
}

TEST(RequestGates, AcceptedCompletionNeedsTheWholeShownTextAtTheEnd)
{
    const QString shown = QStringLiteral(" see you then.");
    EXPECT_TRUE(G::endsWithAcceptedCompletion(QStringLiteral("OK, see you then."), QStringLiteral("."), shown));
    EXPECT_FALSE(G::endsWithAcceptedCompletion(QStringLiteral("OK, see you then."), QStringLiteral("?"), shown));
    EXPECT_FALSE(G::endsWithAcceptedCompletion(QStringLiteral("OK, see you then. Bye."), QStringLiteral("."), shown));
    EXPECT_FALSE(G::endsWithAcceptedCompletion(QStringLiteral("Done."), QStringLiteral("."), std::nullopt));
    EXPECT_FALSE(G::endsWithAcceptedCompletion(QStringLiteral("Done."), QStringLiteral("."), QString()));
}

TEST(RequestGates, SpecialTokenKinds)
{
    struct Case {
        const char* text;
        const char* kind; // nullptr: none
    } cases[] = {
        {"see abc:", nullptr},
        {"see abc://d", "url-or-email"},
        {"visit (www.exa", "url-or-email"},
        {"ping @an", "mention"},
        {"ping @4", "mention"},
        {":smi", "emoji-shortcode"},
        {"a@", "url-or-email"},
        {"mail bob@ex", "url-or-email"},
        {"@", nullptr},
        {"@_x", nullptr},
        {"call user.n", nullptr},
        {"call user.na", "identifier"},
        {"call User.Na", nullptr},
        {"see abc://d ", nullptr},
        {"ping @an\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto kind = G::specialTokenKind(QString::fromUtf8(c.text));
        if (c.kind)
            EXPECT_EQ(kind, QString::fromUtf8(c.kind)) << c.text;
        else
            EXPECT_EQ(kind, std::nullopt) << c.text;
    }
}

TEST(RequestGates, KissSignOff)
{
    for (const char* yes : {"Love you xx", "See you soon XXX!", "Anna xxx.", "xX"})
        EXPECT_TRUE(G::endsWithKissSignOff(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"x", "xxa", "xx!!", "xx.!", "", "box"})
        EXPECT_FALSE(G::endsWithKissSignOff(QString::fromUtf8(no))) << no;
}

TEST(RequestGates, LowContextDetail)
{
    // The standard policy: 3 words, 16 characters.
    EXPECT_EQ(G::lowContextDetail(QStringLiteral("Dear team,\nHi Bob"), 3, 16), QStringLiteral("2 words, 6 chars, prior 9"));
    EXPECT_EQ(G::lowContextDetail(QStringLiteral("Hello there my"), 3, 16), std::nullopt);
    EXPECT_EQ(G::lowContextDetail(QStringLiteral("Dear team, as discussed yesterday\nHi"), 3, 16), std::nullopt);
    EXPECT_EQ(G::lowContextDetail(QStringLiteral("Hi\n   "), 3, 16), QStringLiteral("0 words, 3 chars, prior 2"));
    EXPECT_EQ(G::lowContextDetail(QString(), 3, 16), QStringLiteral("0 words, 0 chars, prior 0"));
    // A CR LF pair is one character and no line feed: the whole text is the current line.
    EXPECT_EQ(G::lowContextDetail(QStringLiteral("Ab\r\nCd"), 3, 16), QStringLiteral("2 words, 5 chars, prior 0"));
    EXPECT_EQ(G::lowContextDetail(QStringLiteral("Hello"), 2, 5), std::nullopt);
}

TEST(RequestGates, LeadingLetterCount)
{
    EXPECT_EQ(G::leadingLetterCount(QStringLiteral("abc1d")), 3);
    EXPECT_EQ(G::leadingLetterCount(QStringLiteral("'s")), 0);
    EXPECT_EQ(G::leadingLetterCount(QStringLiteral("e\u0301te")), 3);
    EXPECT_EQ(G::leadingLetterCount(QString()), 0);
}

TEST(RequestGates, CombinedUserPrompt)
{
    using std::nullopt;
    EXPECT_EQ(G::combinedUserPrompt(nullopt, QStringLiteral("  Be brief. ")), QStringLiteral("Be brief."));
    EXPECT_EQ(G::combinedUserPrompt(QStringLiteral("Formal."), QStringLiteral(" \n ")), QStringLiteral("Formal."));
    EXPECT_EQ(G::combinedUserPrompt(QStringLiteral("Formal. "), QStringLiteral(" Short.\n")),
              QStringLiteral("Formal. \n\nShort."));
    EXPECT_EQ(G::combinedUserPrompt(QString(), QStringLiteral("Short.")), QStringLiteral("Short."));
    EXPECT_EQ(G::combinedUserPrompt(nullopt, nullopt), nullopt);
    EXPECT_EQ(G::combinedUserPrompt(QString(), nullopt), QString());
}

} // namespace
