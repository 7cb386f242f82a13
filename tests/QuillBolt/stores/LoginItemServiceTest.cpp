#include "QuillBolt/stores/LoginItemService.h"

#include "Base/io/FileOps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using qb::app::XdgAutostartLoginItem;

namespace {

TEST(XdgAutostartLoginItemTest, RegisterWritesAQuotedEntryAndUnregisterRemovesIt)
{
    QTemporaryDir dir;
    XdgAutostartLoginItem item(dir.filePath("autostart"), "/opt/Quill Bolt/bin/quill\"bolt$1%u");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.unregisterItem()); // nothing there: still success

    ASSERT_TRUE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
    auto text = qb::base::io::readFile(dir.filePath("autostart/quillbolt.desktop"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains("\nExec=\"/opt/Quill Bolt/bin/quill\\\\\"bolt\\\\$1%%u\"\n")) << text->constData();

    ASSERT_TRUE(item.unregisterItem());
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgAutostartLoginItemTest, DisabledEntriesAndUnwritableFolders)
{
    QTemporaryDir dir;
    XdgAutostartLoginItem item(dir.path(), "/usr/bin/quillbolt");
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        ASSERT_TRUE(qb::base::io::atomicWrite(item.entryPath(), QByteArray("[Desktop Entry]\n") + off + "\n"));
        EXPECT_FALSE(item.isEnabled()) << off;
    }

    ASSERT_TRUE(qb::base::io::atomicWrite(dir.filePath("file"), "in the way"));
    XdgAutostartLoginItem blocked(dir.filePath("file/autostart"), "/usr/bin/quillbolt");
    auto result = blocked.registerItem();
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().isEmpty());
    EXPECT_FALSE(blocked.isEnabled());
}

// Started from a build folder, the entry starts the program installed on the PATH where there is
// one; an installed program starts itself.
TEST(XdgAutostartLoginItemTest, AnEntryMadeFromABuildFolderStartsTheInstalledProgram)
{
    QTemporaryDir dir;
    const QString build = dir.filePath("build"), installed = dir.filePath("prefix/bin/quillbolt"),
                  optInstalled = dir.filePath("opt/bin/quillbolt"), built = dir.filePath("build/QuillBolt/quillbolt");
    for (const QString& program : {installed, optInstalled, built})
        ASSERT_TRUE(QDir().mkpath(QFileInfo(program).path()));
    ASSERT_TRUE(qb::base::io::atomicWrite(build + "/CMakeCache.txt", "# a build folder\n"));
    for (const QString& program : {installed, optInstalled, built}) {
        ASSERT_TRUE(qb::base::io::atomicWrite(program, "#!/bin/sh\n"));
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    struct Case {
        QString running;
        QString onPath; // empty: none
        QString started;
    };
    const Case cases[] = {
        {built, QFileInfo(installed).path(), installed},
        {built, QString(), built},
        {built, QFileInfo(built).path(), built}, // the build folder on the PATH is no installation
        {optInstalled, QFileInfo(installed).path(), optInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.running.toStdString() + " with " + c.onPath.toStdString() + " on the PATH");
        qputenv("PATH", (c.onPath.isEmpty() ? dir.filePath("empty") : c.onPath).toLocal8Bit());
        XdgAutostartLoginItem item(dir.filePath("autostart"), c.running);
        ASSERT_TRUE(item.registerItem());
        auto text = qb::base::io::readFile(item.entryPath());
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->contains("\nExec=\"" + c.started.toUtf8() + "\"\n")) << text->constData();
    }
    qputenv("PATH", path);
}

} // namespace
