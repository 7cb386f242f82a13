#include "Base/io/DamagedFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace qb::base::io;

namespace {

class DamagedFileTest : public ::testing::Test {
protected:
    QString file() const { return dir.filePath(QStringLiteral("defaults.json")); }
    static QByteArray content(const QString& path)
    {
        auto bytes = readFile(path);
        return bytes ? *bytes : QByteArray("<missing>");
    }
    void damage(const QByteArray& bytes) { ASSERT_TRUE(atomicWrite(file(), bytes)); }

    QTemporaryDir dir;
};

// Each damage keeps the copies set aside before it: the newest under "<path>.bak", the earlier ones
// numbered by age, and only the oldest beyond the bound goes.
TEST_F(DamagedFileTest, EarlierBackupsAreKeptNewestFirstWithinTheBound)
{
    DamagedFileGuard guard(file());
    const int damages = kKeptDamagedFileBackups + 2;
    for (int i = 1; i <= damages; ++i) {
        ASSERT_NO_FATAL_FAILURE(damage("damaged " + QByteArray::number(i)));
        ASSERT_TRUE(guard.setAside()) << "damage " << i;
        EXPECT_FALSE(QFileInfo::exists(file()));
    }
    for (int age = 0; age < kKeptDamagedFileBackups; ++age)
        EXPECT_EQ(content(olderDamagedFileBackupPath(file(), age)), "damaged " + QByteArray::number(damages - age)) << age;
    EXPECT_FALSE(QFileInfo::exists(olderDamagedFileBackupPath(file(), kKeptDamagedFileBackups)));
}

// A backup name held by a folder stops the rotation: no backup is written over, the damaged file
// stays in place and writes are refused.
TEST_F(DamagedFileTest, ABlockedRotationLosesNoBackup)
{
    DamagedFileGuard guard(file());
    ASSERT_NO_FATAL_FAILURE(damage("first"));
    ASSERT_TRUE(guard.setAside());
    ASSERT_TRUE(QDir().mkpath(olderDamagedFileBackupPath(file(), 1) + QStringLiteral("/inside")));
    ASSERT_NO_FATAL_FAILURE(damage("second"));
    EXPECT_FALSE(guard.setAside());
    EXPECT_EQ(content(damagedFileBackupPath(file())), "first");
    EXPECT_EQ(content(file()), "second");
    EXPECT_FALSE(guard.clearForWrite());
}

} // namespace
