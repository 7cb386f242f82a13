#include "LlamaLLM/PromptEncoder.h"

#include "LlamaLLM/LlamaServiceLog.h"

#include <algorithm>

namespace qb::llm {
namespace {

constexpr std::int32_t kPromptSequence = PromptEncoder::promptSequence;
// The caller's generation sequence, emptied before the prompt is extended while a side is kept
// (without a side, every sequence but the prompt's is).
constexpr std::int32_t kGenerationSequence = 1;
constexpr double kMinReuseRatio = 0.05;
// A prompt becomes the side only when the new one cuts off at least this many of its tokens: less
// is the new prompt growing at its end, not a different kind of prompt.
constexpr std::size_t kMinSideTokens = 4;

std::int64_t sharedPrefix(const std::vector<KvMemory::Token>& a, const std::vector<KvMemory::Token>& b)
{
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t n = 0;
    while (n < limit && a[n] == b[n])
        ++n;
    return std::int64_t(n);
}

QString percent(double ratio) { return QString::asprintf("%.1f%%", ratio * 100.0); }

} // namespace

base::Expected<void, LlamaError> PromptEncoder::encode(KvMemory& memory, const std::vector<Token>& tokens,
                                                       std::int64_t reuse, std::int64_t contextSize,
                                                       std::uint32_t nBatch, const CancelCheck& isCancelled)
{
    if (tokens.empty())
        return base::unexpected(LlamaError::emptyPrompt());
    ++m_stats.encodesStarted;
    const auto count = std::int64_t(tokens.size());
    reuse = std::clamp<std::int64_t>(reuse, 0, count);
    // A caller that reuses nothing does not trust the cache: no side either.
    if (reuse > 0 && !m_refusePartialRemoval)
        reuse = useSide(memory, tokens, reuse, contextSize);
    m_lastEncoded = tokens;
    const double ratio = double(reuse) / double(count);
    if (LlamaServiceLog::promptTokensLoggingEnabled()) {
        QString ids;
        for (const Token t : tokens)
            ids += (ids.isEmpty() ? QString() : QStringLiteral(" ")) + QString::number(t);
        LlamaServiceLog::write(QStringLiteral("[ENCODE] Prompt tokens: ") + ids);
    }

    base::Expected<void, LlamaError> result;
    bool incrementalDone = false;
    if (reuse == 0 || ratio < kMinReuseRatio) {
        LlamaServiceLog::write(QStringLiteral("[ENCODE] Full encode: %1 tokens (reuse=%2, ratio=%3)")
                                   .arg(count)
                                   .arg(reuse)
                                   .arg(percent(ratio)));
    } else {
        const std::int64_t keepPos = reuse - 1;
        LlamaServiceLog::write(QStringLiteral("[ENCODE] Incremental: %1 new tokens from pos %2 (reuse=%3/%4, ratio=%5)")
                                   .arg(count - keepPos)
                                   .arg(keepPos)
                                   .arg(reuse)
                                   .arg(count)
                                   .arg(percent(ratio)));
        if (m_side.empty()) {
            memory.keepSequence(kPromptSequence);
        } else {
            memory.removeFromSequence(kGenerationSequence, 0, -1);
            memory.removeFromSequence(swapSequence, 0, -1);
        }
        if (!m_refusePartialRemoval) {
            if (memory.removeFromSequence(kPromptSequence, std::int32_t(keepPos), -1)) {
                result = fullEncode(memory, tokens, std::size_t(keepPos), keepPos, contextSize, nBatch, isCancelled);
                incrementalDone = true;
            } else {
                m_refusePartialRemoval = true;
                if (!m_didLogPartialRemovalFallback) {
                    m_didLogPartialRemovalFallback = true;
                    LlamaServiceLog::write(QStringLiteral("[ENCODE] Partial KV removal refused at pos %1 — falling back "
                                                          "to full encodes for this model")
                                               .arg(keepPos));
                }
            }
        }
    }
    if (!incrementalDone) {
        m_side.clear();
        memory.clearCells();
        result = fullEncode(memory, tokens, 0, 0, contextSize, nBatch, isCancelled);
    }

    if (result) {
        ++m_stats.encodesCompleted;
        logStats();
        return result;
    }
    if (result.error().kind == LlamaError::Kind::encodeCancelled) {
        const std::int64_t n = std::clamp<std::int64_t>(result.error().encodedTokens, 0, count);
        ++m_stats.encodesCancelled;
        m_lastEncoded.resize(std::size_t(n));
        LlamaServiceLog::write(QStringLiteral("[ENCODE] Cancelled after %1/%2 tokens (superseded)").arg(n).arg(count));
        logStats();
    }
    return result;
}

base::Expected<void, LlamaError> PromptEncoder::fullEncode(KvMemory& memory, const std::vector<Token>& tokens,
                                                           std::size_t from, std::int64_t startPos,
                                                           std::int64_t contextSize, std::uint32_t nBatch,
                                                           const CancelCheck& isCancelled)
{
    const auto count = std::int64_t(tokens.size() - from);
    const std::int64_t endPos = startPos + count - 1;
    if (endPos >= contextSize) {
        LlamaServiceLog::write(QStringLiteral("[ENCODE] Position overflow: endPos=%1 >= nCtx=%2").arg(endPos).arg(contextSize));
        return base::unexpected(LlamaError::decodeFailed(-2));
    }
    if (count == 0)
        return {};
    const std::int64_t chunk = std::max<std::int64_t>(nBatch, 1);
    for (std::int64_t i = 0; i < count;) {
        if (isCancelled && isCancelled())
            return base::unexpected(LlamaError::encodeCancelled(startPos + i));
        const std::int64_t size = std::min(count - i, chunk);
        const bool last = i + size == count;
        const std::int32_t code = memory.decode(tokens.data() + from + i, std::int32_t(size), std::int32_t(startPos + i),
                                                kPromptSequence, last);
        if (code != 0) {
            LlamaServiceLog::write(QStringLiteral("[ENCODE] llama_decode failed: code=%1 chunk=%2..<%3 of %4 tokens, "
                                                  "startPos=%5, seqId=%6")
                                       .arg(code)
                                       .arg(i)
                                       .arg(i + size)
                                       .arg(count)
                                       .arg(startPos)
                                       .arg(kPromptSequence));
            return base::unexpected(LlamaError::decodeFailed(code));
        }
        m_stats.tokensDecoded += size;
        i += size;
    }
    return {};
}

std::int64_t PromptEncoder::useSide(KvMemory& memory, const std::vector<Token>& tokens, std::int64_t reuse,
                                    std::int64_t contextSize)
{
    // Both prompts and a generation must fit the context, whatever they share.
    if (std::int64_t(tokens.size() + std::max(m_side.size(), m_lastEncoded.size())) > contextSize / 2) {
        dropSide(memory);
        return reuse;
    }
    const std::int64_t sideShared = sharedPrefix(tokens, m_side);
    if (sideShared > reuse) {
        // The two trade places through the swap sequence; the cells stay where they are.
        memory.removeFromSequence(swapSequence, 0, -1);
        if (!memory.copySequence(kPromptSequence, swapSequence)) {
            dropSide(memory);
            return reuse;
        }
        memory.removeFromSequence(kPromptSequence, 0, -1);
        memory.copySequence(sideSequence, kPromptSequence);
        memory.removeFromSequence(sideSequence, 0, -1);
        memory.copySequence(swapSequence, sideSequence);
        memory.removeFromSequence(swapSequence, 0, -1);
        std::swap(m_side, m_lastEncoded);
        ++m_stats.sideStarts;
        LlamaServiceLog::write(QStringLiteral("[ENCODE] Starting from the side sequence: %1 tokens shared instead of %2")
                                   .arg(sideShared)
                                   .arg(reuse));
        return sideShared;
    }
    if (m_lastEncoded.size() >= std::size_t(reuse) + kMinSideTokens) {
        dropSide(memory);
        if (memory.copySequence(kPromptSequence, sideSequence))
            m_side = m_lastEncoded;
    }
    return reuse;
}

void PromptEncoder::dropSide(KvMemory& memory)
{
    if (m_side.empty())
        return;
    memory.removeFromSequence(sideSequence, 0, -1);
    m_side.clear();
}

void PromptEncoder::logStats() const
{
    if (!LlamaServiceLog::encodeStatsLoggingEnabled())
        return;
    LlamaServiceLog::write(QStringLiteral("[ENCODE-STATS] started=%1 completed=%2 cancelled=%3 tokensDecoded=%4")
                               .arg(m_stats.encodesStarted)
                               .arg(m_stats.encodesCompleted)
                               .arg(m_stats.encodesCancelled)
                               .arg(m_stats.tokensDecoded));
}

} // namespace qb::llm
