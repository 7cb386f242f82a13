#pragma once
// The soak run's log: every line of the program and of the script kept in a file, with the time
// into the run; the warning and error lines, the script's steps and the lines the report counts
// kept apart for the report.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <mutex>
#include <vector>

namespace soak {

struct LogLine {
    double at; // seconds since the run began
    QByteArray text;
};

extern QElapsedTimer g_runClock;
// Guards the file and every list below: the program logs from its own threads.
extern std::mutex g_logMutex;
extern QFile g_logFile;
extern std::vector<LogLine> g_problems;  // [WARN, [ERROR, Qt warnings and worse
extern std::vector<LogLine> g_steps;     // the script's own steps, to give the problems their context
extern int g_stallLines;
extern std::vector<double> g_reconnects; // when the program said it was on a new accessibility bus
extern std::int64_t g_recallsPainted;    // learned phrases the program offered (its log says each)

double runSeconds();
// The program's log sink and Qt's message handler: both keep the line.
void logSink(const QByteArray& utf8);
void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& message);
// A step of the script: printed, kept for the report and written to the program's log.
void step(const QString& what);

} // namespace soak
