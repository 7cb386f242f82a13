// A kept cache file is read back only whole and as written, whatever its size (large ones are read
// into memory of their own kind); anything else is damaged, and a missing file is only missing.
#include "Base/io/CacheFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace qb::base::io;

namespace {

QByteArray patterned(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 131 + i / 4099) & 0xff);
    return out;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(CacheFile, ABodyOfAnySizeIsReadBackAsWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Below, at and past the size from which a copy goes in huge pages, and not a multiple of one.
    for (const qsizetype size : {qsizetype(0), qsizetype(7), qsizetype(1) << 20, (qsizetype(5) << 20) + 13}) {
        const QString path = dir.filePath(QStringLiteral("sub/c%1.cache").arg(size));
        const QByteArray body = patterned(size);
        ASSERT_TRUE(writeCacheFile(path, body).hasValue());
        const CacheFileRead read = readCacheFile(path, qint64(64) << 20);
        ASSERT_EQ(read.state, CacheFileRead::State::intact) << size;
        ASSERT_TRUE(read.body);
        EXPECT_TRUE(read.body->view() == QByteArrayView(body)) << size;
    }
}

TEST(CacheFile, AnythingButTheWholeFileAsWrittenIsDamagedAndAMissingOneIsOnlyMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray body = patterned((qsizetype(3) << 20) + 5);
    const QString written = dir.filePath(QStringLiteral("written.cache"));
    ASSERT_TRUE(writeCacheFile(written, body).hasValue());
    const QByteArray whole = fileBytes(written);
    struct Case {
        const char* name;
        std::function<QByteArray(QByteArray)> change;
        qint64 maxBytes;
        CacheFileRead::State expected;
    };
    const std::vector<Case> cases{
        {"whole", [](QByteArray b) { return b; }, qint64(64) << 20, CacheFileRead::State::intact},
        {"cut short", [](QByteArray b) { return b.left(b.size() - 1000); }, qint64(64) << 20, CacheFileRead::State::damaged},
        {"a byte changed", [](QByteArray b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10); return b; }, qint64(64) << 20,
         CacheFileRead::State::damaged},
        {"a byte added", [](QByteArray b) { return b + 'x'; }, qint64(64) << 20, CacheFileRead::State::damaged},
        {"shorter than its check", [](QByteArray b) { return b.left(3); }, qint64(64) << 20, CacheFileRead::State::damaged},
        {"above the size allowed", [](QByteArray b) { return b; }, qint64(1) << 20, CacheFileRead::State::damaged},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".cache"));
        writeBytes(path, c.change(whole));
        const CacheFileRead read = readCacheFile(path, c.maxBytes);
        EXPECT_EQ(read.state, c.expected) << c.name;
        EXPECT_EQ(bool(read.body), c.expected == CacheFileRead::State::intact) << c.name;
    }
    EXPECT_EQ(readCacheFile(dir.filePath(QStringLiteral("none.cache")), qint64(64) << 20).state,
              CacheFileRead::State::missing);
}

} // namespace
