// The per-token rules of generation against a scripted token source: stop reasons, deferral,
// healing, tags, line breaks, UTF-8 assembly, partials and confidence figures.
#include "LlamaLLM/GenerationLoop.h"

#include "ServiceTestSupport.h"

#include "Platform/fakes/FakeSentenceTokenizer.h"

#include <map>

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

using Token = NextTokenSource::Token;

// Plays a list of pieces as sampled tokens. Equal pieces share one token id. "<eog>" is an
// end-of-generation token, "<none>" a token without text; "\\xNN" escapes are raw bytes.
class ScriptedSource final : public NextTokenSource {
public:
    explicit ScriptedSource(const std::vector<std::string>& pieces)
    {
        for (const std::string& p : pieces)
            m_samples.push_back(idOf(p));
    }
    Token idOf(const std::string& piece)
    {
        const auto it = m_ids.find(piece);
        if (it != m_ids.end())
            return it->second;
        const Token id = Token(m_ids.size() + 1);
        m_ids[piece] = id;
        m_texts[id] = piece;
        return id;
    }

    int applyPrefixConstraint(const QString& prefix, bool withWordValidation) override
    {
        constraints.push_back({prefix, withWordValidation});
        const auto it = allowedByPrefix.find(prefix);
        return it == allowedByPrefix.end() ? 0 : it->second;
    }
    std::optional<HealingSplit> multiTokenHealingSplit(const QString&) override { return split; }
    void acceptForced(Token token) override { forcedAccepted.push_back(token); }
    void applyFirstTokenBiases(bool wordBoundary, bool newWordStart, const std::set<Token>& avoid) override
    {
        biasCalls.push_back({wordBoundary, newWordStart, avoid.size()});
    }
    Token sample(std::int64_t) override { return m_next < m_samples.size() ? m_samples[m_next++] : idOf("<eog>"); }
    bool isEndOfGeneration(Token token) const override { return m_texts.at(token) == "<eog>"; }
    std::optional<QByteArray> pieceBytes(Token token) const override
    {
        const std::string& t = m_texts.at(token);
        if (t == "<none>")
            return std::nullopt;
        return QByteArray::fromStdString(t);
    }
    std::int32_t decode(Token token, std::int32_t position) override
    {
        decoded.push_back({token, position});
        return decoded.size() == failDecodeNumber ? 1 : 0;
    }
    float top2Gap() override { return m_gap < gaps.size() ? gaps[m_gap++] : 10.0f; }

    struct Constraint {
        QString prefix;
        bool validated;
    };
    struct BiasCall {
        bool wordBoundary, newWordStart;
        std::size_t avoided;
    };
    std::map<QString, int> allowedByPrefix;
    std::optional<HealingSplit> split;
    std::vector<Constraint> constraints;
    std::vector<Token> forcedAccepted;
    std::vector<BiasCall> biasCalls;
    std::vector<std::pair<Token, std::int32_t>> decoded;
    std::size_t failDecodeNumber = 0; // 1-based decode call that fails with code 1
    std::vector<float> gaps;

private:
    std::map<std::string, Token> m_ids;
    std::map<Token, std::string> m_texts;
    std::vector<Token> m_samples;
    std::size_t m_next = 0;
    std::size_t m_gap = 0;
};

struct Outcome {
    QString text;
    QString reason;
    std::int64_t tokens;
};

class GenerationLoopTest : public ::testing::Test {
protected:
    GenerationLoopTest()
    {
        env.sampling = {0.0f, 0.05f, 20, 100, 100, false, 0.0f};
        env.modelFormat = [this] { return format; };
        env.sentenceTokenizer = &sentences;
        request.promptTokenCount = 50;
    }
    CompletionResult run(ScriptedSource& source) { return runGenerationLoop(source, request, env); }
    Outcome play(const std::vector<std::string>& pieces)
    {
        ScriptedSource source(pieces);
        const CompletionResult r = run(source);
        return {r.text, r.stopReason, r.tokenCount};
    }

    GenerationEnvironment env;
    GenerationRequest request;
    ModelFormat format = ModelFormat::chatml;
    platform::FakeSentenceTokenizer sentences;
    LogCapture log;
};

void expectOutcome(const Outcome& got, const Outcome& want, const char* name)
{
    EXPECT_EQ(got.text, want.text) << name;
    EXPECT_EQ(got.reason, want.reason) << name;
    EXPECT_EQ(got.tokens, want.tokens) << name;
}

TEST_F(GenerationLoopTest, PieceRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        Outcome expected;
    };
    const Case cases[] = {
        {"eog first", {"<eog>"}, {"", "eog-first-token", 0}},
        {"eog later", {"Hi", "<eog>"}, {"Hi", "eog", 1}},
        {"eog after skipped line break", {"\n", "<eog>"}, {"", "eog", 0}},
        {"eog after skipped tag", {"<|x|>", "<eog>"}, {"", "eog", 0}},
        {"no text", {"Hi", "<none>"}, {"Hi", "untokenizable", 1}},
        {"emoji over two tokens", {"Hi ", "\xF0\x9F\x98", "\x80", "<eog>"}, {"Hi \xF0\x9F\x98\x80", "eog", 3}},
        {"leading line break skipped, next ends", {"\n", "Hello", " there\nNext"}, {"Hello there", "newline", 2}},
        {"first piece with text after break", {"\nHello", "<eog>"}, {"Hello", "eog", 1}},
        {"paragraph break keeps first line", {"Hello", " there\n\nNext"}, {"Hello there", "paragraph-break", 2}},
        {"paragraph break in first piece", {"\n\nA\n\nB"}, {"A", "paragraph-break", 1}},
        {"known html tag skipped after text", {"Hello", "<b>", " world", "<eog>"}, {"Hello world", "eog", 2}},
        {"unknown tag after text", {"Hello", "<custom>"}, {"Hello", "special-token(<custom>)", 1}},
        {"fourth tag stops", {"<b>", "<i>", "<b>", "<i>"}, {"", "special-token(<i>)", 0}},
        {"escape artifact dropped", {"Hello", " \\n"}, {"Hello", "escape-artifact", 1}},
        {"bracket after text dropped", {"Hello", " [x"}, {"Hello", "bracket-artifact", 1}},
        {"bracket as first piece kept", {"(see", "<eog>"}, {"(see", "eog", 1}},
        {"prompt header echo", {"My", " writing:", " x"}, {"", "prompt-header-echo", 2}},
        {"three equal tokens", {"ha", "ha", "ha", "ha"}, {"hahaha", "token-repetition", 3}},
        {"trailing replacement and space removed", {"Hi", " \xFF", "<eog>"}, {"Hi", "eog", 2}},
    };
    for (const Case& c : cases)
        expectOutcome(play(c.pieces), c.expected, c.name);
}

TEST_F(GenerationLoopTest, DoneLineKeepsPercentSignsOfModelText)
{
    expectOutcome(play({"Hello", "<%4>"}), {"Hello", "special-token(<%4>)", 1}, "percent tag");
    EXPECT_TRUE(log.contains(QStringLiteral("stop=special-token(<%4>) text=\"Hello\"")));
}

TEST_F(GenerationLoopTest, BudgetZeroAndMaxTokens)
{
    request.maxTokensOverride = 0;
    ScriptedSource none({"Hi"});
    const CompletionResult empty = run(none);
    EXPECT_EQ(empty.text, QString());
    EXPECT_EQ(empty.stopReason, QStringLiteral("max-tokens"));
    EXPECT_EQ(empty.tokenCount, 0);
    EXPECT_FALSE(empty.firstTokenGap || empty.meanTop2Gap || empty.minTop2Gap);

    request.maxTokensOverride = 3;
    ScriptedSource source({"a", " b", " c", " d"});
    source.gaps = {4.0f, 1.0f, 2.5f};
    const CompletionResult r = run(source);
    EXPECT_EQ(r.text, QStringLiteral("a b c"));
    EXPECT_EQ(r.stopReason, QStringLiteral("max-tokens"));
    EXPECT_EQ(r.firstTokenGap, 4.0f);
    EXPECT_EQ(r.minTop2Gap, 1.0f);
    EXPECT_FLOAT_EQ(*r.meanTop2Gap, 2.5f);
    // Positions follow the prompt; every kept token was decoded once in order.
    EXPECT_EQ(source.decoded.front().second, 50);
    EXPECT_EQ(source.decoded.back().second, 52);
}

TEST_F(GenerationLoopTest, WordLimitDefersInsideAWord)
{
    env.sampling.maxWords = 7;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        Outcome expected;
    };
    const std::vector<std::string> six{"one", " two", " three", " four", " five", " six"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = six;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        {"next word not added", with({" sev", " eight"}), {"one two three four five six sev", "word-limit(7)", 7}},
        {"word finishes", with({" sev", "en", " eight"}), {"one two three four five six seven", "word-limit(7)", 8}},
        {"two continuing pieces at most", with({" sev", "en", "th", "ly"}),
         {"one two three four five six seventh", "word-limit(7)", 9}},
        {"punctuation stops at once", with({" done.", " eight"}), {"one two three four five six done.", "word-limit(7)", 7}},
    };
    for (const Case& c : cases)
        expectOutcome(play(c.pieces), c.expected, c.name);
    EXPECT_TRUE(log.contains(QStringLiteral("[GEN] Deferring word-limit(7) to avoid mid-word truncation")));

    request.afterComma = true;
    env.sampling.maxWordsAfterComma = 10;
    expectOutcome(play(with({" 7", " 8", " 9", " 10,", " 11"})), {"one two three four five six 7 8 9 10,", "word-limit(10)", 10},
                  "after comma");
}

TEST_F(GenerationLoopTest, SentenceEndNeedsEnoughWords)
{
    env.sampling.maxWords = 7; // at least 3 words
    env.sampling.stopAtSentence = true;
    expectOutcome(play({"Hi", " there.", " It", " works", " well."}), {"Hi there. It works well.", "sentence-end", 5},
                  "five words");
    expectOutcome(play({"Hi", " there.", "<eog>"}), {"Hi there.", "eog", 2}, "two words");
}

TEST_F(GenerationLoopTest, LowConfidenceStopsAfterThreeWords)
{
    env.sampling.confidenceStopGap = 0.5f;
    ScriptedSource early({"One", " two", " three", "<eog>"});
    early.gaps = {0.3f, 0.3f, 9.0f};
    EXPECT_EQ(run(early).stopReason, QStringLiteral("eog")); // two words: no stop

    ScriptedSource letter({"One", " two", " thr", "ee", " four"});
    letter.gaps = {9, 9, 0.3f, 9};
    const auto deferred = run(letter);
    EXPECT_EQ(deferred.text, QStringLiteral("One two three"));
    EXPECT_EQ(deferred.stopReason, QStringLiteral("low-confidence(0.3)"));

    ScriptedSource punct({"One", " two", " three.", " four"});
    punct.gaps = {9, 9, 0.3f};
    const auto now = run(punct);
    EXPECT_EQ(now.text, QStringLiteral("One two three."));
    EXPECT_EQ(now.stopReason, QStringLiteral("low-confidence(0.3)"));
    EXPECT_TRUE(log.contains(QStringLiteral("[GEN] Low confidence (gap=0.3) after 3 words — stopping early")));
}

TEST_F(GenerationLoopTest, DecodeFailuresEndWithTheirReason)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::size_t failing;
        Outcome expected;
    };
    const Case cases[] = {
        {"mid generation", {"Hi", " there"}, 2, {"Hi there", "decode-error(1)", 2}},
        {"skipped tag", {"<b>"}, 1, {"", "decode-error(1)-special-skip", 0}},
        {"incomplete character", {"\xC3"}, 1, {"", "decode-error(1)-utf8-buffer", 1}},
        {"skipped line break", {"\n"}, 1, {"", "decode-error(1)-newline-skip", 0}},
    };
    for (const Case& c : cases) {
        ScriptedSource source(c.pieces);
        source.failDecodeNumber = c.failing;
        const CompletionResult r = run(source);
        expectOutcome({r.text, r.stopReason, r.tokenCount}, c.expected, c.name);
    }
}

TEST_F(GenerationLoopTest, TokenHealing)
{
    request.isMidWord = true;
    request.partialWord = QStringLiteral("hel");
    {
        ScriptedSource source({" hello", " world", "<eog>"});
        source.allowedByPrefix[QStringLiteral("hel")] = 5;
        const auto r = run(source);
        EXPECT_EQ(r.text, QStringLiteral("lo world"));
        ASSERT_EQ(source.constraints.size(), 1u);
        EXPECT_TRUE(source.constraints[0].validated);
        EXPECT_FALSE(source.biasCalls.at(0).wordBoundary); // mid-word: no boundary bias
    }
    {
        ScriptedSource source({"hel", "p", "<eog>"}); // first piece equals the typed letters
        source.allowedByPrefix[QStringLiteral("hel")] = 1;
        const auto r = run(source);
        EXPECT_EQ(r.text, QStringLiteral("p"));
        EXPECT_EQ(r.tokenCount, 2);
    }
    {
        request.partialWord = QStringLiteral("it'");
        ScriptedSource source({"it'", " s", " fine", "<eog>"});
        source.allowedByPrefix[QStringLiteral("it'")] = 1;
        EXPECT_EQ(run(source).text, QStringLiteral("s fine"));
        EXPECT_TRUE(log.contains(QStringLiteral("dropped the boundary space after apostrophe-final prefix 'it''")));
    }
    {
        request.partialWord = QStringLiteral("zzq");
        ScriptedSource source({"x"});
        const auto r = run(source);
        EXPECT_EQ(r.stopReason, QStringLiteral("no-prefix-match"));
        EXPECT_EQ(r.text, QString());
        EXPECT_TRUE(source.decoded.empty());
    }
}

TEST_F(GenerationLoopTest, MultiTokenHealingForcesThePrefixPieces)
{
    request.partialWord = QStringLiteral("unbeliev");
    ScriptedSource source({"able", " story", "<eog>"});
    source.split = HealingSplit{{901, 902}, QStringLiteral("iev")};
    source.allowedByPrefix[QStringLiteral("iev")] = 2;
    const auto r = run(source);
    EXPECT_EQ(source.forcedAccepted, (std::vector<Token>{901, 902}));
    ASSERT_GE(source.decoded.size(), 3u);
    EXPECT_EQ(source.decoded[0], (std::pair<Token, std::int32_t>{901, 50}));
    EXPECT_EQ(source.decoded[1], (std::pair<Token, std::int32_t>{902, 51}));
    EXPECT_EQ(source.decoded[2].second, 52);
    EXPECT_FALSE(source.constraints.at(1).validated);
    EXPECT_EQ(r.tokenCount, 2); // forced tokens are not generated tokens

    ScriptedSource failing({"able"});
    failing.split = source.split;
    failing.failDecodeNumber = 1;
    EXPECT_EQ(run(failing).stopReason, QStringLiteral("decode-error(1)-heal-fallback"));
}

TEST_F(GenerationLoopTest, FirstTokenBiasesOnlyBeforeText)
{
    request.endsWithSpace = true;
    request.avoidTokens = std::set<Token>{7, 8};
    ScriptedSource source({"\n", "Hi", " there", "<eog>"});
    run(source);
    ASSERT_EQ(source.biasCalls.size(), 2u); // the skipped line break left the text empty
    EXPECT_TRUE(source.biasCalls[0].wordBoundary);
    EXPECT_TRUE(source.biasCalls[0].newWordStart);
    EXPECT_EQ(source.biasCalls[0].avoided, 2u);
}

TEST_F(GenerationLoopTest, CancellationAndPartial)
{
    QStringList partials;
    request.onPartial = [&](const QString& p) { partials << p; };
    int steps = 0;
    request.isCancelled = [&] { return ++steps > 4; };
    const auto r = [&] {
        ScriptedSource source({"Hello", " big", " wide", " world", " again"});
        return run(source);
    }();
    EXPECT_EQ(r.stopReason, QStringLiteral("cancelled"));
    EXPECT_EQ(r.text, QStringLiteral("Hello big wide world"));
    EXPECT_EQ(partials, QStringList{QStringLiteral("Hello big")});

    bool serviceFlag = true;
    env.serviceCancelled = [&] { return serviceFlag; };
    ScriptedSource source({"Hello"});
    const auto cancelled = run(source);
    EXPECT_EQ(cancelled.stopReason, QStringLiteral("cancelled"));
    EXPECT_TRUE(cancelled.text.isEmpty());
    EXPECT_TRUE(source.decoded.empty());
}

TEST_F(GenerationLoopTest, Gemma4Guards)
{
    format = ModelFormat::gemma4Turn;
    expectOutcome(play({"Hi", " <|channel>x"}), {"Hi", "gemma4-control-token(<|channel>)", 1}, "control marker");
    expectOutcome(play({"thinking", ": about", " it"}), {"", "gemma4-thinking-leak", 2}, "thinking leak");
    format = ModelFormat::chatml;
    expectOutcome(play({"thinking", ": about", "<eog>"}), {"thinking: about", "eog", 2}, "other formats");
}

TEST(GenerationStopRules, SmallRules)
{
    EXPECT_EQ(countWords(QStringLiteral(" one\ttwo\n three  ")), 3);
    EXPECT_EQ(countWords(QString()), 0);
    EXPECT_TRUE(continuesWord(QStringLiteral("sev"), QStringLiteral("en")));
    EXPECT_FALSE(continuesWord(QStringLiteral("sev"), QStringLiteral(" en")));
    EXPECT_FALSE(continuesWord(QStringLiteral("sev."), QStringLiteral("en")));
    EXPECT_EQ(cleanUpGeneratedText(QString::fromUtf8("\n\nHello \xEF\xBF\xBD")), QStringLiteral("Hello"));
    EXPECT_EQ(cleanUpGeneratedText(QStringLiteral("\\n\\tHi ")), QStringLiteral("Hi"));
    const auto limits = StopLimits::from({0, 0, 0, 3, 9, true, 0}, false);
    EXPECT_EQ(limits.minSentenceWords, 2);
    EXPECT_EQ(StopLimits::from({0, 0, 0, 9, 4, true, 0}, true).wordLimit, 4);
    EXPECT_EQ(StopLimits::from({0, 0, 0, 9, 4, true, 0}, false).minSentenceWords, 4);
}

TEST(GenerationStopRules, DrainCompleteUTF8)
{
    struct Case {
        QByteArray pending;
        QString piece;
        QByteArray left;
    };
    const Case cases[] = {
        {"abc", "abc", ""},
        {"ab\xE2\x82", "ab", "\xE2\x82"},
        {"\xE2\x82", "", "\xE2\x82"},
        {"\xE2\x82\xAC", QString::fromUtf8("\xE2\x82\xAC"), ""},
        {"\x80\x80", QString(2, QChar(0xFFFD)), ""},
        {"\xF0\x9F\x98\x80!", QString::fromUtf8("\xF0\x9F\x98\x80!"), ""},
    };
    for (const Case& c : cases) {
        QByteArray pending = c.pending;
        EXPECT_EQ(drainCompleteUTF8(pending), c.piece) << c.pending.toHex().constData();
        EXPECT_EQ(pending, c.left) << c.pending.toHex().constData();
    }
}

} // namespace
} // namespace qb::llm::test
