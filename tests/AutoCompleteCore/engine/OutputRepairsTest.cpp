#include "AutoCompleteCore/engine/OutputRepairs.h"

#include "GuardsTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace R = qb::core::OutputRepairs;
using qb::core::OutputContext;

OutputContext before(const QString& textBefore, QStringList terms = {})
{
    OutputContext c;
    c.textBefore = textBefore;
    c.contextTerms = std::move(terms);
    return c;
}

TEST(OutputRepairs, SafetyNetWordJoin)
{
    struct Case {
        const char* textBefore;
        const char* text;
        bool isMidWord;
        const char* language; // nullptr: none
        const char* result;
    } cases[] = {
        {"", " hello", false, nullptr, " hello"},
        {"Hi ", " hello", false, nullptr, "hello"},
        {"Hi\u00A0", "\u202F hello", false, nullptr, "hello"},
        {"Done.", "hello", false, nullptr, " hello"},
        {"Hi", "there", false, nullptr, " there"},
        {"Hi", "there", true, nullptr, "there"},
        {"Bonjour", " !", false, "fr", " !"},
        {"Bonjour", " !", false, "en", "!"},
        {"word", " .", false, nullptr, "."},
        {"don'", " t know", true, nullptr, "t know"},
        {"l'", " homme", true, "fr", "homme"},
        {"it", " 's fine", true, nullptr, "'s fine"},
        {"it", " ’s fine", true, nullptr, "’s fine"},
        {"rock\u2019", "n roll", true, nullptr, " n roll"},
        {"don\u2019", "t", true, nullptr, "t"},
        {"l\u2019", "homme", true, "fr", "homme"},
        {"(see)", "Next", false, nullptr, " Next"},
        {"x", " something", false, nullptr, " something"},
        {"Hi,", "there", false, nullptr, "there"},
        {"7", "am", false, nullptr, "am"},
    };
    for (const Case& c : cases) {
        const std::optional<QString> language =
            c.language ? std::optional<QString>(QString::fromUtf8(c.language)) : std::nullopt;
        EXPECT_EQ(R::safetyNetWordJoin(QString::fromUtf8(c.text), before(QString::fromUtf8(c.textBefore)), c.isMidWord,
                                       language),
                  QString::fromUtf8(c.result))
            << "«" << c.textBefore << "» + «" << c.text << "»";
    }
    guards_test::LogCapture log;
    R::safetyNetWordJoin(QStringLiteral("there"), before(QStringLiteral("Hi")), false, std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] SAFETY-NET: word-join fix \u2014 inserting space between 'i' and 't'")));
}

TEST(OutputRepairs, MidWordSpacing)
{
    auto checker = guards_test::makeEnglishChecker();
    struct Case {
        const char* textBefore;
        const char* text;
        bool isMidWord;
        const char* result;
    } cases[] = {
        {"Please confi", " rm the booking", true, "rm the booking"},
        {"Please confi", "\t rm", true, "rm"},
        {"co", " ol", true, " ol"},                   // partial word under 3 characters
        {"Please confi", " rm the booking", false, " rm the booking"},
        {"Please confi", " zz", true, " zz"},         // no word
        {"Please confi", " 12", true, " 12"},
        {"Please confi", "rm", true, "rm"},           // no blank to remove
        {"Please conf1", " rm", true, " rm"},         // text before ends with a digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(R::repairMidWordSpacing(QString::fromUtf8(c.text), before(QString::fromUtf8(c.textBefore)),
                                          c.isMidWord, std::nullopt, checker),
                  QString::fromUtf8(c.result))
            << "«" << c.textBefore << "» + «" << c.text << "»";

    guards_test::LogCapture log;
    EXPECT_EQ(R::repairMidWordSpacing(QStringLiteral(" netes"), before(QStringLiteral("Kuber"), {"Kubernetes"}), true,
                                      std::nullopt, checker),
              QStringLiteral("netes"));
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Mid-word spacing repair (context-term): \" netes\" -> \"netes\"")));
    R::repairMidWordSpacing(QStringLiteral(" rm it"), before(QStringLiteral("confi")), true, std::nullopt, checker);
    EXPECT_TRUE(log.contains(QStringLiteral("(dictionary-completion)")));
}

TEST(OutputRepairs, ContractionSpacing)
{
    guards_test::LogCapture log;
    EXPECT_EQ(R::repairContractionSpacing(QStringLiteral("I don 't think it 's ready")),
              QStringLiteral("I don't think it's ready"));
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Contraction spacing repair: \"I don 't think it 's ready\" \u2192 "
                                            "\"I don't think it's ready\"")));
    EXPECT_EQ(R::repairContractionSpacing(QStringLiteral("it \u2019s")), QStringLiteral("it\u2019s"));
    EXPECT_EQ(R::repairContractionSpacing(QStringLiteral("IT 'S 5 O 'CLOCK")), QStringLiteral("IT'S 5 O'CLOCK"));
    EXPECT_EQ(R::repairContractionSpacing(QStringLiteral("the 'start' of it")), QStringLiteral("the 'start' of it"));
    EXPECT_EQ(R::repairContractionSpacing(QStringLiteral("we 'll\tsee")), QStringLiteral("we'll\tsee"));
    EXPECT_EQ(R::repairContractionSpacing(QStringLiteral("no apostrophe  here")), QStringLiteral("no apostrophe  here"));
}

TEST(OutputRepairs, InteriorLineBreaksAndBlankRuns)
{
    struct Case {
        const char* text;
        const char* lines;  // after collapseInteriorLineBreaks
        const char* blanks; // after collapseInteriorSpaceRuns
    } cases[] = {
        {"and then\n\nwe left", "and then we left", "and then\n\nwe left"},
        {"\nHello", "\nHello", "\nHello"},
        {"Hello\n", "Hello\n", "Hello\n"},
        {"a \r\n b", "a b", "a \r\n b"},
        {"a \n  b", "a b", "a \n  b"},
        {"see  you\tsoon  ", "see  you\tsoon  ", "see you soon  "},
        {"  lead", "  lead", "  lead"},
        {"one two", "one two", "one two"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(R::collapseInteriorLineBreaks(QString::fromUtf8(c.text)), QString::fromUtf8(c.lines)) << c.text;
        EXPECT_EQ(R::collapseInteriorSpaceRuns(QString::fromUtf8(c.text)), QString::fromUtf8(c.blanks)) << c.text;
    }
}

TEST(OutputRepairs, WordFragmentAfterACutOff)
{
    auto checker = guards_test::makeEnglishChecker();
    struct Case {
        const char* text;
        const char* stopReason; // nullptr: none
        bool fragment;
    } cases[] = {
        {"we will meet at the stati", "max-tokens", true},
        {"we will meet at the stati", "word-limit(6)", true},
        {"we will meet at the stati", "low-confidence(0.1)", true},
        {"we will meet at the Stati", "max-tokens", false},  // names and sentence starts
        {"we will meet at the stati", "eog", false},
        {"we will meet at the stati", nullptr, false},
        {"we will meet at the stat", "max-tokens", false},   // four letters
        {"we will meet at the station", "max-tokens", false}, // a real word
        {"we will meet at the xyzzy", "max-tokens", false},   // nothing completes it
        {"we will meet at the stati.", "max-tokens", false},  // does not end with a letter
        {"at the (stati", "max-tokens", true},
    };
    for (const Case& c : cases) {
        const std::optional<QString> stop =
            c.stopReason ? std::optional<QString>(QString::fromUtf8(c.stopReason)) : std::nullopt;
        EXPECT_EQ(R::endsWithWordFragment(QString::fromUtf8(c.text), stop, std::nullopt, checker), c.fragment)
            << c.text << " / " << (c.stopReason ? c.stopReason : "none");
    }
    // The misspelling is asked in the checker's current language, completions in the locale.
    checker.resetCalls();
    R::endsWithWordFragment(QStringLiteral("the stati"), QStringLiteral("max-tokens"), QStringLiteral("en_GB"), checker);
    ASSERT_EQ(checker.checkCalls().size(), 1u);
    EXPECT_EQ(checker.checkCalls()[0].language, std::nullopt);
    ASSERT_EQ(checker.completionCalls().size(), 1u);
    EXPECT_EQ(checker.completionCalls()[0].language, QStringLiteral("en_GB"));
}

TEST(OutputRepairs, SmallPredicates)
{
    EXPECT_TRUE(R::endsWithHorizontalSpace(QStringLiteral("a\u00A0")));
    EXPECT_TRUE(R::endsWithHorizontalSpace(QStringLiteral("a\t")));
    EXPECT_FALSE(R::endsWithHorizontalSpace(QStringLiteral("a\n")));
    EXPECT_FALSE(R::endsWithHorizontalSpace(QString()));
    EXPECT_TRUE(R::startsWithBareContractionSuffix(QStringLiteral("t know")));
    EXPECT_TRUE(R::startsWithBareContractionSuffix(QStringLiteral("LL")));
    EXPECT_FALSE(R::startsWithBareContractionSuffix(QStringLiteral("then")));
    EXPECT_TRUE(R::startsWithContractionSuffix(QStringLiteral("\u2019clock.")));
    EXPECT_FALSE(R::startsWithContractionSuffix(QStringLiteral("'sam")));
    EXPECT_EQ(R::leadingWordCharacters(QStringLiteral("don't go")), QStringLiteral("don't"));
    EXPECT_EQ(R::trailingWordForFragmentCheck(QStringLiteral("say \u201Chello\u201D")), std::nullopt);
    EXPECT_EQ(R::trailingWordForFragmentCheck(QStringLiteral("(o'brie")), QStringLiteral("o'brie"));
    EXPECT_EQ(R::trailingWordForFragmentCheck(QStringLiteral("at the \U0001F642stati")), QStringLiteral("stati"));
}

} // namespace
