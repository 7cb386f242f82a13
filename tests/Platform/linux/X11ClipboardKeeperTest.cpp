// The message the program hands the clipboard keeper: what it encodes comes back whole, and a
// message that is damaged in any way is refused, never served as something else.
#include <gtest/gtest.h>

#include "Platform/linux/X11ClipboardKeeper.h"

using namespace qb::platform;

namespace {

KeptClipboard richClipboard()
{
    KeptClipboard kept;
    kept.display = ":7";
    kept.claimTime = 0xFFFFFFF0UL;
    kept.contents.offered = {"TARGETS", "TIMESTAMP", "MULTIPLE", "text/html", "UTF8_STRING", "image/png", "x-special/gnome-copied-files",
                             "SAVE_TARGETS"};
    const long atoms[] = {4, 31, 0x7FFFFFFF};
    kept.contents.data = {
        {"text/html", "text/html", 8, "<b>caf\xc3\xa9</b>"},
        {"UTF8_STRING", "UTF8_STRING", 8, ""},
        {"image/png", "image/png", 8, QByteArray("\x89PNG\r\n\x1a\n\0\0\x01", 11)},
        {"x-special/gnome-copied-files", "ATOM", 32, QByteArray(reinterpret_cast<const char*>(atoms), sizeof atoms)},
        {"text/x-utf16", "text/x-utf16", 16, QByteArray("a\0b\0", 4)},
    };
    return kept;
}

TEST(X11ClipboardKeeper, EveryTargetTypeAndFormatComesBackWhole)
{
    const KeptClipboard kept = richClipboard();
    EXPECT_EQ(decodeKeptClipboard(encodeKeptClipboard(kept)), kept);
    EXPECT_EQ(decodeKeptClipboard(encodeKeptClipboard(KeptClipboard{})), KeptClipboard{});
}

// Cut short anywhere, or with anything after its end: refused.
TEST(X11ClipboardKeeper, AMessageCutShortOrWithBytesAfterItIsRefused)
{
    const QByteArray whole = encodeKeptClipboard(richClipboard());
    for (qsizetype size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(decodeKeptClipboard(whole.left(size)).has_value()) << "cut at " << size;
    EXPECT_FALSE(decodeKeptClipboard(whole + QByteArray(1, '\0')).has_value());
}

TEST(X11ClipboardKeeper, DataTheServerCouldNotCarryIsRefused)
{
    struct Case {
        const char* name;
        SelectionData data;
    };
    const Case cases[] = {
        {"a format other than 8, 16 or 32", {"a", "a", 12, "abc"}},
        {"a format of nothing", {"a", "a", 0, ""}},
        {"32-bit data that is not whole items", {"a", "ATOM", 32, "abc"}},
        {"16-bit data that is not whole items", {"a", "a", 16, "abc"}},
        {"a target without a name", {"", "a", 8, "abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptClipboard kept = richClipboard();
        kept.contents.data.push_back(c.data);
        EXPECT_FALSE(decodeKeptClipboard(encodeKeptClipboard(kept)).has_value());
    }
    QByteArray otherMagic = encodeKeptClipboard(richClipboard());
    otherMagic[0] = char(otherMagic[0] ^ 0x20);
    EXPECT_FALSE(decodeKeptClipboard(otherMagic).has_value());
    // A count of targets far beyond what the message holds (four billion): refused, not reserved.
    KeptClipboard few;
    few.contents.offered = {"TARGETS"};
    QByteArray huge = encodeKeptClipboard(few);
    const qsizetype countAt = huge.indexOf(QByteArray("\0\0\0\x01\0\0\0\x07TARGETS", 15));
    ASSERT_GT(countAt, 0);
    huge.replace(countAt, 4, QByteArray("\xff\xff\xff\xf0", 4));
    EXPECT_FALSE(decodeKeptClipboard(huge).has_value());
}

} // namespace
