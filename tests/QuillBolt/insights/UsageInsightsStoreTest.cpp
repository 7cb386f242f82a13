// The usage store on a temporary folder and virtual time: coalesced saves, publishing, quit
// flush, reset, unreadable files and failed saves.
#include "QuillBolt/insights/UsageInsightsStore.h"

#include "AutoCompleteCore/usage/UsageInsightsCodec.h"
#include "Base/io/FileOps.h"
#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace qb::app {
namespace {

using core::UsageEventKind;

double utc(const char* iso) { return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch()); }

unsigned modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The program's own log (base::Logger), one entry per line, while a test runs.
std::mutex g_programLogMutex;
QStringList g_programLog;
void captureProgramLog(const QByteArray& utf8)
{
    std::lock_guard lock(g_programLogMutex);
    g_programLog.append(QString::fromUtf8(utf8).trimmed());
}
QStringList programLogWith(const QString& text)
{
    std::lock_guard lock(g_programLogMutex);
    return g_programLog.filter(text);
}

class UsageInsightsStoreTest : public ::testing::Test {
protected:
    UsageInsightsStoreTest() : folder(dir.filePath("QuillBolt/Insights"))
    {
        loop.manualClock().setWallSeconds(utc("2024-03-07T09:00:00Z"));
        {
            std::lock_guard lock(g_programLogMutex);
            g_programLog.clear();
        }
        base::Logger::setSinkForTesting(&captureProgramLog);
    }
    ~UsageInsightsStoreTest() override
    {
        store.reset(); // finishes queued writes, which may log
        base::Logger::setSinkForTesting(nullptr);
    }

    UsageInsightsStore& make()
    {
        store.reset();
        store = std::make_unique<UsageInsightsStore>(
            folder, UsageInsightsStore::Services{loop, [this] { return calendar; },
                                                 [this](const QString& line) {
                                                     std::lock_guard lock(logMutex);
                                                     logLines.append(line);
                                                 }});
        return *store;
    }

    QString file() const { return folder + "/usage.json"; }
    QString backup() const { return file() + ".bak"; }
    // The ledger on disk once every write handed over so far has finished.
    std::optional<core::UsageInsights> onDisk()
    {
        if (store)
            store->writeQueue().drain();
        auto bytes = base::io::readFile(file());
        if (!bytes)
            return std::nullopt;
        auto decoded = core::UsageInsightsCodec::decode(*bytes);
        return decoded ? std::optional(*decoded) : std::nullopt;
    }
    void writeFile(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(base::io::ensureDirectory(folder));
        ASSERT_TRUE(base::io::atomicWrite(path, bytes));
    }
    // Lets replies of finished writes reach the main loop.
    void settle()
    {
        store->writeQueue().drain();
        loop.runUntilIdle();
    }
    QStringList log()
    {
        std::lock_guard lock(logMutex);
        return logLines;
    }
    void accept(const QString& text, UsageEventKind kind = UsageEventKind::fullAccept)
    {
        store->record(kind, text, QStringLiteral("com.example.notes"), QStringLiteral("Notes"));
    }

    base::ManualMainLoop loop;
    QTemporaryDir dir;
    QString folder;
    core::UsageCalendar calendar{"UTC", "en_US"};
    std::unique_ptr<UsageInsightsStore> store;
    std::mutex logMutex;
    QStringList logLines;
};

TEST_F(UsageInsightsStoreTest, StartsWithANewLedgerAndWritesNothing)
{
    UsageInsightsStore& s = make();
    EXPECT_EQ(s.insights(), core::UsageInsights());
    EXPECT_EQ(s.liveLedger(), core::UsageInsights());
    EXPECT_FALSE(s.isDirty());
    EXPECT_FALSE(s.hasPendingFlush());
    s.flushNow();
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(UsageInsightsStoreTest, SavesOnceFiveSecondsAfterTheFirstUnsavedEventWithEveryLaterEvent)
{
    UsageInsightsStore& s = make();
    int published = 0;
    auto sub = s.observe(UsageInsightsStore::Property::insights, [&] { ++published; });

    accept("one ");  // t = 0: arms the save; first acceptance of an empty ledger is published now
    EXPECT_EQ(published, 1);
    loop.advance(2.0);
    accept("two three ");
    loop.advance(2.9);
    accept("four ");  // t = 4.9: does not postpone the save
    EXPECT_EQ(loop.pendingTimerCount(), 1);
    EXPECT_EQ(s.insights().lifetime.wordsWritten, 1); // later events wait for the save
    EXPECT_TRUE(s.isDirty());

    loop.advance(0.0999);
    EXPECT_FALSE(onDisk());
    loop.advance(0.0001); // t = 5.0
    EXPECT_FALSE(s.isDirty());
    EXPECT_FALSE(s.hasPendingFlush());
    EXPECT_EQ(published, 2);
    EXPECT_EQ(s.insights(), s.liveLedger());
    const auto saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lifetime.wordsWritten, 4);
    EXPECT_EQ(*saved, s.liveLedger());

    // The next event starts a new 5 s window from itself.
    loop.advance(10.0);
    accept("five ");
    loop.advance(4.9);
    EXPECT_EQ(onDisk()->lifetime.wordsWritten, 4);
    loop.advance(0.1);
    EXPECT_EQ(onDisk()->lifetime.wordsWritten, 5);
    EXPECT_EQ(published, 3);
}

TEST_F(UsageInsightsStoreTest, OnlyTheFirstAcceptanceOfAnEmptyLedgerIsPublishedAtOnce)
{
    UsageInsightsStore& s = make();
    accept("ab", UsageEventKind::typeThrough);
    accept("", UsageEventKind::explicitDismiss);
    EXPECT_EQ(s.insights(), core::UsageInsights());
    EXPECT_FALSE(s.hasActivity());
    accept("word", UsageEventKind::wordAccept);
    EXPECT_EQ(s.insights(), s.liveLedger());
    EXPECT_TRUE(s.hasActivity());
    accept("more");
    EXPECT_NE(s.insights(), s.liveLedger());
}

TEST_F(UsageInsightsStoreTest, AsksTheCalendarAtEveryEvent)
{
    UsageInsightsStore& s = make();
    loop.manualClock().setWallSeconds(utc("2024-03-07T16:00:00Z"));
    calendar = core::UsageCalendar("Asia/Tokyo", "en_US");
    accept("in Tokyo");
    calendar = core::UsageCalendar("America/Los_Angeles", "en_US");
    loop.advance(3600);
    accept("in Los Angeles");
    loop.advance(5); // publishes
    EXPECT_EQ(s.liveLedger().days.count("2024-03-08"), 1u);
    EXPECT_EQ(s.liveLedger().days.count("2024-03-07"), 1u);
    EXPECT_EQ(s.summary(core::UsageRange::week).wordsWritten, 3); // the Tokyo day lies ahead here
}

TEST_F(UsageInsightsStoreTest, FlushNowWritesPendingEventsAtOnceAndCancelsTheTimer)
{
    UsageInsightsStore& s = make();
    accept("one two");
    accept("three");
    s.flushNow();
    EXPECT_FALSE(s.isDirty());
    EXPECT_FALSE(s.hasPendingFlush());
    EXPECT_EQ(loop.pendingTimerCount(), 0);
    EXPECT_EQ(base::io::readFile(file()).valueOr({}), core::UsageInsightsCodec::encode(s.liveLedger()));
    EXPECT_NE(s.insights(), s.liveLedger()); // a quit flush does not publish

    // Nothing dirty: nothing written.
    QFile::remove(file());
    s.flushNow();
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(UsageInsightsStoreTest, ReadsASavedLedgerBack)
{
    make();
    accept("one two");
    store->flushNow();
    const core::UsageInsights saved = store->liveLedger();
    UsageInsightsStore& again = make();
    EXPECT_EQ(again.insights(), saved);
    EXPECT_EQ(again.liveLedger(), saved);
    EXPECT_FALSE(again.isDirty());
}

TEST_F(UsageInsightsStoreTest, ResetEmptiesBothLedgersCancelsTheSaveAndDeletesTheFileWithItsDamagedCopies)
{
    UsageInsightsStore& s = make();
    accept("one");
    s.flushNow();
    accept("two");
    ASSERT_TRUE(s.hasPendingFlush());
    QStringList copies;
    for (int age = 0; age < base::io::kKeptDamagedFileBackups; ++age)
        copies.append(base::io::olderDamagedFileBackupPath(file(), age));
    for (const QString& copy : copies)
        writeFile(copy, "older damaged ledger");
    const QString other = folder + "/notes.txt"; // not the store's: stays
    writeFile(other, "the user's");

    s.reset();
    EXPECT_EQ(s.insights(), core::UsageInsights());
    EXPECT_EQ(s.liveLedger(), core::UsageInsights());
    EXPECT_FALSE(s.isDirty());
    EXPECT_FALSE(s.hasPendingFlush());
    s.writeQueue().drain();
    EXPECT_FALSE(QFile::exists(file()));
    for (const QString& copy : copies)
        EXPECT_FALSE(QFile::exists(copy)) << copy.toStdString();
    EXPECT_TRUE(QFile::exists(other));
    loop.advance(10);
    EXPECT_FALSE(QFile::exists(file()));

    accept("again");
    EXPECT_TRUE(s.hasActivity()); // published at once again
}

TEST_F(UsageInsightsStoreTest, SetsAnUnreadableFileAsideAndStartsEmpty)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"invalid JSON", "{\"version\":"},
        {"empty file", ""},
        {"a required key missing", R"({"version":1,"days":{}})"},
        {"a counter of the wrong type",
         R"({"version":1,"days":{},"lifetime":{"wordsWritten":"many","charsInserted":0,"keystrokesSaved":0,)"
         R"("acceptCount":0,"typeThroughChars":0,"typeThroughWords":0,"peakDayWords":0}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        logLines.clear();
        writeFile(backup(), "an older backup");
        writeFile(file(), c.bytes);

        UsageInsightsStore& s = make();
        EXPECT_EQ(s.insights(), core::UsageInsights());
        EXPECT_FALSE(s.isDirty());
        EXPECT_FALSE(QFile::exists(file()));
        EXPECT_EQ(base::io::readFile(backup()).valueOr("missing"), c.bytes);
        EXPECT_EQ(log(), QStringList({"[Insights] Could not load usage ledger; preserved existing file as usage.json.bak"}));
        // Said in the program's own log too, and kept for the system report.
        EXPECT_EQ(programLogWith("[Insights] Could not load usage ledger; preserved existing file as usage.json.bak").size(), 1);
        EXPECT_EQ(s.loadNote(), "could not be loaded; set aside as usage.json.bak");
        {
            std::lock_guard lock(g_programLogMutex);
            g_programLog.clear();
        }

        accept("fresh");
        loop.advance(5);
        ASSERT_TRUE(onDisk());
        EXPECT_EQ(onDisk()->lifetime.wordsWritten, 1);
        EXPECT_EQ(base::io::readFile(backup()).valueOr("missing"), c.bytes);
    }
}

TEST_F(UsageInsightsStoreTest, NeverWritesOverAnUnreadableFileThatCouldNotBeSetAside)
{
    writeFile(file(), "damaged");
    // A folder in the backup's place that cannot be removed blocks the move.
    ASSERT_TRUE(QDir().mkpath(backup() + "/keep"));
    UsageInsightsStore& s = make();
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].startsWith("[Insights] Could not load usage ledger; could not preserve existing file as usage.json.bak"));
    EXPECT_EQ(programLogWith(log()[0]).size(), 1);
    ASSERT_TRUE(s.loadNote());
    EXPECT_TRUE(s.loadNote()->startsWith("could not be loaded; could not be set aside as usage.json.bak (")) << s.loadNote()->toStdString();

    accept("kept in memory");
    loop.advance(5);
    settle();
    EXPECT_EQ(base::io::readFile(file()).valueOr({}), "damaged");
    EXPECT_TRUE(s.isDirty());          // the save is retried …
    EXPECT_TRUE(s.hasPendingFlush());
    s.flushNow();                      // … and a quit flush does not write over the file either
    EXPECT_EQ(base::io::readFile(file()).valueOr({}), "damaged");

    // Once the way is clear the damaged file is set aside and the whole ledger saved.
    ASSERT_TRUE(QDir(backup()).removeRecursively());
    loop.advance(5);
    settle();
    EXPECT_EQ(base::io::readFile(backup()).valueOr({}), "damaged");
    ASSERT_TRUE(onDisk());
    EXPECT_EQ(onDisk()->lifetime.wordsWritten, 3);
    EXPECT_FALSE(s.isDirty());
}

TEST_F(UsageInsightsStoreTest, AFailedSaveIsLoggedOnceAndRetriedWithTheWholeLedger)
{
    // A file where the "QuillBolt" folder belongs makes every save fail.
    const QString blocker = dir.filePath("QuillBolt");
    ASSERT_TRUE(base::io::atomicWrite(blocker, "not a folder"));
    UsageInsightsStore& s = make();
    accept("one");
    loop.advance(5);
    settle();
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].startsWith("[Insights] Failed to write usage ledger: ")) << log()[0].toStdString();
    EXPECT_TRUE(s.isDirty());
    EXPECT_TRUE(s.hasPendingFlush());

    accept("two");
    loop.advance(5);
    settle();
    EXPECT_EQ(log().size(), 1); // the same failure is not logged again

    ASSERT_TRUE(QFile::remove(blocker));
    loop.advance(5);
    settle();
    ASSERT_TRUE(onDisk()); // the save creates the missing folders
    EXPECT_EQ(onDisk()->lifetime.wordsWritten, 2);
    EXPECT_FALSE(s.isDirty());
    EXPECT_FALSE(s.hasPendingFlush());
}

TEST_F(UsageInsightsStoreTest, QuitFlushWritesALedgerWhoseTimedSaveFailed)
{
    const QString blocker = dir.filePath("QuillBolt");
    ASSERT_TRUE(base::io::atomicWrite(blocker, "not a folder"));
    UsageInsightsStore& s = make();
    accept("one two");
    loop.advance(5); // the write fails on the queue; its reply has not reached the main loop
    s.writeQueue().drain();
    ASSERT_TRUE(QFile::remove(blocker));
    s.flushNow();
    ASSERT_TRUE(onDisk());
    EXPECT_EQ(onDisk()->lifetime.wordsWritten, 2);
}

// The ledger is the user's alone (0600). A ledger the user made read-only keeps its bytes and its
// mode, even at quit; the failure is said once in the program's log and the system log and kept as
// saveProblem, and once the file may be written again the whole ledger is saved.
TEST_F(UsageInsightsStoreTest, ALedgerTheUserMadeReadOnlyIsKeptAndTheFailureSaid)
{
    UsageInsightsStore& s = make();
    accept("one");
    s.flushNow();
    EXPECT_EQ(modeOf(file()), 0600u);

    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0444), 0);
    const QByteArray before = base::io::readFile(file()).valueOr({});
    accept("two");
    loop.advance(5);
    settle();
    s.flushNow();
    settle();
    const QString problem = file() + " is kept as it is: it is read-only (mode 0444)";
    EXPECT_EQ(base::io::readFile(file()).valueOr({}), before);
    EXPECT_EQ(modeOf(file()), 0444u);
    EXPECT_EQ(s.saveProblem(), problem);
    EXPECT_EQ(log(), QStringList{"[Insights] Failed to write usage ledger: " + problem});
    EXPECT_EQ(programLogWith("[Insights] Failed to write usage ledger: " + problem).size(), 1);

    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0600), 0);
    loop.advance(5);
    settle();
    ASSERT_TRUE(onDisk());
    EXPECT_EQ(onDisk()->lifetime.wordsWritten, 2);
    EXPECT_EQ(s.saveProblem(), std::nullopt);
}

TEST_F(UsageInsightsStoreTest, WritesCompactJsonWithSortedKeys)
{
    UsageInsightsStore& s = make();
    accept("Hello world ");
    s.flushNow();
    const QByteArray bytes = base::io::readFile(file()).valueOr({});
    EXPECT_TRUE(bytes.startsWith(R"({"days":{"2024-03-07":{"apps":{"com.example.notes":{"acceptCount":1,"appName":"Notes",)"))
        << bytes.toStdString();
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(bytes.endsWith(R"("wordsWritten":2},"version":1})"));
}

} // namespace
} // namespace qb::app
