#include "Base/log/Logger.h"

#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

using qb::base::Logger;

namespace {

std::mutex capturedLock;
QByteArrayList captured;

void captureSink(const QByteArray& utf8)
{
    std::lock_guard guard(capturedLock);
    captured.append(utf8);
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        captured.clear();
        Logger::setSinkForTesting(&captureSink);
    }
    void TearDown() override
    {
        Logger::setSinkForTesting(nullptr);
        for (auto* flag : allSwitches())
            flag->store(false);
    }
    static std::vector<std::atomic<bool>*> allSwitches()
    {
        return {&Logger::debugEnabled,          &Logger::contextDumpEnabled, &Logger::geometryDiagEnabled,
                &Logger::promptDumpEnabled,     &Logger::fieldSignatureEnabled,
                &Logger::insertDiagEnabled,     &Logger::cursorDiagEnabled,  &Logger::statsEnabled,
                &Logger::timingEnabled,         &Logger::syncEnabled,        &Logger::learningLogEnabled};
    }
};

const QRegularExpression linePattern(
    QStringLiteral(R"(^\[(INFO|WARN|ERROR) \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] (.*)\n$)"),
    QRegularExpression::DotMatchesEverythingOption);

TEST_F(LoggerTest, LineIsTagTimestampMessageAndOneLineFeed)
{
    Logger::info(QStringLiteral("[ENGINE] ready"));
    Logger::warn(QString());
    Logger::error(QStringLiteral("first\nsecond"));

    ASSERT_EQ(captured.size(), 3);
    const QStringList expected{QStringLiteral("[ENGINE] ready"), QString(), QStringLiteral("first\nsecond")};
    const QStringList tags{QStringLiteral("INFO"), QStringLiteral("WARN"), QStringLiteral("ERROR")};
    for (int i = 0; i < 3; ++i) {
        const auto match = linePattern.match(QString::fromUtf8(captured[i]));
        ASSERT_TRUE(match.hasMatch()) << captured[i].constData();
        EXPECT_EQ(match.captured(1), tags[i]);
        EXPECT_EQ(match.captured(2), expected[i]);
    }
    // The empty message ends in "] " and the line feed; the embedded line feed is not continued
    // with a tag.
    EXPECT_TRUE(captured[1].endsWith("] \n"));
    EXPECT_TRUE(captured[2].endsWith("] first\nsecond\n"));
}

TEST_F(LoggerTest, NonAsciiIsWrittenAsUtf8Bytes)
{
    Logger::info(QStringLiteral("✓ → ─ é 😀"));
    ASSERT_EQ(captured.size(), 1);
    EXPECT_TRUE(captured[0].endsWith("] \xE2\x9C\x93 \xE2\x86\x92 \xE2\x94\x80 \xC3\xA9 \xF0\x9F\x98\x80\n"));
}

TEST_F(LoggerTest, TimestampIsUtcWithThreeFractionalDigits)
{
    const QString stamp = Logger::timestamp();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)"))
                    .match(stamp)
                    .hasMatch())
        << stamp.toStdString();
    const QDateTime parsed = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_LT(std::abs(parsed.msecsTo(QDateTime::currentDateTimeUtc())), 60'000);
}

TEST_F(LoggerTest, GatedCategoriesWriteOnlyWhenTheirSwitchIsOn)
{
    struct Case {
        void (*log)(const QString&);
        std::atomic<bool>* flag;
        const char* tag;
    };
    const Case cases[] = {
        {&Logger::debug, &Logger::debugEnabled, "[DEBUG "},
        {&Logger::timing, &Logger::timingEnabled, "[TIMING "},
        {&Logger::sync, &Logger::syncEnabled, "[SYNC "},
        {&Logger::stats, &Logger::statsEnabled, "[STATS "},
        {&Logger::learning, &Logger::learningLogEnabled, "[LEARNING "},
        {&Logger::cursorDiag, &Logger::cursorDiagEnabled, "[CURSOR-DIAG "},
        {&Logger::insertDiag, &Logger::insertDiagEnabled, "[INSERT-DIAG "},
    };
    for (const Case& c : cases)
        c.log(QStringLiteral("off"));
    EXPECT_TRUE(captured.isEmpty());

    for (const Case& c : cases) {
        captured.clear();
        // Switching on every other switch leaves this category silent.
        for (auto* flag : allSwitches())
            flag->store(flag != c.flag);
        c.log(QStringLiteral("off"));
        EXPECT_TRUE(captured.isEmpty()) << c.tag;

        c.flag->store(true);
        c.log(QStringLiteral("on"));
        ASSERT_EQ(captured.size(), 1) << c.tag;
        EXPECT_TRUE(captured[0].startsWith(c.tag)) << captured[0].constData();
        EXPECT_TRUE(captured[0].endsWith("] on\n"));
    }
}

TEST_F(LoggerTest, DumpHashSlotSuppressesOnlyAnImmediateRepeat)
{
    Logger::DumpHashSlot slot;
    EXPECT_TRUE(Logger::replaceDumpHash(slot, 7));
    EXPECT_FALSE(Logger::replaceDumpHash(slot, 7));
    EXPECT_TRUE(Logger::replaceDumpHash(slot, 8));
    EXPECT_TRUE(Logger::replaceDumpHash(slot, 7));
    EXPECT_EQ(slot.value, 7);
}

// Real standard error: lines from two threads reach the descriptor whole, never interleaved.
TEST(LoggerStandardError, ConcurrentLinesStayWhole)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ASSERT_GE(::dup2(file.handle(), STDERR_FILENO), 0);

    constexpr int linesPerThread = 2000;
    const QString payloadA = QString(300, QLatin1Char('a'));
    const QString payloadB = QString(300, QChar(0x2500)); // multi-byte, to catch split characters
    std::thread a([&] {
        for (int i = 0; i < linesPerThread; ++i)
            Logger::info(payloadA);
    });
    std::thread b([&] {
        for (int i = 0; i < linesPerThread; ++i)
            Logger::warn(payloadB);
    });
    a.join();
    b.join();

    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);

    file.seek(0);
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 2 * linesPerThread + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    int countA = 0;
    int countB = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const auto match = linePattern.match(QString::fromUtf8(lines[i] + '\n'));
        ASSERT_TRUE(match.hasMatch()) << "line " << i;
        if (match.captured(2) == payloadA)
            ++countA;
        else if (match.captured(2) == payloadB)
            ++countB;
    }
    EXPECT_EQ(countA, linesPerThread);
    EXPECT_EQ(countB, linesPerThread);
}

} // namespace
