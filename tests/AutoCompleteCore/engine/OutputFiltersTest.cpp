#include "AutoCompleteCore/engine/OutputFilters.h"

#include "GuardsTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace F = qb::core::OutputFilters;
using qb::core::OutputContext;
using qb::core::SuggestionOutputGuards::WriterIdentity;

OutputContext contextFor(const QString& textBefore, std::optional<QString> windowContext = std::nullopt)
{
    OutputContext c;
    c.textBefore = textBefore;
    c.linePrefix = textBefore.section(QLatin1Char('\n'), -1);
    c.windowContext = std::move(windowContext);
    return c;
}

// Each case: output, text before the caret, the expected result (nullptr: rejected) and the
// fragment of the log line that names the filter ("" when no line is expected).
struct FilterCase {
    const char* output;
    const char* textBefore;
    const char* result;
    const char* logged;
};

void runFilterCases(const std::vector<FilterCase>& cases, const WriterIdentity& identity = WriterIdentity())
{
    for (const FilterCase& c : cases) {
        guards_test::LogCapture log;
        const auto result = F::filterOutput(QString::fromUtf8(c.output),
                                            contextFor(QString::fromUtf8(c.textBefore)), identity);
        if (c.result) {
            EXPECT_EQ(result, QString::fromUtf8(c.result)) << "«" << c.output << "» after «" << c.textBefore << "»";
        } else {
            EXPECT_EQ(result, std::nullopt) << "«" << c.output << "» after «" << c.textBefore << "»";
        }
        if (*c.logged) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged)))
                << c.output << " logged: " << log.all().join(QLatin1Char('|')).toStdString();
        }
    }
}

TEST(OutputFilters, PassesPlainContinuationsUnchanged)
{
    runFilterCases({
        {"hello", "I said ", "hello", ""},
        {" hello", "I said", " hello", ""},
        {" and then we left  ", "We ate", " and then we left  ", ""},
        {"lo", "hel", "lo", ""},
        {"'s fine", "it", "'s fine", ""},
        {", and more", "eggs", ", and more", ""},
        {"to the park", "We went to", "to the park", ""},
        {"example.com is up", "Check ", "example.com is up", ""},
    });
}

TEST(OutputFilters, SafetyNets)
{
    guards_test::LogCapture log;
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("aaaaaa")), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] SAFETY-NET: repetitive pattern \"aaaaaa\"")));
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("aAaAaA")), QStringLiteral("aAaAaA"));
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("ab")), QStringLiteral("ab"));
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("......")), QStringLiteral("......"));
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("aa.....")), QStringLiteral("aa....."));
    EXPECT_EQ(F::applySafetyNets(QStringLiteral(" \t ")), std::nullopt);

    EXPECT_EQ(F::applySafetyNets(QStringLiteral("see you soon \\u then")), QStringLiteral("see you soon"));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[LLM] SAFETY-NET: truncated at escape artifact \"see you soon \\u then\" \u2192 \"see you soon\"")));
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("x\\x41")), QStringLiteral("x"));
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("  \\u00e9")), std::nullopt);
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("line\\nbreak")), QStringLiteral("line\\nbreak"));
    EXPECT_EQ(F::applySafetyNets(QStringLiteral("path\\8")), QStringLiteral("path\\8"));
}

// Text from a model with damaged token texts carries U+FFFD (and worse) in the middle, where no
// trimming reaches: the whole suggestion abstains, for the final text and a partial alike.
// Emoji sequences joined by ZWJ, tabs and accented or non-Latin text pass.
TEST(OutputFilters, CharactersNoSuggestionMayInsertMakeItAbstain)
{
    guards_test::LogCapture log;
    const QString refused[] = {
        QStringLiteral(", he\uFFFD\uFFFD\uFFFDwas very"), QStringLiteral("and \uFFFD"),
        QStringLiteral("see \uFFFC here"),                QStringLiteral("secret \uE000 code"),
        QStringLiteral("a\u0001b"),                        QStringLiteral("bell\u0007 rings"),
        QStringLiteral("x \u0378 y"), // unassigned
    };
    for (const QString& text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(F::applySafetyNets(text), std::nullopt);
        EXPECT_EQ(F::filterOutput(text, contextFor(QString()), WriterIdentity()), std::nullopt);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] SAFETY-NET: undecodable or invisible character")));
    const QString kept[] = {
        QStringLiteral("works \U0001F469\u200D\U0001F4BB today"), QStringLiteral("na\u00EFve caf\u00E9"),
        QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442 \u4F60\u597D"), QStringLiteral("a\tb"),
    };
    for (const QString& text : kept)
        EXPECT_EQ(F::applySafetyNets(text), text) << text.toStdString();
}

TEST(OutputFilters, LinksMarkupAndEchoes)
{
    runFilterCases({
        {"see www.example.com", "", nullptr, "[LLM] Filtered: fabricated URL/email"},
        {"go to https://x", "", nullptr, "fabricated URL/email"},
        {"write to anna@", "", nullptr, "fabricated URL/email"},
        {"\u2026and then", "", nullptr, "[LLM] Filtered: unusual punctuation start"},
        {"**Note**", "", nullptr, "unusual punctuation start"},
        {"---", "", nullptr, "[LLM] Filtered: formatting artifact"},
        {"!!!!!!", "", nullptr, "[LLM] Filtered: formatting artifact"},
        {"a **b**", "", nullptr, "[LLM] Filtered: formatting artifact"},
        {"__init__ method", "", nullptr, "[LLM] Filtered: markdown-style prefix artifact"},
        {"-- note", "", nullptr, "markdown-style prefix artifact"},
        {"user: thanks", "", nullptr, "[LLM] Filtered: prompt template echo"},
        {"Writer: thanks", "", nullptr, "prompt template echo"},
        {"<|im_end|>", "", nullptr, "prompt template echo"},
        {"Today is Monday", "", nullptr, "prompt template echo"},
        {"User", "", nullptr, "[LLM] Filtered: role-token artifact"},
        {"This message describes a plan", "Notes:\n", nullptr, "[LLM] Filtered: meta-commentary opener"},
        {"Sure, will do.", "Could you send it?", nullptr, "[LLM] Filtered: reply-shaped assent"},
        {"(lo", "hel", nullptr, "[LLM] Filtered: mid-word boundary artifact \"(lo\""},
    });
    EXPECT_FALSE(F::isFormattingArtifact(QStringLiteral("--")));
    EXPECT_FALSE(F::isFormattingArtifact(QStringLiteral("see **this**")));
    EXPECT_FALSE(F::isFormattingArtifact(QStringLiteral("(1) 2.")));
    EXPECT_TRUE(F::startsWithRoleToken(QStringLiteral("  <start_of_turn>model")));
    EXPECT_FALSE(F::startsWithRoleToken(QStringLiteral("users")));
    EXPECT_FALSE(F::looksLikeFabricatedLink(QStringLiteral("example.com")));
    EXPECT_FALSE(F::looksLikeFabricatedLink(QStringLiteral("meet @ noon")));
}

TEST(OutputFilters, WriterAddressInThePass)
{
    const WriterIdentity john(QStringLiteral("John Smith"));
    runFilterCases({
                       {"John Smith", "Looking forward to it. ", nullptr, "[LLM] Filtered: writer self-address"},
                       {"  Thanks for the update, John.", "Great. ", "  Thanks for the update.",
                        "[LLM] Trimmed writer vocative: \"Thanks for the update, John.\" \u2192 \"Thanks for the update.\""},
                   },
                   john);
}

TEST(OutputFilters, EchoesOfWhatTheWriterTyped)
{
    runFilterCases({
        {"store and bought milk", "I went to the store", nullptr, "[LLM] Filtered: immediate word echo \"store\""},
        {"Store, and bought milk", "I went to the (store)", nullptr, "immediate word echo \"store\""},
        {"tomorrow morning", "I will send the report tomorrow", nullptr, "immediate word echo"},
        {"the report tomorrow morning", "I will send the report tomorrow", "morning",
         "[LLM] Stripped prefix overlap: \"the report tomorrow morning\" \u2192 \"morning\""},
        {"The  Report\ntomorrow   morning  comes", "Send the report", "tomorrow morning comes", ""},
        {"report tomorrow", "I will send the report tomorrow", nullptr,
         "[LLM] Filtered: suggestion entirely overlaps context"},
        {"the report ---", "send the report", nullptr, "[LLM] Filtered: formatting artifact after overlap strip"},
        {"the report user", "send the report", nullptr, "[LLM] Filtered: role-token artifact after overlap strip"},
        {"send it soon and we will meet at noon", "so we will meet at noon. Please send it", nullptr,
         "[LLM] Filtered: verbatim draft echo"},
        {"we will meet at noon", "So we will meet at noon. Then", nullptr, "verbatim draft echo"},
    });
}

TEST(OutputFilters, WindowContextEchoNeedsFiveWords)
{
    guards_test::LogCapture log;
    const auto ctx = contextFor(QStringLiteral("Reply: "), QStringLiteral("The quarterly numbers look strong this year"));
    EXPECT_EQ(F::filterOutput(QStringLiteral("numbers look strong this year"), ctx, WriterIdentity()), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[LLM] Filtered: verbatim window-context echo")));
    EXPECT_EQ(F::filterOutput(QStringLiteral("numbers look strong this"), ctx, WriterIdentity()),
              QStringLiteral("numbers look strong this"));
}

TEST(OutputFilters, StripPrefixOverlapNeedsTwoWords)
{
    EXPECT_EQ(F::stripPrefixOverlap(QStringLiteral("tomorrow morning"), QStringLiteral("the report tomorrow")),
              std::nullopt);
    EXPECT_EQ(F::stripPrefixOverlap(QStringLiteral("a b c d e f g h i"), QStringLiteral("a b c d e f g h")),
              QStringLiteral("i"));
    EXPECT_EQ(F::stripPrefixOverlap(QStringLiteral("x"), QStringLiteral("a x")), std::nullopt);
}

TEST(OutputFilters, WordKeysAndTrailingFragment)
{
    EXPECT_EQ(F::firstWordKey(QStringLiteral("  (Hello), world")), QStringLiteral("hello"));
    EXPECT_EQ(F::lastWordKey(QStringLiteral("see the \u201CStore!\u201D ")), QStringLiteral("store"));
    EXPECT_EQ(F::firstWordKey(QStringLiteral(" ... ")), std::nullopt);
    EXPECT_EQ(F::lastWordKey(QString()), std::nullopt);
    EXPECT_EQ(F::trailingWordFragment(QStringLiteral("I don\u2019t")), QStringLiteral("don\u2019t"));
    EXPECT_EQ(F::trailingWordFragment(QStringLiteral("hello ")), QString());
    EXPECT_EQ(F::trailingWordFragment(QStringLiteral("caf\u00E9")), QStringLiteral("caf\u00E9"));
    EXPECT_EQ(F::trailingWordFragment(QString()), QString());
}

TEST(OutputFilters, FirstSentence)
{
    struct Case {
        const char* text;
        const char* first;
    } cases[] = {
        {"Thanks. See you", "Thanks."},
        {"Meet Dr. Smith at 3.30 today. Then", "Meet Dr. Smith at 3.30 today."},
        {"She said \"stop.\" Then", "She said \"stop.\""},
        {"Wait! (Really.) Ok", "Wait!"},
        {"Really?! Yes", "Really?!"},
        {"No!!! Stop", "No!!!"},
        {"e.g. this", "e.g. this"},
        {"J. Smith wrote", "J. Smith wrote"},
        {"Done.", "Done."},
        {"Done.  ", "Done.  "},
        {"See p. 12 now", "See p. 12 now"},
        {"a.b c", "a.b c"},
        {"... then more", "... then more"},
        {"no end here", "no end here"},
        {"Ok.\nNext line", "Ok."},
        {"It is late. may we go", "It is late."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(F::firstSentence(QString::fromUtf8(c.text)), QString::fromUtf8(c.first)) << c.text;
}

} // namespace
