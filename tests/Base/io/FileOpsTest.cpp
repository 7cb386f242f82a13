#include "Base/io/FileOps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>

using namespace qb::base::io;

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    static unsigned modeOf(const QString& file)
    {
        struct stat st{};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : ~0u;
    }
    static QByteArray content(const QString& file)
    {
        auto bytes = readFile(file);
        return bytes ? *bytes : QByteArray("<unreadable>");
    }

    QTemporaryDir dir;
};

TEST_F(FileOpsTest, AtomicWriteCreatesAndReplacesLeavingNoTemporaryFile)
{
    const QString file = path(QStringLiteral("config.json"));
    ASSERT_TRUE(atomicWrite(file, "first", 0600));
    EXPECT_EQ(content(file), "first");
    EXPECT_EQ(modeOf(file), 0600u);

    ASSERT_TRUE(atomicWrite(file, "second, longer"));
    EXPECT_EQ(content(file), "second, longer");
    EXPECT_EQ(modeOf(file), 0644u);

    ASSERT_TRUE(atomicWrite(file, QByteArray()));
    EXPECT_EQ(content(file), QByteArray());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("config.json")});
}

TEST_F(FileOpsTest, AtomicWriteFailuresLeaveTheFolderClean)
{
    const auto missing = atomicWrite(path(QStringLiteral("absent/config.json")), "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_TRUE(missing.error().message.startsWith(QStringLiteral("create ")));
    EXPECT_TRUE(missing.error().message.contains(QStringLiteral("absent/.config.json.tmp-")));

    // The rename fails when the destination is a folder: the old folder stays, the temporary goes.
    const QString folder = path(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(atomicWrite(folder + QStringLiteral("/inner"), "keep"));
    const auto overFolder = atomicWrite(folder, "x");
    ASSERT_FALSE(overFolder);
    EXPECT_EQ(overFolder.error().code, EISDIR);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("taken")});
    EXPECT_EQ(content(folder + QStringLiteral("/inner")), "keep");
}

TEST_F(FileOpsTest, MoveNoReplaceMovesButNeverReplaces)
{
    const QString from = path(QStringLiteral("from"));
    const QString to = path(QStringLiteral("to"));
    ASSERT_TRUE(atomicWrite(from, "source"));
    ASSERT_TRUE(atomicWrite(to, "destination"));

    const auto refused = moveNoReplace(from, to);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(content(from), "source");
    EXPECT_EQ(content(to), "destination");

    const QString fresh = path(QStringLiteral("fresh"));
    ASSERT_TRUE(moveNoReplace(from, fresh));
    EXPECT_FALSE(QFileInfo::exists(from));
    EXPECT_EQ(content(fresh), "source");

    const auto absent = moveNoReplace(from, path(QStringLiteral("other")));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, ENOENT);
}

TEST_F(FileOpsTest, ReadFileAndEnsureDirectory)
{
    const auto missing = readFile(path(QStringLiteral("nope")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().message,
              QStringLiteral("open %1: No such file or directory").arg(path(QStringLiteral("nope"))));

    const QByteArray big(300 * 1024, 'z'); // larger than one read buffer
    ASSERT_TRUE(atomicWrite(path(QStringLiteral("big")), big));
    EXPECT_EQ(content(path(QStringLiteral("big"))), big);

    const auto bounded = readFile(path(QStringLiteral("big")), big.size() - 1);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error().code, EFBIG);

    // What is not a regular file is refused at once: a FIFO with no writer (opening it for reading
    // would wait for one for ever), a device that never ends, a link to either.
    const QString fifo = path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("zero"))));
    for (const QString& special : {fifo, path(QStringLiteral("zero")), QStringLiteral("/dev/zero")}) {
        const auto refused = readFile(special, 1024);
        ASSERT_FALSE(refused) << special.toStdString();
        EXPECT_EQ(refused.error().code, kNotRegularFile) << special.toStdString();
    }

    const QString nested = path(QStringLiteral("a/b/c"));
    ASSERT_TRUE(ensureDirectory(nested));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(path(QStringLiteral("a"))), 0700u);
    EXPECT_TRUE(ensureDirectory(nested)); // already there
    EXPECT_TRUE(ensureDirectory(nested + QStringLiteral("/")));

    const auto throughFile = ensureDirectory(path(QStringLiteral("big/sub")));
    ASSERT_FALSE(throughFile);
    EXPECT_EQ(throughFile.error().code, ENOTDIR);
    const auto onFile = ensureDirectory(path(QStringLiteral("big")));
    ASSERT_FALSE(onFile);
    EXPECT_EQ(onFile.error().code, ENOTDIR);
}

} // namespace
