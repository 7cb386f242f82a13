#pragma once
// The program's log as a desktop test keeps it: every line handed to the logger's test sink is
// recorded and also written to stderr, where ctest shows it with a failure. Any thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qb::test::recordedlog {

// The sink to hand to base::Logger::setSinkForTesting.
void sink(const QByteArray& utf8);
// The recorded lines that contain `text`.
QStringList lines(const QString& text);
int count(const QString& text);
// Forgets what was recorded so far.
void clear();

// The process the log names as keeping the clipboard ("... (process N) keeps it"); 0 when none.
qint64 clipboardKeeper();
// Whether process `pid` still runs (a process that ended but was not reaped yet does not).
bool processRunning(qint64 pid);

} // namespace qb::test::recordedlog
