// Crash and cross-process tests: real child processes (this test binary re-executed) open a store
// in a temporary folder and either hold it or die by SIGKILL in the middle of its migration.
#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/learning/MigrationMarker.h"
#include "AutoCompleteCore/learning/StoreQuarantine.h"

#include "LearningTestSupport.h"
#include "support/ChildProcessMain.h"

#include <QFile>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qb::core {
namespace {

using namespace qb::core::testing;

constexpr int kReadyFd = 3;

} // namespace
} // namespace qb::core

// The child side, run when a parent test re-executes this binary with QB_LEARNING_CHILD set.
QB_TEST_CHILD_MAIN(learningStoreChild)
{
    using namespace qb::core;
    const QByteArray mode = qgetenv("QB_LEARNING_CHILD");
    const QString path = QString::fromLocal8Bit(qgetenv("QB_LEARNING_PATH"));
    if (mode == "hold") {
        auto store = LearningStore::open(path, {});
        const char answer = store ? 'R' : 'F';
        [[maybe_unused]] auto written = ::write(kReadyFd, &answer, 1);
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        std::_Exit(store ? 0 : 2);
    }
    // "kill": SIGKILL ourselves at the K-th statement of the migration work.
    const int killAfter = qEnvironmentVariableIntValue("QB_LEARNING_KILL_AFTER");
    int statements = 0;
    LearningStore::Options options;
    options.testHooks.migrationStatement = [&] {
        if (++statements == killAfter)
            ::raise(SIGKILL);
    };
    auto store = LearningStore::open(path, {}, options);
    std::_Exit(store ? 0 : 3);
}

namespace qb::core {
namespace {

struct Child {
    pid_t pid = -1;
    int readyFd = -1; // parent's read end of the child's fd 3
    int holdFd = -1;  // parent's write end of the child's stdin
};

Child spawnChild(const QByteArray& mode, const QString& path, int killAfter = 0)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("QB_LEARNING_CHILD=" + mode.toStdString());
    env.push_back("QB_LEARNING_PATH=" + path.toStdString());
    env.push_back("QB_LEARNING_KILL_AFTER=" + std::to_string(killAfter));
    env.push_back(std::string(qb::test::kChildMainVariable) + "=learningStoreChild");
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    char* argv[] = {exe.data(), nullptr};

    int ready[2];
    int hold[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hold[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ::close(hold[0]);
    child.readyFd = ready[0];
    child.holdFd = hold[1];
    return child;
}

int waitFor(Child& child)
{
    ::close(child.holdFd);
    ::close(child.readyFd);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return status;
}

bool killedBySigkill(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(LearningStoreCrash, StoreHeldByAnotherProcessRefusesTheOpen)
{
    StoreFolder folder;
    Child holder = spawnChild("hold", folder.path());
    char answer = 0;
    ASSERT_EQ(::read(holder.readyFd, &answer, 1), 1);
    ASSERT_EQ(answer, 'R');

    auto second = LearningStore::open(folder.path(), {});
    ASSERT_FALSE(second);
    EXPECT_EQ(std::get<LearningStoreError>(second.error()), LearningStoreError::storeHeldByAnotherProcess());

    const int status = waitFor(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(openStore(folder.path())) << "the lock goes with the process";
}

// A version-1 file written under rules version 0: its opening migrates two schema steps and
// re-keys phrases (merging two of them), events and the lexicon.
class MigrationKillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = fixtureFolder.path(QStringLiteral("fixture.sqlite"));
        SQLiteDatabase db(fixture);
        db.exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
        makeVersion1File(db);
        db.exec(QStringLiteral("INSERT INTO meta(key, value) VALUES('rules_version', '0');"));
        insertPhrase(db, 1, QStringLiteral("hi anna"), QStringLiteral("Hi Anna there"), QStringLiteral("greeting"));
        insertPhrase(db, 2, QStringLiteral("old a"), QStringLiteral("Thanks for the update!"), QStringLiteral("phrase"), 2, 2e9);
        insertPhrase(db, 3, QStringLiteral("old b"), QStringLiteral("thanks for the update"), QStringLiteral("phrase"), 5, 2e9 - 50);
        insertPhrase(db, 4, QStringLiteral("STALE"), QStringLiteral("See you soon."), QStringLiteral("phrase"), 3, 2e9);
        insertScope(db, 3, QStringLiteral("com.example.mail"), 5, 2e9);
        db.exec(QStringLiteral("INSERT INTO events (ts, kind, session_id, phrase_id) VALUES (2e9, 'recall_shown', 's', 3), "
                               "(2e9, 'recall_shown', 's', 4);"
                               "INSERT INTO lexicon (word, display, count, first_seen, last_seen) VALUES "
                               "('paris', 'Paris', 2, 1e9, 2e9), ('PARIS', 'PARIS', 3, 1e9, 2e9 - 5);"));
    }

    QString freshCopy(StoreFolder& folder)
    {
        EXPECT_TRUE(QFile::copy(fixture, folder.path()));
        return folder.path();
    }

    static QStringList dump(SQLiteDatabase& db)
    {
        QStringList out;
        out << QStringLiteral("v%1").arg(intValue(db, QStringLiteral("PRAGMA user_version")));
        out << textValue(db, QStringLiteral("SELECT value FROM meta WHERE key = 'rules_version'")).value_or("-");
        out << textColumn(db, QStringLiteral("SELECT id || '|' || norm || '|' || text || '|' || kind || '|' || count "
                                             "FROM phrases ORDER BY id"));
        out << textColumn(db, QStringLiteral("SELECT phrase_id || '|' || bundle_id || '|' || count FROM phrase_scopes"));
        out << textColumn(db, QStringLiteral("SELECT ifnull(phrase_id, '-') FROM events ORDER BY id"));
        out << textColumn(db, QStringLiteral("SELECT word || '|' || display || '|' || count FROM lexicon ORDER BY word"));
        return out;
    }

    static QStringList dump(LearningStore& store)
    {
        QStringList out;
        store.queue().sync([&] { out = dump(*store.database()); });
        return out;
    }

    StoreFolder fixtureFolder;
    QString fixture;
};

TEST_F(MigrationKillTest, EveryKillPointLeavesAWholeVersionAndTheRetryCompletesIt)
{
    // The uninterrupted opening gives the reference result and the number of kill points.
    StoreFolder referenceFolder;
    int statements = 0;
    LearningStore::Options counting;
    counting.testHooks.migrationStatement = [&] { ++statements; };
    auto reference = openStore(freshCopy(referenceFolder), counting);
    ASSERT_TRUE(reference);
    const QStringList expected = dump(*reference);
    reference.reset();
    ASSERT_EQ(expected.mid(0, 3), (QStringList{"v3", "1", "2|thanks for the update|Thanks for the update!|phrase|7"}));
    ASSERT_GT(statements, 10);

    std::set<std::int64_t> versionsLeft;
    for (int k = 1; k <= statements; ++k) {
        SCOPED_TRACE("killed at statement " + std::to_string(k));
        StoreFolder folder;
        const QString path = freshCopy(folder);
        Child child = spawnChild("kill", path, k);
        ASSERT_TRUE(killedBySigkill(waitFor(child)));
        ASSERT_TRUE(QFile::exists(MigrationMarkerFile::pathFor(path)));

        {
            // The file on its own is at a whole version with the matching columns.
            SQLiteDatabase db(path);
            EXPECT_EQ(textValue(db, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            const std::int64_t version = intValue(db, QStringLiteral("PRAGMA user_version"));
            ASSERT_GE(version, 1);
            ASSERT_LE(version, 3);
            versionsLeft.insert(version);
            EXPECT_EQ(LearningSchema::hasColumn(db, QStringLiteral("phrases"), QStringLiteral("body_count")), version >= 2);
            EXPECT_EQ(LearningSchema::hasColumn(db, QStringLiteral("compositions"), QStringLiteral("complete")), version >= 3);
            EXPECT_EQ(intValue(db, QStringLiteral("SELECT count(*) FROM phrases WHERE kind = 'greeting'")), version == 1 ? 1 : 0);
            const QStringList now = dump(db);
            if (now[1] == QLatin1String("1"))
                EXPECT_EQ(now, expected);
            else
                EXPECT_EQ(now[1], QStringLiteral("0")) << "rules are either untouched or fully applied";
        }

        LogCapture log;
        auto store = openStore(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(log.containing(QStringLiteral("retrying it once; a second death quarantines the file")).size(), 1);
        EXPECT_EQ(dump(*store), expected);
        EXPECT_FALSE(QFile::exists(MigrationMarkerFile::pathFor(path))) << "no marker after a successful open";
    }
    EXPECT_EQ(versionsLeft, (std::set<std::int64_t>{1, 2, 3})) << "kills landed in every step";
}

TEST_F(MigrationKillTest, SecondDeathQuarantinesTheFileAndStartsFresh)
{
    StoreFolder folder;
    const QString path = freshCopy(folder);
    for (int death = 1; death <= 2; ++death) {
        Child child = spawnChild("kill", path, 1);
        ASSERT_TRUE(killedBySigkill(waitFor(child))) << "death " << death;
        auto bytes = base::io::readFile(MigrationMarkerFile::pathFor(path));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(MigrationMarker::decode(*bytes)->deadAttempts, death - 1);
    }

    LogCapture log;
    auto store = openStore(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(log.containing(QStringLiteral("is still beside the store after 2 launches died")).size(), 1);
    EXPECT_TRUE(log.has(QStringLiteral("[ERROR "),
                        QStringLiteral("[LEARNING] Quarantining the store: 2 launches died inside its migration or rebuild")));
    const QStringList copies = StoreQuarantine::quarantineCopies(path);
    EXPECT_EQ(std::count_if(copies.begin(), copies.end(), [](const QString& c) { return c.endsWith(QStringLiteral(".sqlite")); }),
              1);
    EXPECT_FALSE(QFile::exists(MigrationMarkerFile::pathFor(path)));
    const QStringList fresh = dump(*store);
    EXPECT_EQ(fresh, (QStringList{"v3", "1"}));
}

} // namespace
} // namespace qb::core
