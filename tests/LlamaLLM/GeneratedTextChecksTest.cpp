#include "LlamaLLM/GeneratedTextChecks.h"

#include "Platform/fakes/FakeSentenceTokenizer.h"
#include "Platform/linux/IcuSentenceTokenizer.h"

#include <gtest/gtest.h>

using namespace qb::llm;

namespace {

struct Case {
    const char* text;
    bool expected;
};

void expectAll(bool (*check)(const QString&), std::initializer_list<Case> cases, const char* what)
{
    for (const Case& c : cases)
        EXPECT_EQ(check(QString::fromUtf8(c.text)), c.expected) << what << ": \"" << c.text << "\"";
}

TEST(GeneratedTextChecks, TagsAndBrackets)
{
    expectAll(GeneratedTextChecks::looksLikeTag,
              {{"<b>", true}, {"<>", false}, {"<tool_call", true}, {"< a", false}, {"  <end_of_turn>\t", true},
               {"a<b>", false}},
              "looksLikeTag");
    expectAll(GeneratedTextChecks::isKnownHTMLTag,
              {{"</STRONG>", true}, {"<br/>", false}, {"<span class=x>", false}, {"<>", false}, {"<blockquote>", true},
               {"<tool>", false}},
              "isKnownHTMLTag");
    expectAll(GeneratedTextChecks::containsMarkupBracket,
              {{"a [b", true}, {"x > y", true}, {"plain (text)", false}}, "containsMarkupBracket");
}

TEST(GeneratedTextChecks, LinesAndEscapes)
{
    expectAll(GeneratedTextChecks::containsLineBreak,
              {{"one\ntwo", true}, {"one\r\ntwo", true}, {"a\u2028b", true}, {"a\u0085b", true}, {"one two", false}},
              "containsLineBreak");
    expectAll(GeneratedTextChecks::containsBlankLine,
              {{"one\ntwo", false}, {"one\n\ntwo", true}, {"one\r\n\r\ntwo", true}, {"one\r\ntwo", false}},
              "containsBlankLine");
    EXPECT_EQ(GeneratedTextChecks::firstLine(QStringLiteral("first\r\nsecond")), QStringLiteral("first"));
    EXPECT_EQ(GeneratedTextChecks::firstLine(QStringLiteral("first\u2029second")), QStringLiteral("first"));
    EXPECT_EQ(GeneratedTextChecks::firstLine(QStringLiteral("\nsecond")), QString());
    EXPECT_EQ(GeneratedTextChecks::firstLine(QString()), QString());
    expectAll(GeneratedTextChecks::containsEscapeSequence,
              {{"a\\nb", true}, {"\\u00e9", true}, {"\\x41", true}, {"\\7", true}, {"\\8", false}, {"a\\ b", false},
               {"trailing\\", false}, {"C:\\Users", true}, {"C:\\Docs", false}},
              "containsEscapeSequence");
}

TEST(GeneratedTextChecks, EchoAndThinkingMarkers)
{
    expectAll(GeneratedTextChecks::startsWithPromptEcho,
              {{"  User: hi", true}, {"app:", false}, {"App: Mail", true}, {"Context in which you write", true},
               {"<|im_start|>assistant", true}, {"<|tool_call>{}", true}, {"My writing\nmore", true},
               {"Model: yes", true}, {"Modeling clay", false}, {"I will send it", false}},
              "startsWithPromptEcho");
    expectAll(GeneratedTextChecks::startsWithThinkingMarker,
              {{"Thinking - first", true}, {"thinking about it", false}, {"\nReasoning: x", true},
               {"channel>final", true}},
              "startsWithThinkingMarker");
    EXPECT_EQ(GeneratedTextChecks::promptEchoPrefixes().size(), 30);
    EXPECT_EQ(GeneratedTextChecks::sentenceAbbreviations().size(), 48);
}

TEST(GeneratedTextChecks, EndsSentenceWithIcuSentences)
{
    const qb::platform::IcuSentenceTokenizer tokenizer;
    const Case cases[] = {
        {"Done.", true},      {"I will send it tomorrow.", true}, {"Version 3.", false}, {"Wait...", false},
        {"A.", false},        {"Call Dr.", false},                {"Really?", true},     {"Wow!  ", true},
        {"Okay", false},      {"", false},                        {"   ", false},        {"Paid 3.5 vs.", false},
        {"Ends in ok.\n", false}, // a trailing newline is not trimmed: the last character is not "."
    };
    for (const Case& c : cases)
        EXPECT_EQ(GeneratedTextChecks::endsSentence(QString::fromUtf8(c.text), tokenizer), c.expected) << c.text;
}

TEST(GeneratedTextChecks, EndsSentenceAsksTheTokenizerOnlyAfterTheCheapTests)
{
    qb::platform::FakeSentenceTokenizer tokenizer;
    EXPECT_FALSE(GeneratedTextChecks::endsSentence(QStringLiteral("Call Dr."), tokenizer));
    EXPECT_TRUE(tokenizer.calls().isEmpty());

    // "call dr." is not in the case-sensitive abbreviation set, so the tokenizer decides.
    tokenizer.setRule([](const QString& s) { return std::vector<std::pair<qsizetype, qsizetype>>{{0, s.size()}}; });
    EXPECT_FALSE(GeneratedTextChecks::endsSentence(QStringLiteral("call dr."), tokenizer));
    EXPECT_EQ(tokenizer.calls(), QStringList{QStringLiteral("call dr. Next")});
}

} // namespace
