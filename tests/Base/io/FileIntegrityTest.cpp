#include "Base/io/FileIntegrity.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <cerrno>

using qb::base::FileIntegrity::sha256Hex;
using qb::base::io::atomicWrite;

namespace {

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return bytes;
}

TEST(FileIntegrity, DigestMatchesOneShotHashingAroundTheChunkSize)
{
    QTemporaryDir dir;
    constexpr qsizetype chunk = 0x400000;
    const qsizetype sizes[] = {0, 1, chunk - 1, chunk, chunk + 1, 2 * chunk + 7};
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray content = patterned(size);
        const QString file = dir.filePath(QString::number(size));
        ASSERT_TRUE(atomicWrite(file, content));
        const auto digest = sha256Hex(file);
        ASSERT_TRUE(digest);
        const QByteArray oneShot = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
        EXPECT_EQ(*digest, QString::fromLatin1(oneShot.toHex()));
        EXPECT_EQ(*digest, digest->toLower());
        EXPECT_EQ(digest->size(), 64);
    }
    EXPECT_EQ(*sha256Hex(dir.filePath(QStringLiteral("0"))),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(FileIntegrity, OpenAndReadErrorsGiveNoDigest)
{
    QTemporaryDir dir;
    const auto missing = sha256Hex(dir.filePath(QStringLiteral("absent.gguf")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_TRUE(missing.error().message.startsWith(QStringLiteral("open ")));

    // A folder opens for reading but every read fails.
    const auto folder = sha256Hex(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, EISDIR);
    EXPECT_TRUE(folder.error().message.startsWith(QStringLiteral("read ")));
}

} // namespace
