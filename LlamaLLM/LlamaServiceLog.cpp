#include "LlamaLLM/LlamaServiceLog.h"

#include "Base/text/CharacterProperties.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace qb::llm {
namespace {

constexpr int kLevelWarn = 3;  // GGML_LOG_LEVEL_WARN
constexpr int kLevelError = 4; // GGML_LOG_LEVEL_ERROR
constexpr int kLevelCont = 5;  // GGML_LOG_LEVEL_CONT
constexpr qsizetype kMaxErrorLength = 300;

std::mutex& handlerMutex()
{
    static std::mutex m;
    return m;
}
LlamaServiceLog::Handler& handlerSlot()
{
    static LlamaServiceLog::Handler h;
    return h;
}

// llama.cpp may log from its own threads: the capture is guarded by its own lock.
struct LlamaLogCapture {
    std::mutex lock;
    int lastLevel = 0;
    std::optional<QString> lastError;
};
LlamaLogCapture& capture()
{
    static LlamaLogCapture c;
    return c;
}

std::atomic<bool> g_encodeStatsLogging{false};
std::atomic<bool> g_promptTokensLogging{false};

} // namespace

void LlamaServiceLog::defaultLog(const QString& message)
{
    const QByteArray line = QByteArrayLiteral("[LLM] ") + message.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
}

void LlamaServiceLog::setHandler(Handler handler)
{
    std::lock_guard lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

void LlamaServiceLog::write(const QString& message)
{
    Handler h;
    {
        std::lock_guard lock(handlerMutex());
        h = handlerSlot();
    }
    if (h)
        h(message);
    else
        defaultLog(message);
}

void LlamaServiceLog::handleLlamaLog(int level, const char* text)
{
    if (!text)
        return;
    const QString line = base::text::trimmed(QString::fromUtf8(text));
    if (line.isEmpty())
        return;
    int effective = 0;
    {
        LlamaLogCapture& c = capture();
        std::lock_guard lock(c.lock);
        if (level != kLevelCont)
            c.lastLevel = level;
        effective = c.lastLevel;
        if (effective == kLevelError) {
            QString joined = level == kLevelCont ? c.lastError.value_or(QString()) + u' ' + line : line;
            c.lastError = joined.left(kMaxErrorLength);
        }
    }
    if (effective == kLevelError || effective == kLevelWarn)
        write(QStringLiteral("[llama] ") + line);
}

std::optional<QString> LlamaServiceLog::lastLlamaError()
{
    std::lock_guard lock(capture().lock);
    return capture().lastError;
}

void LlamaServiceLog::clearLastLlamaError()
{
    std::lock_guard lock(capture().lock);
    capture().lastError.reset();
}

bool LlamaServiceLog::encodeStatsLoggingEnabled()
{
    return g_encodeStatsLogging.load(std::memory_order_relaxed);
}

void LlamaServiceLog::setEncodeStatsLoggingEnabled(bool enabled)
{
    g_encodeStatsLogging.store(enabled, std::memory_order_relaxed);
}

bool LlamaServiceLog::promptTokensLoggingEnabled()
{
    return g_promptTokensLogging.load(std::memory_order_relaxed);
}

void LlamaServiceLog::setPromptTokensLoggingEnabled(bool enabled)
{
    g_promptTokensLogging.store(enabled, std::memory_order_relaxed);
}

} // namespace qb::llm
