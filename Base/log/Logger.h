#pragma once
// The one log of the whole system: one line per message on standard error, each line leaving in a
// single write: "[INFO 2025-03-01T09:15:02.123Z] message\n". INFO, WARN and ERROR are always
// written; the other categories sit behind switches that start off. Any thread.
#include <QString>

#include <atomic>
#include <optional>

namespace qb::base {

class Logger {
public:
    Logger() = delete;

    static void info(const QString& message);
    static void warn(const QString& message);
    static void error(const QString& message);
    static void debug(const QString& message);
    static void timing(const QString& message);
    static void sync(const QString& message);
    static void stats(const QString& message);
    static void learning(const QString& message);
    static void cursorDiag(const QString& message);
    static void insertDiag(const QString& message);

    // Ungated writer: tag is "[INFO " and the like.
    static void write(const char* tag, const QString& message);
    // Gated writer: returns at once, without reading the clock, unless the switch is on.
    static void writeIfEnabled(const std::atomic<bool>& enabled, const char* tag, const QString& message)
    {
        if (enabled.load(std::memory_order_relaxed))
            write(tag, message);
    }

    // The eleven diagnostic switches; all false at start, relaxed atomics.
    static std::atomic<bool> debugEnabled;
    static std::atomic<bool> contextDumpEnabled;
    static std::atomic<bool> geometryDiagEnabled;
    static std::atomic<bool> promptDumpEnabled;
    static std::atomic<bool> fieldSignatureEnabled;
    static std::atomic<bool> insertDiagEnabled;
    static std::atomic<bool> cursorDiagEnabled;
    static std::atomic<bool> statsEnabled;
    static std::atomic<bool> timingEnabled;
    static std::atomic<bool> syncEnabled;
    static std::atomic<bool> learningLogEnabled;

    // For the diagnostic dumps: the current time as "2025-03-01T09:15:02.123Z", read and formatted
    // under the logger's lock.
    static QString timestamp();
    // Writes bytes to standard error in one write; failures are ignored.
    static void writeRaw(const QByteArray& utf8);
    // The last hash a repeat-suppressing dump printed; absent until its first dump.
    struct DumpHashSlot {
        std::optional<long long> value;
    };
    // Reads and replaces a dump's stored hash in one step under the logger's lock; returns false
    // (and changes nothing) when the slot already holds `hash`, i.e. the dump is a repeat.
    static bool replaceDumpHash(DumpHashSlot& slot, long long hash);

    // Redirects output for tests (nullptr restores standard error): the sink gets each line or dump
    // in one call, on the logging thread. Not for production use.
    using Sink = void (*)(const QByteArray& utf8);
    static void setSinkForTesting(Sink sink);
};

} // namespace qb::base
