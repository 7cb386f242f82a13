#include "Base/defaults/UserDefaults.h"

#include "Base/io/FileOps.h"
#include "Base/io/Json.h"
#include "Base/log/Logger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using qb::base::UserDefaults;

namespace {

QStringList g_logLines;
void captureLog(const QByteArray& utf8) { g_logLines.append(QString::fromUtf8(utf8)); }

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_logLines.clear();
        qb::base::Logger::setSinkForTesting(&captureLog);
    }
    void TearDown() override { qb::base::Logger::setSinkForTesting(nullptr); }
    QString file() const { return dir.filePath(QStringLiteral("cfg/defaults.json")); }

    QTemporaryDir dir;
};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypeAcrossARestart)
{
    {
        UserDefaults d(file());
        d.setBool("b", true);
        d.setInteger("i", 5);
        d.setDouble("d", 5.0);
        d.setString("s", "5");
        d.setStringList("l", {"a", "b"});
        d.set("m", QVariantMap{{"k", 1}});
    }
    UserDefaults d(file());
    EXPECT_EQ(d.storedObject("b").typeId(), QMetaType::Bool);
    EXPECT_EQ(d.storedObject("i").typeId(), QMetaType::LongLong);
    EXPECT_EQ(d.storedObject("d").typeId(), QMetaType::Double);
    EXPECT_EQ(d.storedObject("s").typeId(), QMetaType::QString);
    EXPECT_EQ(d.stringListValue("l"), QStringList({"a", "b"}));
    EXPECT_EQ(d.storedObject("m").toMap().value("k").toLongLong(), 1);
    EXPECT_TRUE(d.boolValue("b"));
    EXPECT_EQ(d.doubleValue("d"), 5.0);
}

TEST_F(UserDefaultsTest, CrossTypeReads)
{
    struct Case {
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        std::optional<QString> asString;
    };
    const std::vector<Case> cases = {
        {QVariant(true), true, 1, 1.0, "1"},
        {QVariant(qint64(0)), false, 0, 0.0, "0"},
        {QVariant(-3.7), true, -3, -3.7, "-3.7"},
        {QVariant(0.4), true, 0, 0.4, "0.4"},
        {QVariant(QString("YES")), true, 0, 0.0, "YES"},
        {QVariant(QString("true")), true, 0, 0.0, "true"},
        {QVariant(QString("no")), false, 0, 0.0, "no"},
        {QVariant(QString(" 42abc")), true, 42, 42.0, " 42abc"},
        {QVariant(QString("-0.5e1")), false, 0, -5.0, "-0.5e1"},
        {QVariant(QString("007")), true, 7, 7.0, "007"},
        {QVariant(QStringList{"1"}), false, 0, 0.0, std::nullopt},
    };
    UserDefaults d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        d.set("k", c.stored);
        EXPECT_EQ(d.boolValue("k"), c.asBool);
        EXPECT_EQ(d.integerValue("k"), c.asInteger);
        EXPECT_DOUBLE_EQ(d.doubleValue("k"), c.asDouble);
        EXPECT_EQ(d.stringValue("k"), c.asString);
    }
    // Absent keys read as the zero values.
    EXPECT_FALSE(d.boolValue("absent"));
    EXPECT_EQ(d.integerValue("absent"), 0);
    EXPECT_EQ(d.stringValue("absent"), std::nullopt);
    // A list is a string list only when every element is a string.
    d.set("mixed", QVariantList{QString("a"), 1});
    EXPECT_EQ(d.stringListValue("mixed"), std::nullopt);
    EXPECT_EQ(d.stringListValue("k"), QStringList{"1"});
}

TEST_F(UserDefaultsTest, RegisteredValuesShowThroughButAreNeverWritten)
{
    UserDefaults d(file());
    int changes = 0;
    auto sub = d.observeChanges([&](const QString&) { ++changes; });
    d.registerDefaults({{"reg", 4}, {"other", QString("x")}});
    EXPECT_EQ(d.integerValue("reg"), 4);
    EXPECT_FALSE(d.hasStoredValue("reg"));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(QFile::exists(file()));

    d.setInteger("reg", 9);
    EXPECT_EQ(d.integerValue("reg"), 9);
    d.remove("reg");
    EXPECT_EQ(d.integerValue("reg"), 4);
    EXPECT_EQ(changes, 2);
    // The file holds the stored layer only.
    auto bytes = qb::base::io::readFile(file());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, QByteArray("{}"));
}

TEST_F(UserDefaultsTest, EveryWriteIsSignalledWithItsKeyUntilUnsubscribed)
{
    UserDefaults d;
    QStringList keys;
    auto sub = d.observeChanges([&](const QString& key) { keys.append(key); });
    d.setBool("a", true);
    d.setBool("a", true); // equal value: still a write
    d.remove("missing");
    EXPECT_EQ(keys, QStringList({"a", "a", "missing"}));
    sub.cancel();
    d.setBool("a", false);
    EXPECT_EQ(keys.size(), 3);
}

TEST_F(UserDefaultsTest, UnparsableFileStartsEmptyAndIsReplacedByTheNextWrite)
{
    QDir().mkpath(dir.filePath("cfg"));
    ASSERT_TRUE(qb::base::io::atomicWrite(file(), "not json"));
    UserDefaults d(file());
    EXPECT_FALSE(d.hasStoredValue("x"));
    EXPECT_EQ(g_logLines.size(), 1);
    d.setString("x", "y");
    EXPECT_EQ(UserDefaults(file()).stringValue("x"), QString("y"));
}

// A file nested deeper than the JSON reader accepts is damaged like any other: it is set aside
// and the registered values are used, at every start, without exhausting the stack.
TEST_F(UserDefaultsTest, DeeplyNestedFileIsSetAsideAndDefaultsAreUsed)
{
    QDir().mkpath(dir.filePath("cfg"));
    const QByteArray hostile = "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    ASSERT_TRUE(qb::base::io::atomicWrite(file(), hostile));
    {
        UserDefaults d(file());
        d.registerDefaults({{"a", 7}});
        EXPECT_EQ(d.integerValue("a"), 7);
        EXPECT_FALSE(d.hasStoredValue("a"));
        EXPECT_EQ(g_logLines.size(), 1);
        EXPECT_FALSE(QFile::exists(file()));
        QFile backup(file() + ".bak");
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_TRUE(backup.readAll() == hostile);
        d.setInteger("b", 1);
    }
    EXPECT_EQ(UserDefaults(file()).integerValue("b"), 1);
}

// A damaged file that cannot be set aside (a folder that is not empty holds the backup name) is
// kept byte for byte: the session runs on the registered values and its writes stay in memory
// until the file can be moved, and then it goes to the backup name before anything is written.
TEST_F(UserDefaultsTest, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver)
{
    QDir().mkpath(dir.filePath("cfg/defaults.json.bak/taken"));
    ASSERT_TRUE(qb::base::io::atomicWrite(file(), "{\"quillbolt.modelPath\": \"/m.gguf\", "));
    {
        UserDefaults d(file());
        d.registerDefaults({{"a", 7}});
        EXPECT_EQ(d.integerValue("a"), 7);
        d.setInteger("b", 1);
        d.setInteger("b", 2);
        EXPECT_EQ(d.integerValue("b"), 2);
        EXPECT_EQ(*qb::base::io::readFile(file()), QByteArray("{\"quillbolt.modelPath\": \"/m.gguf\", "));
        ASSERT_EQ(g_logLines.size(), 2) << g_logLines.join('\n').toStdString();
        EXPECT_TRUE(g_logLines[0].contains("could not set it aside")) << g_logLines[0].toStdString();
        EXPECT_TRUE(g_logLines[1].contains("not saved")) << g_logLines[1].toStdString();

        ASSERT_TRUE(QDir(dir.filePath("cfg/defaults.json.bak")).removeRecursively());
        d.setInteger("b", 3);
        EXPECT_EQ(*qb::base::io::readFile(file() + ".bak"), QByteArray("{\"quillbolt.modelPath\": \"/m.gguf\", "));
    }
    EXPECT_EQ(UserDefaults(file()).integerValue("b"), 3);
}

// A settings file far larger than any the program writes is damaged: it is not read whole (a
// huge file would cost start-up seconds and hundreds of megabytes) but set aside.
TEST_F(UserDefaultsTest, AnOversizedFileIsSetAsideUnread)
{
    QDir().mkpath(dir.filePath("cfg"));
    const QByteArray big = "{\"a\": \"" + QByteArray(UserDefaults::kMaxFileBytes, 'x') + "\"}";
    ASSERT_TRUE(qb::base::io::atomicWrite(file(), big));
    UserDefaults d(file());
    EXPECT_FALSE(d.hasStoredValue("a"));
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_EQ(QFileInfo(file() + ".bak").size(), big.size());
}

// A settings file the user may not read (left owned by root after one "sudo quillbolt") is not
// damaged: it stays where it is, byte for byte, and the session's changes are not written over it.
// Root reads every file, so as root the reading is done as "nobody" in a child process.
TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptAndNeverWrittenOver)
{
    QDir().mkpath(dir.filePath("cfg"));
    const QByteArray stored = "{\"b\": 5}";
    ASSERT_TRUE(qb::base::io::atomicWrite(file(), stored, 0600));
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0), 0);
    // Readable folders, so that the file itself is what may not be read.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("cfg")).constData(), 0777), 0);
    const auto run = [this]() -> int {
        UserDefaults d(file());
        d.registerDefaults({{"b", 7}});
        if (d.integerValue("b") != 7 || !d.isFileUnreadable())
            return 2;
        d.setInteger("b", 1);
        if (d.integerValue("b") != 1)
            return 3;
        bool warned = false;
        for (const QString& line : g_logLines)
            warned = warned || line.contains("cannot be read");
        return warned ? 0 : 4;
    };
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(1);
            ::_exit(run());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: could not drop privileges, 2: not on defaults, 3: value lost, 4: no warning";
    } else {
        EXPECT_EQ(run(), 0) << "2: not on defaults, 3: value lost, 4: no warning";
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0600), 0);
    EXPECT_EQ(*qb::base::io::readFile(file()), stored);
    EXPECT_FALSE(QFileInfo::exists(file() + ".bak"));
}

// A settings file its owner made read-only, or another user's, is not replaced by the atomic
// rename: it keeps its content, the log and saveProblem() say why, and a write once it may be
// written again saves everything.
TEST_F(UserDefaultsTest, AFileItsOwnerKeepsFromWritingIsNotReplaced)
{
    struct Case {
        const char* name;
        std::function<void(const QByteArray&)> protect;
        std::function<void(const QByteArray&)> release;
        QString reason;
    };
    const Case cases[] = {
        {"made read-only", [](const QByteArray& f) { ::chmod(f.constData(), 0444); },
         [](const QByteArray& f) { ::chmod(f.constData(), 0600); }, QStringLiteral("it is read-only (mode 0444)")},
        {"another user's", [](const QByteArray& f) { (void)::chown(f.constData(), ::geteuid() + 1, ::getegid()); },
         [](const QByteArray& f) { (void)::chown(f.constData(), ::geteuid(), ::getegid()); },
         QStringLiteral("it belongs to another user (uid %1)").arg(::geteuid() + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_logLines.clear();
        QFile::remove(file());
        UserDefaults(file()).setInteger("a", 1);
        const QByteArray native = QFile::encodeName(file());
        const QByteArray stored = *qb::base::io::readFile(file());
        c.protect(native);
        UserDefaults d(file());
        d.setInteger("a", 2);
        EXPECT_EQ(d.integerValue("a"), 2) << "the change lasts for the session";
        EXPECT_EQ(*qb::base::io::readFile(file()), stored);
        EXPECT_EQ(d.saveProblem(), QStringLiteral("%1 is kept as it is: %2").arg(file(), c.reason));
        EXPECT_EQ(g_logLines.filter(QStringLiteral("User defaults: not saved: %1 is kept as it is").arg(file())).size(), 1);
        c.release(native);
        d.setInteger("a", 3);
        EXPECT_EQ(d.saveProblem(), std::nullopt);
        EXPECT_EQ(UserDefaults(file()).integerValue("a"), 3);
    }
}

// A FIFO in place of the settings file is refused at once instead of waiting for a writer, and set
// aside like any file that is not settings.
TEST_F(UserDefaultsTest, AFifoInPlaceOfTheFileIsSetAsideWithoutWaiting)
{
    QDir().mkpath(dir.filePath("cfg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
    UserDefaults d(file());
    d.registerDefaults({{"a", 7}});
    EXPECT_EQ(d.integerValue("a"), 7);
    EXPECT_FALSE(QFileInfo::exists(file()));
    d.setInteger("a", 8);
    EXPECT_EQ(UserDefaults(file()).integerValue("a"), 8);
}

// Values that would write a file the reader refuses are refused when they are set.
TEST_F(UserDefaultsTest, ValuesNestedBeyondTheReadLimitAreRefused)
{
    const auto nested = [](int levels) {
        QVariant v = QVariantList{1};
        for (int i = 1; i < levels; ++i)
            v = QVariantList{v};
        return v;
    };
    {
        UserDefaults d(file());
        d.set("ok", nested(qb::base::json::kMaxNestingDepth - 1));
        d.set("deep", nested(qb::base::json::kMaxNestingDepth));
        EXPECT_FALSE(d.hasStoredValue("deep"));
        EXPECT_EQ(g_logLines.size(), 1);
    }
    UserDefaults d(file());
    QVariant v = d.storedObject("ok");
    int levels = 0;
    for (; v.typeId() == QMetaType::QVariantList; v = v.toList().value(0))
        ++levels;
    EXPECT_EQ(levels, qb::base::json::kMaxNestingDepth - 1);
    EXPECT_EQ(v.toLongLong(), 1);
}

TEST_F(UserDefaultsTest, UnwritableFolderLogsAndKeepsTheValueInMemory)
{
    const QString blocker = dir.filePath("blocker");
    ASSERT_TRUE(qb::base::io::atomicWrite(blocker, "file in the way"));
    UserDefaults d(blocker + "/defaults.json");
    d.setInteger("n", 3);
    EXPECT_EQ(d.integerValue("n"), 3);
    EXPECT_FALSE(g_logLines.isEmpty());
}

TEST_F(UserDefaultsTest, ConcurrentWritersAllReachTheFile)
{
    {
        UserDefaults d(file());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 10; ++i)
                    d.setInteger(QStringLiteral("k%1_%2").arg(t).arg(i), i);
            });
        for (auto& th : threads)
            th.join();
    }
    UserDefaults reread(file());
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(reread.integerValue(QStringLiteral("k%1_%2").arg(t).arg(i)), i);
}

} // namespace
