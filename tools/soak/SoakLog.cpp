#include "SoakLog.h"

#include "Base/log/Logger.h"

#include <cstdio>

namespace soak {

QElapsedTimer g_runClock;
std::mutex g_logMutex;
QFile g_logFile;
std::vector<LogLine> g_problems;  // [WARN, [ERROR, Qt warnings and worse
std::vector<LogLine> g_steps;     // the script's own steps, to give the problems their context
int g_stallLines = 0;
std::vector<double> g_reconnects; // when the program said it was on a new accessibility bus
std::int64_t g_recallsPainted = 0; // learned phrases the program offered (its log says each)

namespace {

void keep(const QByteArray& line)
{
    std::lock_guard lock(g_logMutex);
    if (g_logFile.isOpen()) {
        g_logFile.write(QByteArray::number(runSeconds(), 'f', 1) + ' ' + line + (line.endsWith('\n') ? "" : "\n"));
        g_logFile.flush();
    }
    const QByteArray text = line.trimmed();
    if (text.contains("AT-SPI2: connected to the new accessibility bus"))
        g_reconnects.push_back(runSeconds());
    if (text.contains("[LEARNING] Recall painted"))
        ++g_recallsPainted;
    if (text.startsWith("[WARN") || text.startsWith("[ERROR") || text.startsWith("[QT-WARNING") || text.startsWith("[QT-CRITICAL")) {
        g_problems.push_back({runSeconds(), text});
        if (text.contains("[WATCHDOG]"))
            ++g_stallLines;
    }
}

} // namespace

double runSeconds() { return g_runClock.isValid() ? double(g_runClock.elapsed()) / 1000 : 0; }

void logSink(const QByteArray& utf8) { keep(utf8); }

void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const char* tag = type == QtWarningMsg ? "[QT-WARNING] " : type == QtCriticalMsg ? "[QT-CRITICAL] "
        : type == QtFatalMsg                 ? "[QT-FATAL] "
                                             : "[QT] ";
    keep(QByteArray(tag) + message.toUtf8());
}

void step(const QString& what)
{
    std::printf("[%7.1f s] %s\n", runSeconds(), qPrintable(what));
    std::fflush(stdout);
    {
        std::lock_guard lock(g_logMutex);
        g_steps.push_back({runSeconds(), what.toUtf8()});
    }
    qb::base::Logger::info(QStringLiteral("[SOAK] ") + what);
}

} // namespace soak
