#include "AutoCompleteCore/engine/SuggestionOutputGuards.h"
#include "Platform/fakes/FakeUserAccount.h"

#include <gtest/gtest.h>

namespace qb::core::SuggestionOutputGuards {
void PrintTo(const WriterAddressOutcome& o, std::ostream* os)
{
    static const char* names[] = {"keep", "suppress", "trim"};
    *os << names[static_cast<int>(o.kind)] << "(" << o.replacement.toStdString() << ")";
}
} // namespace qb::core::SuggestionOutputGuards

namespace {

namespace G = qb::core::SuggestionOutputGuards;
using G::WriterAddressOutcome;
using G::WriterIdentity;

TEST(SuggestionOutputGuards, NameTokensFoldCaseAndDiacritics)
{
    EXPECT_EQ(G::nameTokens(QStringLiteral("O'Neil-Smith")), (QStringList{"o", "neil", "smith"}));
    EXPECT_EQ(G::nameTokens(QStringLiteral("  Jos\u00E9  \u00C9COLE ")), (QStringList{"jose", "ecole"}));
    EXPECT_EQ(G::nameTokens(QStringLiteral("Jose\u0301")), (QStringList{"jose"}));
    EXPECT_TRUE(G::nameTokens(QStringLiteral(" -, ")).isEmpty());
    EXPECT_TRUE(WriterIdentity(QString()).isEmpty());
}

TEST(SuggestionOutputGuards, CurrentIdentityIsBuiltOnceFromTheAccount)
{
    qb::platform::FakeUserAccount account;
    account.fullName = QStringLiteral("Ana Lima");
    const WriterIdentity& first = WriterIdentity::current(account);
    account.fullName = QStringLiteral("Someone Else");
    EXPECT_EQ(&WriterIdentity::current(account), &first);
    EXPECT_EQ(first.fullNameTokens, (QStringList{"ana", "lima"}));
}

TEST(SuggestionOutputGuards, StripLeadingBrackets)
{
    EXPECT_EQ(G::stripLeadingBrackets(QStringLiteral("( [ hi")), std::make_pair(QStringLiteral("hi"), true));
    EXPECT_EQ(G::stripLeadingBrackets(QStringLiteral("  hi")), std::make_pair(QStringLiteral("hi"), false));
    EXPECT_EQ(G::stripLeadingBrackets(QStringLiteral("([")), std::make_pair(QString(), true));
}

TEST(SuggestionOutputGuards, MetaCommentaryDependsOnWhereTheCaretStands)
{
    struct Case {
        const char* output;
        const char* textBefore;
        bool commentary;
    } cases[] = {
        {"(No continuation needed.)", "I agree", true},
        {"[No further suggestion]", "I agree", true},
        {"This message describes a meeting", "Notes:\n", true},
        {"This message describes a meeting", "We met. ", true},
        {"This message describes a meeting", "We met ", true},
        {"This message describes a meeting", "", true},
        {"this message is fine", "I think ", false},
        {"This message describes a meeting", "We met", false},
        {"This message is about the budget", "Dear team,\n", true},
        {"This message is about the budget", "Dear team,", false},
        {"Based on the notes, we agreed", "Summary:\n", true},
        {"In this text we", "Hello.\n", true},
        {"It looks like the train is late", "Update.\n", true},
        {"No completion needed.", "Done.\n", true},
        {"The meeting is at noon", "Update.\n", false},
        {"", "x", false},
        {"( ", "\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(G::isMetaCommentary(QString::fromUtf8(c.output), QString::fromUtf8(c.textBefore)), c.commentary)
            << c.output << " after «" << c.textBefore << "»";
}

TEST(SuggestionOutputGuards, EndedMessageAndNotePhrases)
{
    // Only with a leading bracket do the ended-note phrases count, and the ended-message ones
    // count wherever the caret stands.
    const QString open = QStringLiteral("Sent");
    for (const char* yes : {"(This has been signed off.)", "[The note is over]", "(End of the draft)",
                            "(Nothing more to add to this message.)", "[The email has already been sent]",
                            "(The message ends.)"})
        EXPECT_TRUE(G::isMetaCommentary(QString::fromUtf8(yes), open)) << yes;
    EXPECT_FALSE(G::isMetaCommentary(QStringLiteral("This has been signed off."), QStringLiteral("Sent.\n")));
    EXPECT_TRUE(G::isMetaCommentary(QStringLiteral("The message ends."), QStringLiteral("Sent.\n")));
    EXPECT_FALSE(G::isMetaCommentary(QStringLiteral("(The message ends with a question)"), open));
}

TEST(SuggestionOutputGuards, NoSuggestionMarker)
{
    for (const char* yes : {"[[NO_SUGGESTION]]", "no_suggestion", " [no suggestion]", "**[[ no**", "[[NO"})
        EXPECT_TRUE(G::containsNoSuggestionMarker(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"nothing here", "Now [no]", "", "  \n", "I said no"})
        EXPECT_FALSE(G::containsNoSuggestionMarker(QString::fromUtf8(no))) << no;
}

TEST(SuggestionOutputGuards, ReplyShapedAssentNeedsAnInvitation)
{
    struct Case {
        const char* output;
        const char* textBefore;
        bool reply;
    } cases[] = {
        {"Sure, will do.", "Could you send the file?", true},
        {"Sure, will do.", "I sent the file.", false},
        {"Sure, will do.", "Please send it by Friday.", true},
        {"Sure, will do.", "Please send it. I sent mine.", false},
        {"\u2014\u201CYou\u2019re absolutely right", "Is that right?", true},
        {"\u2014 You\u2019re absolutely right", "Is that right?", true},
        // Leading marks are removed before the blanks: a quote after a blank stays.
        {"\u2014 \u201CYou\u2019re absolutely right", "Is that right?", false},
        {"Good point about the budget", "Any thoughts?", true},
        {"Thanks, I'll check", "Can you look?  ", true},
        {"I'll look into it today", "Could you check this?", true},
        {"Got it", "Could you check this?", true},
        {"Surely not", "Could you check this?", false},
        {"The file is attached", "Could you send the file?", false},
        {"Sure, will do.", "", false},
        {"--", "Why?", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(G::isReplyShapedAssent(QString::fromUtf8(c.output), QString::fromUtf8(c.textBefore)), c.reply)
            << c.output << " after «" << c.textBefore << "»";
}

TEST(SuggestionOutputGuards, WriterAddressOutcomes)
{
    const WriterIdentity john(QStringLiteral("John Smith"));
    const QString looking = QStringLiteral("Looking forward to it.");
    struct Case {
        const char* output;
        const char* textBefore; // nullptr: «Looking forward to it.»
        WriterAddressOutcome outcome;
    } cases[] = {
        {"John Smith", nullptr, WriterAddressOutcome::suppress()},
        {"john smith!", nullptr, WriterAddressOutcome::suppress()},
        {"Thanks for the update, John.", nullptr, WriterAddressOutcome::trim(QStringLiteral("Thanks for the update."))},
        {"See you soon, John Smith!", nullptr, WriterAddressOutcome::trim(QStringLiteral("See you soon!"))},
        {"Thanks, John", nullptr, WriterAddressOutcome::keep()},
        {", John.", nullptr, WriterAddressOutcome::keep()},
        {", John.", "Let me know what you think", WriterAddressOutcome::suppress()},
        {", John.", "Let me know what you think\n", WriterAddressOutcome::keep()},
        {", John.", "Let me know what you think\r\n", WriterAddressOutcome::keep()},
        {"Thanks, John \u2014 see you", nullptr, WriterAddressOutcome::keep()},
        {"he said, \"John\"", nullptr, WriterAddressOutcome::keep()},
        {"Milk, eggs, John", "Buy:", WriterAddressOutcome::keep()},
        {"Milk, eggs, John", "Buy: bread", WriterAddressOutcome::trim(QStringLiteral("Milk, eggs"))},
        {"See you soon, Anna.", nullptr, WriterAddressOutcome::keep()},
        {"John Smith", "Best regards,", WriterAddressOutcome::keep()},
        {"John Smith", "Dear", WriterAddressOutcome::keep()},
        {"John Smith", "Signed: ", WriterAddressOutcome::keep()},
        {"Thanks for the update, John.", "Hi there, my name is", WriterAddressOutcome::keep()},
        {"", nullptr, WriterAddressOutcome::keep()},
    };
    for (const Case& c : cases) {
        const QString before = c.textBefore ? QString::fromUtf8(c.textBefore) : looking;
        EXPECT_EQ(G::writerAddressOutcome(QString::fromUtf8(c.output), before, john), c.outcome)
            << c.output << " after «" << before.toStdString() << "»";
    }
    EXPECT_EQ(G::writerAddressOutcome(QStringLiteral("John Smith"), looking, WriterIdentity()),
              WriterAddressOutcome::keep());
}

TEST(SuggestionOutputGuards, IntroducerEndings)
{
    for (const char* yes : {"Best regards,", "Hello, my name is", "Hi", "Thanks again!", "I\u2019m"})
        EXPECT_TRUE(G::endsWithIntroducer(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"", "See you", "history"})
        EXPECT_FALSE(G::endsWithIntroducer(QString::fromUtf8(no))) << no;
}

TEST(SuggestionOutputGuards, VerbatimRuns)
{
    EXPECT_TRUE(G::containsVerbatimRun(QStringLiteral("we will meet at noon"),
                                       QStringLiteral("so we will meet at noon today"), 4));
    EXPECT_TRUE(G::containsVerbatimRun(QStringLiteral("We, will MEET at!"), QStringLiteral("we will meet at"), 4));
    EXPECT_FALSE(G::containsVerbatimRun(QStringLiteral("we will meet at noon"), QStringLiteral("we will meet at"), 5));
    EXPECT_FALSE(G::containsVerbatimRun(QStringLiteral("a b c d"), QStringLiteral("a b"), 4));
    // Whole words only: "at" must not match inside "that".
    EXPECT_FALSE(G::containsVerbatimRun(QStringLiteral("we will meet at"), QStringLiteral("we will meet that day"), 4));
    EXPECT_FALSE(G::containsVerbatimRun(QStringLiteral("we will meet at"), std::optional<QString>(), 4));
    EXPECT_FALSE(G::containsVerbatimRun(QStringLiteral("we will meet at"), std::optional<QString>(QString()), 4));
}

} // namespace
