#pragma once
// Puts a prompt into key-value sequence 0 with prefix reuse: keeps the leading tokens the caller
// knows to be cached, removes the rest and decodes only the tail (re-decoding the last reused
// token so its logits are fresh), or clears the memory's cells and decodes everything in chunks of
// nBatch.
// A memory that refuses a partial removal switches this encoder to full encodes for good.
//
// Beside the prompt, the encoder keeps the one before it in a side sequence when the new prompt
// replaced a part of it, and starts from that one instead when it shares more with the next
// prompt. Typing alternates two kinds of prompt (a request mid-word and one after the space differ
// in a line before their last words), so each prompt extends the one before the last rather than
// re-encoding what follows the line. The two share their cells up to where they part, so the side
// costs only the cells after that; it is dropped when the two would need more than half of the
// context, by a fresh encode, and whenever the encoded tokens are forgotten.
//
// After a successful encode sequence 0 holds exactly lastEncodedPromptTokens() at positions
// 0..count-1; after a cancelled one it holds the decoded prefix, and lastEncodedPromptTokens()
// says so, so the next prompt with the same start reuses it.
//
// Owner sequence only (the inference queue); the memory is reached through KvMemory so the
// chunking, fallback and cancellation rules run against a fake in tests.
#include "LlamaLLM/LlamaServiceTypes.h"

#include "Base/Expected.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qb::llm {

// The key-value memory and decoder of one context. Positions are absolute; p1 < 0 means "to the
// end of the sequence".
class KvMemory {
public:
    using Token = std::int32_t;
    virtual ~KvMemory() = default;
    // Decodes tokens at positions startPos... in sequence seqId; logits only for the last token
    // when wantLastLogits. Returns llama_decode's code (0 on success).
    virtual std::int32_t decode(const Token* tokens, std::int32_t count, std::int32_t startPos,
                                std::int32_t seqId, bool wantLastLogits) = 0;
    virtual void keepSequence(std::int32_t seqId) = 0;
    // False when the memory refuses (or there is none).
    virtual bool removeFromSequence(std::int32_t seqId, std::int32_t p0, std::int32_t p1) = 0;
    // Empties every sequence before a fresh encode. The cells' contents may stay: the encode writes
    // each cell it uses before anything reads it.
    virtual void clearCells() = 0;
    // Adds every cell of sequence `source` to sequence `destination` (which must be empty); the
    // cells are shared, not copied. False when the memory cannot (the encoder then keeps no side
    // sequence).
    virtual bool copySequence(std::int32_t /*source*/, std::int32_t /*destination*/) { return false; }
};

class PromptEncoder {
public:
    using Token = KvMemory::Token;
    using CancelCheck = std::function<bool()>;

    // The sequences the encoder owns: the prompt, the prompt kept beside it, and one used only
    // while those two trade places. Every other sequence id is the caller's; the encoder empties
    // them before it extends the prompt.
    static constexpr std::int32_t promptSequence = 0;
    static constexpr std::int32_t sideSequence = 2;
    static constexpr std::int32_t swapSequence = 3;

    struct Stats {
        std::int64_t encodesStarted = 0;
        std::int64_t encodesCompleted = 0;
        std::int64_t encodesCancelled = 0;
        std::int64_t tokensDecoded = 0;
        std::int64_t sideStarts = 0; // encodes that started from the side sequence
    };

    // Encodes tokens with `reuse` leading tokens known to be in sequence 0 (0...count); more are
    // reused when the side sequence shares more of them. The service flag is polled once per
    // chunk through isCancelled, as is the caller's check.
    // Errors: emptyPrompt, decodeFailed (code -2: the prompt does not fit contextSize),
    // encodeCancelled with the tokens now in sequence 0.
    base::Expected<void, LlamaError> encode(KvMemory& memory, const std::vector<Token>& tokens, std::int64_t reuse,
                                            std::int64_t contextSize, std::uint32_t nBatch,
                                            const CancelCheck& isCancelled);

    const std::vector<Token>& lastEncodedPromptTokens() const { return m_lastEncoded; }
    // Sequence 0 no longer holds what was recorded (unload, memory cleared); neither does the side.
    void forgetEncodedTokens()
    {
        m_lastEncoded.clear();
        m_side.clear();
    }
    const std::vector<Token>& sideTokens() const { return m_side; }
    bool refusePartialRemoval() const { return m_refusePartialRemoval; }
    const Stats& stats() const { return m_stats; }

private:
    base::Expected<void, LlamaError> fullEncode(KvMemory& memory, const std::vector<Token>& tokens,
                                                std::size_t from, std::int64_t startPos, std::int64_t contextSize,
                                                std::uint32_t nBatch, const CancelCheck& isCancelled);
    void logStats() const;
    // Before sequence 0 is cut at keepPos for `tokens`: starts from the side instead when it shares
    // more with them (returns the larger reuse), or keeps what is cut off as the side.
    std::int64_t useSide(KvMemory& memory, const std::vector<Token>& tokens, std::int64_t reuse,
                         std::int64_t contextSize);
    void dropSide(KvMemory& memory);

    std::vector<Token> m_lastEncoded;
    std::vector<Token> m_side; // what sideSequence holds, at positions 0..count-1
    bool m_refusePartialRemoval = false;
    bool m_didLogPartialRemovalFallback = false;
    Stats m_stats;
};

} // namespace qb::llm
