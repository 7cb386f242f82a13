#include "AutoCompleteCore/learning/StoreQuarantine.h"

#include "LearningTestSupport.h"

#include "Base/runtime/Clock.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace qb::core {
namespace {

// The store names copies by the same clock; std::time() reads a coarser clock that can lag a
// second boundary by a few milliseconds.
std::int64_t wallSecondsNow()
{
    return static_cast<std::int64_t>(std::trunc(qb::base::Clock::system().wallSeconds()));
}

using namespace qb::core::testing;

void touch(const QString& path, const QByteArray& content = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

TEST(StoreQuarantine, RecognisesItsOwnNamesOnly)
{
    const QString location = QStringLiteral("/data/learning.sqlite");
    const struct {
        const char* name;
        bool quarantine;
        bool orphan;
    } cases[] = {
        {"learning.corrupt-5.sqlite", true, false},
        {"learning.corrupt-5.sqlite-journal", true, false},
        {"learning.corrupt-1700000000.sqlite-wal", true, false},
        {"learning.corrupt-.sqlite", false, false},
        {"Learning.corrupt-5.sqlite", false, false},
        {"learning.corrupt-5.sqlite.bak", false, false},
        {"learning.sqlite-shm.orphan-12", false, true},
        {"learning.sqlite-wal.orphan-12-3", false, true},
        {"learning.sqlite.orphan-12", false, false},
        {"learning.sqlite-wal.orphan-12-", false, false},
        {"learning.sqlite", false, false},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(StoreQuarantine::isQuarantineCopyName(location, name), c.quarantine) << c.name;
        EXPECT_EQ(StoreQuarantine::isOrphanName(location, name), c.orphan) << c.name;
    }
    // Names are matched literally: the dot of the stem is not a wildcard.
    EXPECT_FALSE(StoreQuarantine::isQuarantineCopyName(QStringLiteral("/d/a.b.sqlite"), QStringLiteral("aXb.corrupt-1.sqlite")));
    EXPECT_TRUE(StoreQuarantine::isQuarantineCopyName(QStringLiteral("/d/store"), QStringLiteral("store.corrupt-9")));
    EXPECT_EQ(StoreQuarantine::quarantineURL(QStringLiteral("/d/store"), 9), QStringLiteral("/d/store.corrupt-9"));
    EXPECT_EQ(StoreQuarantine::quarantineURL(location, 7), QStringLiteral("/data/learning.corrupt-7.sqlite"));
}

TEST(StoreQuarantine, MovesDatabaseAndSidecarsAndReplacesOlderCopies)
{
    StoreFolder folder;
    const QString db = folder.path();
    touch(db);
    touch(db + "-wal");
    touch(db + "-shm");
    touch(folder.path("learning.corrupt-1000.sqlite"));
    touch(folder.path("learning.corrupt-1000.sqlite-wal"));
    touch(folder.path("notes.txt"));

    const auto before = wallSecondsNow();
    StoreQuarantine::quarantine(db);
    const auto after = wallSecondsNow();

    bool found = false;
    for (std::int64_t t = before; t <= after && !found; ++t) {
        const QString stem = QStringLiteral("learning.corrupt-%1.sqlite").arg(t);
        found = folder.names() == (QStringList{stem, stem + "-shm", stem + "-wal", "notes.txt"});
    }
    EXPECT_TRUE(found) << folder.names().join(' ').toStdString();
    EXPECT_EQ(StoreQuarantine::quarantineCopies(db).size(), 3);
}

TEST(StoreQuarantine, SidecarsFollowEvenWhenTheDatabaseIsGone)
{
    StoreFolder folder;
    const QString db = folder.path();
    touch(db + "-journal");
    StoreQuarantine::quarantine(db);
    const QStringList names = folder.names();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(StoreQuarantine::isQuarantineCopyName(db, names[0]));
    EXPECT_TRUE(names[0].endsWith(QStringLiteral(".sqlite-journal")));
}

TEST(StoreQuarantine, SidecarThatCannotFollowBecomesAnOrphan)
{
    StoreFolder folder;
    const QString db = folder.path();
    touch(db);
    touch(db + "-wal", "log");
    // Folders squatting on the quarantine log names (which cannot be removed as files) make the
    // moves fail, whatever second the quarantine runs in.
    const auto now = wallSecondsNow();
    for (std::int64_t t = now; t < now + 5; ++t) {
        const QString squatter = folder.path(QStringLiteral("learning.corrupt-%1.sqlite-wal").arg(t));
        ASSERT_TRUE(QDir().mkpath(squatter));
        touch(squatter + "/keep");
    }
    // An orphan name already taken in every candidate second pushes the new one to "-1".
    for (std::int64_t t = now; t < now + 5; ++t)
        touch(folder.path(QStringLiteral("learning.sqlite-wal.orphan-%1").arg(t)));

    LogCapture log;
    StoreQuarantine::quarantine(db);

    EXPECT_FALSE(QFile::exists(db + "-wal"));
    const QStringList orphans = StoreQuarantine::orphanedSidecars(db);
    QStringList withSuffix;
    for (const QString& orphan : orphans) {
        if (orphan.endsWith(QStringLiteral("-1")))
            withSuffix << orphan;
    }
    ASSERT_EQ(withSuffix.size(), 1) << orphans.join(' ').toStdString();
    QFile moved(withSuffix[0]);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), QByteArray("log"));
    EXPECT_EQ(log.containing(QStringLiteral("[LEARNING] learning.sqlite-wal could not follow the quarantined copy (")).size(), 1);
    EXPECT_EQ(log.containing(QStringLiteral(") \u2014 renaming it ") + withSuffix[0].section('/', -1)).size(), 1);
}

TEST(StoreQuarantine, LeftoverSidecarsBesideAMissingDatabaseAreSetAside)
{
    StoreFolder folder;
    const QString db = folder.path();
    touch(db + "-journal");
    LogCapture log;
    StoreQuarantine::setAsideOrphanedSidecars(db);
    ASSERT_EQ(StoreQuarantine::orphanedSidecars(db).size(), 1);
    EXPECT_EQ(log.containing(QStringLiteral("[LEARNING] learning.sqlite-journal was left beside a missing store \u2014 "
                                            "renamed it learning.sqlite-journal.orphan-"))
                  .size(),
              1);

    // Beside an existing database the sidecars are its own and stay.
    touch(db);
    touch(db + "-wal");
    StoreQuarantine::setAsideOrphanedSidecars(db);
    EXPECT_TRUE(QFile::exists(db + "-wal"));
}

TEST(StoreQuarantine, RemoveFiles)
{
    LogCapture log;
    EXPECT_TRUE(StoreQuarantine::removeFiles({}));
    EXPECT_TRUE(log.all().isEmpty());

    StoreFolder folder;
    touch(folder.path("a"));
    EXPECT_FALSE(StoreQuarantine::removeFiles({folder.path("missing"), folder.path("a")}));
    EXPECT_FALSE(QFile::exists(folder.path("a"))) << "a failure does not stop the next removal";
    EXPECT_EQ(log.containing(QStringLiteral("[LEARNING] Could not remove missing: ")).size(), 1);
}

} // namespace
} // namespace qb::core
