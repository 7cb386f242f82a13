#include "LlamaLLM/PromptEncoder.h"

#include "LlamaLLM/LlamaServiceLog.h"

#include <algorithm>

namespace qb::llm {
namespace {

constexpr std::int32_t kPromptSequence = 0;
constexpr double kMinReuseRatio = 0.05;

QString percent(double ratio) { return QString::asprintf("%.1f%%", ratio * 100.0); }

} // namespace

base::Expected<void, LlamaError> PromptEncoder::encode(KvMemory& memory, const std::vector<Token>& tokens,
                                                       std::int64_t reuse, std::int64_t contextSize,
                                                       std::uint32_t nBatch, const CancelCheck& isCancelled)
{
    if (tokens.empty())
        return base::unexpected(LlamaError::emptyPrompt());
    ++m_stats.encodesStarted;
    m_lastEncoded = tokens;
    const auto count = std::int64_t(tokens.size());
    reuse = std::clamp<std::int64_t>(reuse, 0, count);
    const double ratio = double(reuse) / double(count);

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
        memory.keepSequence(kPromptSequence);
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
