#include "Base/log/Logger.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <unistd.h>

namespace qb::base {

std::atomic<bool> Logger::debugEnabled{false};
std::atomic<bool> Logger::contextDumpEnabled{false};
std::atomic<bool> Logger::geometryDiagEnabled{false};
std::atomic<bool> Logger::promptDumpEnabled{false};
std::atomic<bool> Logger::fieldSignatureEnabled{false};
std::atomic<bool> Logger::insertDiagEnabled{false};
std::atomic<bool> Logger::cursorDiagEnabled{false};
std::atomic<bool> Logger::statsEnabled{false};
std::atomic<bool> Logger::timingEnabled{false};
std::atomic<bool> Logger::syncEnabled{false};
std::atomic<bool> Logger::learningLogEnabled{false};

namespace {

// The formatter lock: guards reading the clock with formatting it, and the dump hash slots.
// A function-local static, so first use from several threads at once is safe and it is never
// destroyed before a late logger call during static destruction.
std::mutex& formatterLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::atomic<Logger::Sink> testSink{nullptr};

// Formats the current UTC time as "2025-03-01T09:15:02.123Z" into `out` (at least 32 bytes).
// Caller holds the formatter lock.
int formatNow(char* out, std::size_t size)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    const int millis = static_cast<int>(now.tv_nsec / 1000000);
    return std::snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                         utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

void appendTimestamp(QByteArray& line)
{
    char buffer[48];
    int length = 0;
    {
        std::lock_guard guard(formatterLock());
        length = formatNow(buffer, sizeof buffer);
    }
    line.append(buffer, length > 0 ? length : 0);
}

} // namespace

void Logger::info(const QString& message) { write("[INFO ", message); }
void Logger::warn(const QString& message) { write("[WARN ", message); }
void Logger::error(const QString& message) { write("[ERROR ", message); }
void Logger::debug(const QString& message) { writeIfEnabled(debugEnabled, "[DEBUG ", message); }
void Logger::timing(const QString& message) { writeIfEnabled(timingEnabled, "[TIMING ", message); }
void Logger::sync(const QString& message) { writeIfEnabled(syncEnabled, "[SYNC ", message); }
void Logger::stats(const QString& message) { writeIfEnabled(statsEnabled, "[STATS ", message); }
void Logger::learning(const QString& message)
{
    writeIfEnabled(learningLogEnabled, "[LEARNING ", message);
}
void Logger::cursorDiag(const QString& message)
{
    writeIfEnabled(cursorDiagEnabled, "[CURSOR-DIAG ", message);
}
void Logger::insertDiag(const QString& message)
{
    writeIfEnabled(insertDiagEnabled, "[INSERT-DIAG ", message);
}

void Logger::write(const char* tag, const QString& message)
{
    const QByteArray text = message.toUtf8();
    QByteArray line;
    line.reserve(static_cast<qsizetype>(std::strlen(tag)) + 32 + text.size());
    line.append(tag);
    appendTimestamp(line);
    line.append("] ", 2);
    line.append(text);
    line.append('\n');
    writeRaw(line);
}

QString Logger::timestamp()
{
    QByteArray text;
    appendTimestamp(text);
    return QString::fromLatin1(text);
}

void Logger::writeRaw(const QByteArray& utf8)
{
    if (Sink sink = testSink.load(std::memory_order_acquire)) {
        sink(utf8);
        return;
    }
    // One write in the normal case; a partial write or an interrupted call continues with the
    // rest. Any other failure (closed descriptor, full disk) drops the line silently.
    const char* data = utf8.constData();
    std::size_t left = static_cast<std::size_t>(utf8.size());
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (written == 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

bool Logger::replaceDumpHash(DumpHashSlot& slot, long long hash)
{
    std::lock_guard guard(formatterLock());
    if (slot.value == hash)
        return false;
    slot.value = hash;
    return true;
}

void Logger::setSinkForTesting(Sink sink)
{
    testSink.store(sink, std::memory_order_release);
}

} // namespace qb::base
