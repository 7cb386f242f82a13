#include "Platform/linux/LinuxFileProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(LinuxFileProbe, FilesFoldersAndBundlesExist)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bundle = root.filePath(QStringLiteral("Chat.app/Contents/Frameworks/Electron Framework.framework"));
    ASSERT_TRUE(QDir().mkpath(bundle));
    QFile file(root.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    qb::platform::LinuxFileProbe probe;
    EXPECT_TRUE(probe.exists(bundle));
    EXPECT_TRUE(probe.exists(root.filePath(QStringLiteral("plain"))));
    EXPECT_FALSE(probe.exists(root.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(probe.exists(QString()));
}
