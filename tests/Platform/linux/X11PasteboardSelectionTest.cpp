// How an X11 selection becomes a pasteboard item and back: an item read from another owner is
// written back as the same targets, in the same order, with the same bytes, types and formats;
// anything else is offered under the usual names.
#include <gtest/gtest.h>

#include "Platform/linux/X11Pasteboard.h"

using namespace qb::platform;

namespace {

const QString kPlain = QString::fromLatin1(pasteboardType::plainText);

// As a browser offers a rich copy (GTK's list, with the odd types and formats of a real owner).
SelectionContents browserCopy()
{
    SelectionContents c;
    c.offered = {"TIMESTAMP", "TARGETS", "MULTIPLE", "SAVE_TARGETS", "text/html", "UTF8_STRING", "TEXT", "STRING",
                 "text/plain",  "text/plain;charset=utf-8", "text/rtf", "image/png", "x-kde-passwordManagerHint", "image/bmp"};
    c.data = {
        {"text/html", "text/html", 8, "<b>caf\xc3\xa9</b>"},
        {"UTF8_STRING", "UTF8_STRING", 8, "caf\xc3\xa9"},
        {"TEXT", "UTF8_STRING", 8, "caf\xc3\xa9"},
        {"STRING", "STRING", 8, "caf\xe9"},
        {"text/plain", "text/plain", 8, "caf\xc3\xa9 (plain)"},
        {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, "caf\xc3\xa9"},
        {"text/rtf", "text/rtf", 8, "{\\rtf1 caf\\'e9}"},
        {"image/png", "image/png", 8, QByteArray("\x89PNG\r\n\x1a\n\0\0\x01", 11)},
        {"x-kde-passwordManagerHint", "STRING", 8, "secret"},
    };
    c.unread = {"image/bmp"};
    return c;
}

TEST(X11PasteboardSelection, AnItemReadFromAnOwnerIsWrittenBackAsTheSameTargets)
{
    const SelectionContents read = browserCopy();
    QByteArray source;
    const PasteboardItem item = pasteboardItemForSelection(read, &source);
    // The engine sees plain text (from the UTF-8 target), RTF and the concealed marker by their
    // pasteboard types, and what could not be read.
    EXPECT_EQ(source, QByteArray("UTF8_STRING"));
    EXPECT_EQ(item.string(), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(item.data(QString::fromLatin1(pasteboardType::rtf)), QByteArray("{\\rtf1 caf\\'e9}"));
    EXPECT_TRUE(item.data(QString::fromLatin1(pasteboardType::concealed)));
    EXPECT_EQ(item.unreadTypes, QStringList{QStringLiteral("image/bmp")});

    const SelectionContents written = selectionForPasteboardItem(item, read, source);
    QList<QByteArray> offered = read.offered;
    offered.removeAll("image/bmp");
    EXPECT_EQ(written.offered, offered);
    EXPECT_EQ(written.data, read.data);
    // Read back from this process, the same item again.
    EXPECT_EQ(pasteboardItemForSelection(written).entries, item.entries);
}

// Items that were not read from that owner: the text under every usual text target, the rest
// under its MIME type, and the meta targets listed.
TEST(X11PasteboardSelection, OtherItemsAreOfferedUnderTheUsualNames)
{
    const SelectionContents read = browserCopy();
    PasteboardItem own = PasteboardItem::fromString(QStringLiteral("d\u00e9j\u00e0"));
    own.set(QString::fromLatin1(pasteboardType::ownPaste), {});
    PasteboardItem edited = pasteboardItemForSelection(read);
    edited.set(kPlain, "changed");
    struct Case {
        const char* name;
        PasteboardItem item;
        SelectionContents lastRead;
        QList<QByteArray> offered;
    };
    const Case cases[] = {
        {"own paste", own, {}, {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT", pasteboardType::ownPaste}},
        {"own paste after a read", own, read, {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT", pasteboardType::ownPaste}},
        // Its own text targets keep their data; the changed text goes where none is carried.
        {"read item with new text", edited, read, {"TARGETS", "TIMESTAMP", "MULTIPLE", "text/html", "UTF8_STRING", "TEXT", "STRING", "text/plain", "text/plain;charset=utf-8", "text/rtf", "image/png", "x-kde-passwordManagerHint"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SelectionContents written = selectionForPasteboardItem(c.item, c.lastRead, "UTF8_STRING");
        EXPECT_EQ(written.offered, c.offered);
        for (const SelectionData& d : written.data)
            EXPECT_EQ(d.format, 8);
        if (const SelectionData* latin1 = written.find("STRING"); latin1 && c.item.entries == own.entries) {
            EXPECT_EQ(latin1->data, QByteArray("d\xe9j\xe0"));
        }
    }
}

} // namespace
