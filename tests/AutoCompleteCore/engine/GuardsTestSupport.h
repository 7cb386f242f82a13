#pragma once
// Shared by the output-guard tests: captured log lines and a small English word list.
#include "Base/log/Logger.h"
#include "Platform/fakes/FakeSpellChecker.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << "\"" << s.toStdString() << "\"";
}

namespace guards_test {

// Captures every log line while alive; single test at a time.
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        qb::base::Logger::setSinkForTesting(&LogCapture::sink);
    }
    ~LogCapture() { qb::base::Logger::setSinkForTesting(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList all() const
    {
        std::lock_guard lock(mutex());
        return lines();
    }
    bool contains(const QString& fragment) const
    {
        for (const QString& line : all())
            if (line.contains(fragment))
                return true;
        return false;
    }

private:
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static void sink(const QByteArray& utf8)
    {
        std::lock_guard lock(mutex());
        lines().append(QString::fromUtf8(utf8));
    }
};

// A dictionary big enough for the cases the tests build.
inline qb::platform::FakeSpellChecker makeEnglishChecker()
{
    return qb::platform::FakeSpellChecker(QStringList{
        "i", "a", "the", "was", "walk", "walking", "walked", "home", "me", "for", "thanks", "don't", "it's",
        "i'm", "going", "to", "help", "know", "sure", "we", "will", "meet", "at", "station", "stationery",
        "stations", "confirm", "confirmed", "confide", "booking", "table", "thanks", "john", "smith", "please",
        "cool", "coal", "hello", "there", "see", "you", "soon", "at", "then", "is", "ready", "think", "this",
        "meeting", "report", "tomorrow", "morning", "and", "bought", "milk", "store", "went", "go", "going",
        "done", "fine", "ok", "team", "best", "regards"});
}

} // namespace guards_test
