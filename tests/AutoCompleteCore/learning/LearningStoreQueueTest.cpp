#include "AutoCompleteCore/learning/MigrationMarker.h"
#include "AutoCompleteCore/learning/StoreFileUtil.h"
#include "AutoCompleteCore/learning/StoreQuarantine.h"

#include "StoreFixture.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qb::core {
namespace {

using namespace qb::core::testing;

const QString kDroppedLine = QStringLiteral(
    "[LEARNING] record event: dropped \u2014 Learning was turned off before it ran (later drops are not logged until it is on again)");

LearningEvent dismissEvent(double ts)
{
    LearningEvent e;
    e.kind = LearningEventKind::dismiss;
    e.timestamp = ts;
    e.sessionID = QStringLiteral("S");
    return e;
}

// A one-shot signal between threads; waits are bounded so that a missing signal fails the test
// instead of hanging it.
class Signal {
public:
    void set()
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    bool wait(double seconds = 30.0)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// Sets its signal when destroyed: put into a function the store owns, it tells when the store died.
struct SetOnDestruction {
    Signal& signal;
    ~SetOnDestruction() { signal.set(); }
};

LearningEvent eventWithText(double ts)
{
    LearningEvent e = dismissEvent(ts);
    e.textBefore = QStringLiteral("a sentence long enough for language detection");
    return e;
}

// A current file with one phrase, then marked as written by a newer build.
void makeNewerFile(const QString& path)
{
    openStore(path)->queue().sync([] {});
    SQLiteDatabase db(path);
    insertPhrase(db, 1, QStringLiteral("a b c"), QStringLiteral("a b c"), QStringLiteral("phrase"), 3);
    db.exec(QStringLiteral("PRAGMA user_version = 9;"));
}

TEST(LearningStoreQueueTest, WriteSwitchDropsCaptureWritesOnly)
{
    StoreFixture f;
    LogCapture log;
    f.store->setAcceptsWrites(false);
    for (int i = 0; i < 3; ++i)
        f.store->recordEvent(dismissEvent(i));
    std::optional<bool> forgot;
    f.store->forgetPhrase(1, [&](bool ok) { forgot = ok; });
    f.settle();
    EXPECT_EQ(forgot, true);
    EXPECT_FALSE(f.store->acceptsWrites());
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM events")), 0);
    EXPECT_EQ(log.containing(QStringLiteral("dropped")).size(), 1);
    EXPECT_TRUE(log.has(QStringLiteral("[INFO "), kDroppedLine));

    f.store->setAcceptsWrites(true);
    f.store->recordEvent(dismissEvent(10));
    f.store->setAcceptsWrites(false);
    f.store->recordEvent(dismissEvent(11));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM events")), 1);
    EXPECT_EQ(log.containing(QStringLiteral("dropped")).size(), 2);
}

TEST(LearningStoreQueueTest, CompletionsRunOnMainExactlyOnce)
{
    StoreFixture f;
    int calls = 0;
    f.store->forgetPhrase(1, [&](bool) { ++calls; });
    f.store->queue().drain();
    EXPECT_EQ(calls, 0); // never inside the runner
    f.loop.runUntilIdle();
    EXPECT_EQ(calls, 1);
    f.loop.runUntilIdle();
    EXPECT_EQ(calls, 1);

    // A read issued from the store queue itself runs inline.
    std::size_t phraseCount = 99;
    f.store->queue().sync([&] { phraseCount = f.store->phrases(std::nullopt, true, 10).size(); });
    EXPECT_EQ(phraseCount, 0u);
}

TEST(LearningStoreQueueTest, ChangeNotificationsAreCoalesced)
{
    StoreFixture f;
    f.store->recordEvent(dismissEvent(1));
    f.settle();
    f.loop.advance(1.0);
    int changes = 0;
    f.store->setOnChange([&] { ++changes; });
    for (int i = 0; i < 10; ++i)
        f.store->recordEvent(dismissEvent(i));
    f.settle();
    f.loop.advance(0.49);
    EXPECT_EQ(changes, 0);
    f.loop.advance(0.02);
    EXPECT_EQ(changes, 1);
    f.settle(); // the pending flag clears on the queue
    f.loop.advance(1.0);
    EXPECT_EQ(changes, 1);
    f.store->recordEvent(dismissEvent(20));
    f.settle();
    f.loop.advance(0.5);
    EXPECT_EQ(changes, 2);
}

TEST(LearningStoreQueueTest, AutomaticPruneEveryFiveHundredWrites)
{
    StoreFixture f(true);
    // Events older than the event age limit go at the next prune.
    f.exec(QStringLiteral("INSERT INTO events (ts, kind, session_id) VALUES (1, 'dismiss', 'old')"));
    for (int i = 0; i < 499; ++i)
        f.store->recordEvent(dismissEvent(f.clock.load()));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM events WHERE ts = 1")), 1);
    f.store->recordEvent(dismissEvent(f.clock.load()));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM events WHERE ts = 1")), 0);
    f.exec(QStringLiteral("INSERT INTO events (ts, kind, session_id) VALUES (1, 'dismiss', 'old')"));
    f.store->recordEvent(dismissEvent(f.clock.load()));
    f.settle();
    EXPECT_EQ(f.count(QStringLiteral("SELECT COUNT(*) FROM events WHERE ts = 1")), 1); // counter restarted
}

TEST(LearningStoreQueueTest, ReadOnlyStoreRefusesWritesButAnswersReads)
{
    StoreFolder folder;
    makeNewerFile(folder.path());
    base::ManualMainLoop loop;
    LearningStore::Options options;
    options.mainLoop = &loop;
    auto store = openStore(folder.path(), std::move(options));
    ASSERT_TRUE(store && store->isReadOnly());
    LogCapture log;
    std::optional<bool> ok;
    store->forgetPhrase(1, [&](bool r) { ok = r; });
    store->queue().drain();
    loop.runUntilIdle();
    EXPECT_EQ(ok, false);
    EXPECT_TRUE(log.all().isEmpty());
    EXPECT_EQ(store->phrases(std::nullopt, true, 10).size(), 1u);
}

void reportCorrupt(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_error_code(context, SQLITE_CORRUPT);
}

TEST(LearningStoreQueueTest, FailuresAndCorruptionRecovery)
{
    StoreFixture f;
    LogCapture log;
    f.store->recordEvent(dismissEvent(1));
    f.settle();

    // Busy (code 5) leaves the file in place.
    f.exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
    {
        SQLiteDatabase other(f.folder.path());
        other.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        f.store->recordEvent(dismissEvent(2));
        f.settle();
        other.exec(QStringLiteral("ROLLBACK;"));
    }
    EXPECT_EQ(log.containing(QStringLiteral("[LEARNING] record event failed: sqlite")).size(), 1);
    EXPECT_TRUE(f.store->stats().lastError.value_or(QString()).startsWith(QStringLiteral("sqlite 5: ")));
    EXPECT_TRUE(StoreQuarantine::quarantineCopies(f.folder.path()).isEmpty());

    // A write that fails as damaged (code 11) moves the file aside and leaves an empty, working store.
    f.store->queue().sync([&] {
        sqlite3_create_function(f.store->database()->handle(), "report_corrupt", 0, SQLITE_UTF8, nullptr, &reportCorrupt,
                                nullptr, nullptr);
        f.store->database()->exec(
            QStringLiteral("CREATE TRIGGER damaged BEFORE INSERT ON events BEGIN SELECT report_corrupt(); END;"));
    });
    f.store->recordEvent(dismissEvent(3));
    f.settle();
    EXPECT_EQ(log.containing(QStringLiteral("[LEARNING] record event: corruption (sqlite step failed (11)")).size(), 1);
    EXPECT_TRUE(log.has(QStringLiteral("[INFO "), QStringLiteral("[LEARNING] Store recreated after quarantine")));
    EXPECT_FALSE(StoreQuarantine::quarantineCopies(f.folder.path()).isEmpty());
    EXPECT_FALSE(f.store->isClosedUntilRelaunch());
    EXPECT_TRUE(f.store->stats().lastError.value_or(QString()).startsWith(QStringLiteral("sqlite 11: ")));
    f.store->recordEvent(dismissEvent(4));
    f.settle();
    EXPECT_EQ(f.store->stats().eventCount, 1);

    // A read that fails returns its fallback with one line under its label.
    f.exec(QStringLiteral("DROP TABLE compositions;"));
    EXPECT_EQ(f.store->stats(), LearningStats{});
    EXPECT_EQ(log.containing(QStringLiteral("[LEARNING] stats failed: ")).size(), 1);

    // In memory, corruption leaves the store without a database; nothing is moved.
    StoreFixture memory(true);
    memory.store->queue().sync([&] {
        sqlite3_create_function(memory.store->database()->handle(), "report_corrupt", 0, SQLITE_UTF8, nullptr,
                                &reportCorrupt, nullptr, nullptr);
        memory.store->database()->exec(
            QStringLiteral("CREATE TRIGGER damaged BEFORE INSERT ON events BEGIN SELECT report_corrupt(); END;"));
    });
    memory.store->recordEvent(dismissEvent(1));
    memory.settle();
    EXPECT_TRUE(memory.store->queue().syncResult([&] { return memory.store->database() == nullptr; }));
    EXPECT_TRUE(memory.store->phrases(std::nullopt, true, 10).empty());
}

TEST(LearningStoreQueueTest, ClosedStoreAndQueuedWritesAfterRelease)
{
    StoreFixture f;
    LogCapture log;
    f.store->close();
    f.store->close();
    EXPECT_TRUE(f.store->isClosed());
    EXPECT_TRUE(f.store->stablePhrases(std::nullopt, std::nullopt, 10, std::nullopt, false).empty());
    EXPECT_TRUE(log.all().isEmpty());
    std::optional<LearningStore::ClearOutcome> outcome;
    f.store->clearAll([&](LearningStore::ClearOutcome o) { outcome = o; });
    f.settle();
    EXPECT_EQ(outcome, LearningStore::ClearOutcome::failed(LearningStore::ClearFailure::storeClosed));
    EXPECT_TRUE(log.has(QStringLiteral("[ERROR "), QStringLiteral("[LEARNING] clear all: the store is closed \u2014 nothing touched")));
    EXPECT_TRUE(storefile::exists(f.folder.path()));
    EXPECT_FALSE(storefile::exists(MigrationMarkerFile::pathFor(f.folder.path())));

    // A write queued just before the last owner lets go ends with false.
    // The queue is held until the store has lost its last owner, so the write cannot run first.
    StoreFixture g(true);
    std::optional<bool> ok;
    const std::weak_ptr<LearningStore> weak = g.store;
    g.store->queue().async([weak] {
        while (!weak.expired())
            std::this_thread::yield();
    });
    g.store->forgetPhrase(1, [&](bool r) { ok = r; });
    g.store.reset();
    g.loop.runUntil([&] { return ok.has_value(); });
    EXPECT_EQ(ok, false);
}

TEST(LearningStoreQueueTest, ClearAll)
{
    StoreFixture f;
    f.store->recordComposition(composition(QStringLiteral("Thanks for the quick update on the project."), 1000));
    f.settle();
    QFile(f.folder.path(QStringLiteral("learning.corrupt-12.sqlite"))).open(QIODevice::WriteOnly);
    QFile(f.folder.path(QStringLiteral("learning.sqlite-wal.orphan-17"))).open(QIODevice::WriteOnly);
    int changes = 0;
    f.store->setOnChange([&] { ++changes; });
    std::optional<LearningStore::ClearOutcome> outcome;
    f.store->clearAll([&](LearningStore::ClearOutcome o) { outcome = o; });
    f.settle();
    f.loop.advance(0.5);
    EXPECT_EQ(outcome, LearningStore::ClearOutcome::cleared());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(f.store->stats().isEmpty());
    EXPECT_EQ(f.store->stats().quarantineCopyCount, 0);
    EXPECT_FALSE(storefile::exists(f.folder.path(QStringLiteral("learning.sqlite-journal"))));

    // A quarantine copy that cannot be removed: the rows go, the outcome says files remain.
    ASSERT_TRUE(QDir(f.folder.dir.path()).mkpath(QStringLiteral("learning.corrupt-13.sqlite/x")));
    f.store->clearAll([&](LearningStore::ClearOutcome o) { outcome = o; });
    f.settle();
    EXPECT_EQ(outcome, LearningStore::ClearOutcome::failed(LearningStore::ClearFailure::filesRemain));
    EXPECT_TRUE(f.store->stats().isEmpty());
    QDir(f.folder.path(QStringLiteral("learning.corrupt-13.sqlite"))).removeRecursively();

    // Another connection holds the write lock: busy, nothing erased.
    f.store->recordComposition(composition(QStringLiteral("Let us review the budget numbers together."), 2000));
    f.settle();
    f.exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
    {
        SQLiteDatabase other(f.folder.path());
        other.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        f.store->clearAll([&](LearningStore::ClearOutcome o) { outcome = o; });
        f.settle();
        other.exec(QStringLiteral("ROLLBACK;"));
    }
    EXPECT_EQ(outcome, LearningStore::ClearOutcome::failed(LearningStore::ClearFailure::storeBusy));
    EXPECT_EQ(f.store->stats().compositionCount, 1);
}

TEST(LearningStoreQueueTest, ClearAllOfANewerStoreErasesAndRecreates)
{
    StoreFolder folder;
    makeNewerFile(folder.path());
    // Copies set aside earlier hold learned text too: erasing the store removes them with it.
    for (const char* name : {"learning.corrupt-12.sqlite", "learning.corrupt-12.sqlite-wal", "learning.sqlite-wal.orphan-17"}) {
        QFile copy(folder.path(QString::fromLatin1(name)));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("Thanks for the quick update on the project.");
    }
    base::ManualMainLoop loop;
    LearningStore::Options options;
    options.mainLoop = &loop;
    auto store = openStore(folder.path(), std::move(options));
    ASSERT_TRUE(store && store->isReadOnly());
    std::optional<LearningStore::ClearOutcome> outcome;
    store->clearAll([&](LearningStore::ClearOutcome o) { outcome = o; });
    store->queue().drain();
    loop.runUntilIdle();
    EXPECT_EQ(outcome, LearningStore::ClearOutcome::cleared());
    EXPECT_FALSE(store->isReadOnly());
    EXPECT_EQ(store->stats().schemaVersion, 3);
    EXPECT_EQ(store->stats().quarantineCopyCount, 0);
    for (const char* name : {"learning.corrupt-12.sqlite", "learning.corrupt-12.sqlite-wal", "learning.sqlite-wal.orphan-17"})
        EXPECT_FALSE(storefile::exists(folder.path(QString::fromLatin1(name)))) << name;
}

TEST(LearningStoreQueueTest, StoreFilesAndUnopenedErase)
{
    StoreFolder folder;
    const QString path = folder.path();
    {
        SQLiteDatabase db(path);
        db.exec(QStringLiteral("CREATE TABLE t (x);"));
    }
    QFile(path + QStringLiteral("-journal")).open(QIODevice::WriteOnly);
    EXPECT_EQ(LearningStore::existingStoreFiles(path), (QStringList{path, path + QStringLiteral("-journal")}));
    {
        auto held = openStore(path);
        bool reopened = false;
        EXPECT_EQ(LearningStore::eraseUnopenedStore(path, [&] { reopened = true; }),
                  LearningStore::ClearOutcome::failed(LearningStore::ClearFailure::storeBusy));
        EXPECT_FALSE(reopened);
    }
    bool reopened = false;
    EXPECT_EQ(LearningStore::eraseUnopenedStore(path, [&] { reopened = true; }), LearningStore::ClearOutcome::cleared());
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(LearningStore::existingStoreFiles(path).isEmpty());
    EXPECT_TRUE(storefile::exists(path + QStringLiteral(".lock")));
}

TEST(LearningStoreQueueTest, WithoutAMainLoopCompletionsAndChangesRunOnTheStoreQueue)
{
    StoreFolder folder;
    auto store = openStore(folder.path());
    ASSERT_TRUE(store);
    Signal changed;
    Signal forgotten;
    std::atomic<int> changes{0};
    std::atomic<bool> forgetOK{false};
    std::atomic<bool> onStoreQueue{false};
    store->setOnChange([&] {
        ++changes;
        changed.set();
    });
    // Everything below queues while the store queue is held, so the writes run as one run.
    Signal release;
    store->queue().async([&] { release.wait(); });
    for (int i = 0; i < 5; ++i)
        store->recordEvent(dismissEvent(i));
    store->forgetPhrase(1, [&](bool ok) {
        forgetOK = ok;
        onStoreQueue = store->queue().isCurrent();
        // A completion may read: the read runs inline on the queue.
        (void)store->stats();
        forgotten.set();
    });
    release.set();
    ASSERT_TRUE(forgotten.wait()) << "completion never delivered";
    EXPECT_TRUE(forgetOK);
    EXPECT_TRUE(onStoreQueue);
    ASSERT_TRUE(changed.wait()) << "change notice never delivered";
    store->queue().drain();
    EXPECT_EQ(changes.load(), 1) << "writes queued together share one notice";
    store->recordEvent(dismissEvent(9));
    store->queue().drain(); // the write ran and queued its notice
    store->queue().drain(); // the notice ran
    EXPECT_EQ(changes.load(), 2);
}

TEST(LearningStoreQueueTest, WithoutAMainLoopTheLastOwnerMayLetGoWhileAWriteRuns)
{
    StoreFolder folder;
    const QString path = folder.path();
    Signal writeEntered;
    Signal ownerGone;
    Signal storeDestroyed;
    Signal laterCompletion;
    std::atomic<bool> laterOK{true};
    {
        LearningStore::Options options;
        options.now = [sentinel = std::make_shared<SetOnDestruction>(SetOnDestruction{storeDestroyed})] {
            return 1'800'000'000.0;
        };
        options.detectLanguage = [&](const QString&) -> std::optional<QString> {
            writeEntered.set();
            ownerGone.wait();
            return QStringLiteral("en");
        };
        auto store = openStore(path, std::move(options));
        ASSERT_TRUE(store);
        store->recordEvent(eventWithText(double(QDateTime::currentSecsSinceEpoch())));
        store->forgetPhrase(1, [&](bool ok) {
            laterOK = ok;
            laterCompletion.set();
        });
        ASSERT_TRUE(writeEntered.wait());
        // The running write now holds the only reference: it is dropped on the store queue.
    }
    ownerGone.set();
    ASSERT_TRUE(storeDestroyed.wait()) << "the store was not destroyed after its last write";
    ASSERT_TRUE(laterCompletion.wait()) << "a write queued behind the last owner was never answered";
    EXPECT_FALSE(laterOK) << "the store was gone before the write could run";

    // The write committed, and the connection and the owner lock went with the store.
    auto reopened = openStore(path);
    ASSERT_TRUE(reopened) << "the owner lock was not released";
    EXPECT_EQ(reopened->stats().eventCount, 1);
}

} // namespace
} // namespace qb::core
