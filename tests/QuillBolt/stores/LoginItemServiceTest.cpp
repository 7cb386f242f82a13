#include "QuillBolt/stores/LoginItemService.h"

#include "Base/io/FileOps.h"

#include <gtest/gtest.h>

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

} // namespace
