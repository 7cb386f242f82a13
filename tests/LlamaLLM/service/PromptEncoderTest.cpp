// Prefix-reuse encoding against a recording key-value memory: path choice, chunking, cancellation,
// overflow and the partial-removal fallback.
#include "LlamaLLM/PromptEncoder.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include "ServiceTestSupport.h"

#include <algorithm>
#include <map>
#include <numeric>

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

struct Chunk {
    std::int32_t count, startPos, seqId;
    bool logits;
    bool operator==(const Chunk&) const = default;
};

class RecordingMemory final : public KvMemory {
public:
    std::int32_t decode(const Token*, std::int32_t count, std::int32_t startPos, std::int32_t seqId,
                        bool wantLastLogits) override
    {
        chunks.push_back({count, startPos, seqId, wantLastLogits});
        return failWith;
    }
    void keepSequence(std::int32_t) override { ++keeps; }
    bool removeFromSequence(std::int32_t, std::int32_t p0, std::int32_t) override
    {
        removedFrom.push_back(p0);
        return !refuseRemoval;
    }
    void clearCells() override { ++clears; }

    std::vector<Chunk> chunks;
    std::vector<std::int32_t> removedFrom;
    int keeps = 0, clears = 0;
    bool refuseRemoval = false;
    std::int32_t failWith = 0;
};

std::vector<KvMemory::Token> prompt(int n)
{
    std::vector<KvMemory::Token> t(static_cast<std::size_t>(n));
    std::iota(t.begin(), t.end(), 100);
    return t;
}

class PromptEncoderTest : public ::testing::Test {
protected:
    base::Expected<void, LlamaError> encode(const std::vector<KvMemory::Token>& tokens, std::int64_t reuse,
                                            std::int64_t contextSize = 4096,
                                            const PromptEncoder::CancelCheck& cancel = {})
    {
        return encoder.encode(memory, tokens, reuse, contextSize, 512, cancel);
    }
    RecordingMemory memory;
    PromptEncoder encoder;
    LogCapture log;
};

TEST_F(PromptEncoderTest, FullEncodeDecodesInBatchChunksWithOneLogitRow)
{
    ASSERT_TRUE(encode(prompt(1100), 0));
    EXPECT_EQ(memory.clears, 1);
    EXPECT_EQ(memory.chunks, (std::vector<Chunk>{{512, 0, 0, false}, {512, 512, 0, false}, {76, 1024, 0, true}}));
    EXPECT_EQ(encoder.lastEncodedPromptTokens(), prompt(1100));
    EXPECT_EQ(encoder.stats().tokensDecoded, 1100);
    EXPECT_EQ(encoder.stats().encodesCompleted, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[ENCODE] Full encode: 1100 tokens (reuse=0, ratio=0.0%)")));
}

// The developer switch lists the whole prompt as encoded, also when only its end is decoded, and
// nothing of it reaches the log while the switch is off.
TEST_F(PromptEncoderTest, PromptTokensAreLoggedOnlyWhenAsked)
{
    const std::vector<KvMemory::Token> first{7, 8, 9, 10}, second{7, 8, 9, 11, 12};
    ASSERT_TRUE(encode(first, 0));
    EXPECT_EQ(log.count(QStringLiteral("Prompt tokens")), 0);

    LlamaServiceLog::setPromptTokensLoggingEnabled(true);
    const bool fullLogged = bool(encode(first, 0));
    const bool incrementalLogged = bool(encode(second, 3));
    LlamaServiceLog::setPromptTokensLoggingEnabled(false);
    ASSERT_TRUE(fullLogged && incrementalLogged);
    EXPECT_TRUE(log.contains(QStringLiteral("[ENCODE] Incremental:")));
    QStringList listed;
    for (const QString& line : log.lines())
        if (line.contains(QStringLiteral("[ENCODE] Prompt tokens: ")))
            listed << line.section(QStringLiteral("Prompt tokens: "), 1);
    EXPECT_EQ(listed, (QStringList{QStringLiteral("7 8 9 10"), QStringLiteral("7 8 9 11 12")}));
}

TEST_F(PromptEncoderTest, ReuseRatioChoosesThePath)
{
    struct Case {
        int count, reuse;
        bool incremental;
        std::vector<Chunk> chunks;
    };
    const Case cases[] = {
        {40, 1, false, {{40, 0, 0, true}}},   // 2.5 %: full
        {40, 2, true, {{39, 1, 0, true}}},    // 5.0 %: from keepPos 1
        {40, 40, true, {{1, 39, 0, true}}},   // everything reused: the last token again, for its logits
    };
    for (const Case& c : cases) {
        RecordingMemory fresh;
        PromptEncoder encoderUnderTest;
        ASSERT_TRUE(encoderUnderTest.encode(fresh, prompt(c.count), c.reuse, 4096, 512, {}));
        EXPECT_EQ(fresh.chunks, c.chunks) << c.reuse << "/" << c.count;
        EXPECT_EQ(fresh.clears, c.incremental ? 0 : 1);
        EXPECT_EQ(fresh.keeps, c.incremental ? 1 : 0); // the old generation sequence is dropped
        if (c.incremental) {
            EXPECT_EQ(fresh.removedFrom, std::vector<std::int32_t>{std::int32_t(c.reuse - 1)});
        }
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[ENCODE] Incremental: 39 new tokens from pos 1 (reuse=2/40, ratio=5.0%)")));
}

TEST_F(PromptEncoderTest, CancellationKeepsTheReusedPrefix)
{
    const auto tokens = prompt(400);
    const auto result = encode(tokens, 301, 4096, [] { return true; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LlamaError::encodeCancelled(300));
    EXPECT_TRUE(memory.chunks.empty());
    EXPECT_EQ(encoder.lastEncodedPromptTokens(), std::vector<KvMemory::Token>(tokens.begin(), tokens.begin() + 300));
    EXPECT_EQ(encoder.stats().encodesCancelled, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[ENCODE] Cancelled after 300/400 tokens (superseded)")));
}

TEST_F(PromptEncoderTest, CancellationBetweenChunksCountsDecodedTokens)
{
    int polls = 0;
    const auto result = encode(prompt(1100), 0, 4096, [&] { return ++polls > 2; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().encodedTokens, 1024);
    EXPECT_EQ(encoder.lastEncodedPromptTokens().size(), 1024u);
}

TEST_F(PromptEncoderTest, PromptMustFitTheContext)
{
    EXPECT_TRUE(encode(prompt(64), 0, 64));
    memory.chunks.clear();
    const auto overflow = encode(prompt(65), 0, 64);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), LlamaError::decodeFailed(-2));
    EXPECT_TRUE(memory.chunks.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("[ENCODE] Position overflow: endPos=64 >= nCtx=64")));
}

TEST_F(PromptEncoderTest, DecodeErrorIsReportedWithItsCode)
{
    memory.failWith = 1;
    const auto result = encode(prompt(10), 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LlamaError::decodeFailed(1));
    EXPECT_FALSE(encode({}, 0));
}

TEST_F(PromptEncoderTest, RefusedPartialRemovalFallsBackToFullEncodesForGood)
{
    memory.refuseRemoval = true;
    ASSERT_TRUE(encode(prompt(40), 30));
    ASSERT_TRUE(encode(prompt(41), 40));
    EXPECT_TRUE(encoder.refusePartialRemoval());
    EXPECT_EQ(memory.removedFrom.size(), 1u); // asked once, never again
    EXPECT_EQ(memory.clears, 2);
    EXPECT_EQ(memory.chunks, (std::vector<Chunk>{{40, 0, 0, true}, {41, 0, 0, true}}));
    EXPECT_EQ(log.count(QStringLiteral("Partial KV removal refused at pos 29")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[ENCODE] Incremental")), 2);
}

// A memory that holds each sequence's tokens by position, as the model's cells would: what a
// generation would read from sequence 0 is checked against the prompt after every encode.
class SequenceMemory final : public KvMemory {
public:
    std::int32_t decode(const Token* tokens, std::int32_t count, std::int32_t startPos, std::int32_t seqId,
                        bool) override
    {
        auto& seq = sequences[seqId];
        if (std::int32_t(seq.size()) != startPos)
            return -1; // a gap or an overwrite: the cells would not follow on
        seq.insert(seq.end(), tokens, tokens + count);
        decoded += count;
        return 0;
    }
    void keepSequence(std::int32_t seqId) override
    {
        const auto kept = sequences[seqId];
        sequences.clear();
        sequences[seqId] = kept;
    }
    bool removeFromSequence(std::int32_t seqId, std::int32_t p0, std::int32_t p1) override
    {
        auto& seq = sequences[seqId];
        if (p1 >= 0 && p1 < std::int32_t(seq.size()))
            return false;
        seq.resize(std::min<std::size_t>(seq.size(), std::size_t(std::max(p0, 0))));
        return true;
    }
    void clearCells() override { sequences.clear(); }
    bool copySequence(std::int32_t source, std::int32_t destination) override
    {
        if (!sequences[destination].empty())
            return false;
        sequences[destination] = sequences[source];
        return true;
    }

    std::map<std::int32_t, std::vector<Token>> sequences;
    std::int64_t decoded = 0;
};

// Typing alternates two kinds of prompt: one with a line of 20 tokens before the turn's end and
// the model turn's words (after a space) and one without it (mid-word, with the words of the
// after-space prompt before it), each a word longer than the one of its kind before.
std::vector<KvMemory::Token> typedPrompt(int words, bool withLine)
{
    std::vector<KvMemory::Token> t = prompt(200);
    if (withLine)
        t.insert(t.end(), 20, 7);
    for (int i = 0; i < 12; ++i)
        t.push_back(2000 + i); // the turn's end, the model turn's opener
    for (int i = 0; i < words; ++i)
        t.push_back(3000 + i);
    return t;
}

TEST(PromptEncoderSide, AlternatingPromptsEachExtendThePromptOfTheirKind)
{
    struct Case {
        const char* what;
        std::int64_t contextSize;
        std::int64_t mostDecodedPerPrompt; // after the first switch each way
    };
    const Case cases[] = {
        // The last token again and the new word.
        {"room for both", 4096, 2},
        // No side: a switch re-encodes the line, the turn's end and every word (10 at the last).
        {"both do not fit half the context", 400, 20 + 12 + 10 + 1},
    };
    for (const Case& c : cases) {
        SequenceMemory memory;
        PromptEncoder encoder;
        std::vector<KvMemory::Token> previous;
        std::int64_t most = 0;
        for (int step = 0; step < 20; ++step) {
            const auto tokens = typedPrompt(step / 2 + step % 2, step % 2 == 1);
            std::size_t reuse = 0;
            while (reuse < previous.size() && reuse < tokens.size() && previous[reuse] == tokens[reuse])
                ++reuse;
            const std::int64_t before = memory.decoded;
            ASSERT_TRUE(encoder.encode(memory, tokens, std::int64_t(reuse), c.contextSize, 512, {})) << c.what;
            // Sequence 0 holds the prompt exactly; the side, when kept, what the encoder says.
            ASSERT_EQ(memory.sequences[PromptEncoder::promptSequence], tokens) << c.what << " step " << step;
            EXPECT_EQ(memory.sequences[PromptEncoder::sideSequence], encoder.sideTokens()) << c.what;
            EXPECT_TRUE(memory.sequences[PromptEncoder::swapSequence].empty()) << c.what;
            if (step >= 3)
                most = std::max(most, memory.decoded - before);
            previous = tokens;
        }
        EXPECT_EQ(most, c.mostDecodedPerPrompt) << c.what;
    }
}

TEST(PromptEncoderSide, TheSideGoesWithTheEncodedTokensAndAFreshEncode)
{
    SequenceMemory memory;
    PromptEncoder encoder;
    ASSERT_TRUE(encoder.encode(memory, typedPrompt(1, true), 0, 4096, 512, {}));
    ASSERT_TRUE(encoder.encode(memory, typedPrompt(1, false), 200, 4096, 512, {}));
    EXPECT_EQ(encoder.sideTokens(), typedPrompt(1, true));
    // A caller that trusts nothing gets a fresh encode, side included.
    ASSERT_TRUE(encoder.encode(memory, typedPrompt(2, true), 0, 4096, 512, {}));
    EXPECT_TRUE(encoder.sideTokens().empty());
    EXPECT_TRUE(memory.sequences[PromptEncoder::sideSequence].empty());
    ASSERT_TRUE(encoder.encode(memory, typedPrompt(2, false), 200, 4096, 512, {}));
    EXPECT_FALSE(encoder.sideTokens().empty());
    encoder.forgetEncodedTokens();
    EXPECT_TRUE(encoder.sideTokens().empty());
    // A memory that cannot share cells between sequences: no side, the prompt is still right.
    RecordingMemory plain;
    PromptEncoder other;
    ASSERT_TRUE(other.encode(plain, typedPrompt(1, true), 0, 4096, 512, {}));
    ASSERT_TRUE(other.encode(plain, typedPrompt(1, false), 200, 4096, 512, {}));
    EXPECT_TRUE(other.sideTokens().empty());
    EXPECT_EQ(other.stats().sideStarts, 0);
}

} // namespace
} // namespace qb::llm::test
