#pragma once
// The clipboard of an X11 session: the CLIPBOARD selection, worked by X11Selection on a thread of
// its own. A change of owner by anyone else counts as a change; this process's own changes count
// only through clearContents (as the interface wants: a write after it keeps the count).
//
// Clears and writes act on the clipboard as the main thread last saw it (see Pasteboard): the
// count the last look() or clear answered goes with every clear to the selection thread,
// which refuses it, and the writes after it, when another owner took the clipboard since.
// Contents written back for the user (anything not marked transient or concealed) are handed to
// the session's clipboard manager at once and again when the pasteboard is destroyed; where no
// manager took them, the clipboard keeper holds them once the pasteboard is destroyed, so they
// outlive the program either way.
//
// X11 holds one item. Reading it keeps every target the owner offers: plain text (from its UTF-8
// target) under the plain-text type, every other target under its own name (RTF and the
// password-manager hint under their pasteboard types), and the targets whose data could not be read
// in unreadTypes. Writing an item read this way puts back the same targets with the same bytes,
// types and formats; any other item is written as MIME types (plain text under the usual text
// targets as well). A write succeeds only when the selection was taken and reads back exactly as
// written. Main thread. The blocking calls wait for the selection thread, never longer than its
// bound; the asynchronous ones hand the work over and answer on the loop.
#include "Platform/Pasteboard.h"
#include "Platform/linux/X11Selection.h"

#include <QString>

#include <memory>

namespace qb::platform {

class X11Pasteboard final : public Pasteboard {
public:
    // Fails (nullptr) when the display cannot be opened or lacks XFixes.
    static std::unique_ptr<X11Pasteboard> open(const QString& display = {});
    ~X11Pasteboard() override;

    qint64 look() override;
    qint64 changeCount() const override;
    std::vector<PasteboardItem> items() const override;
    std::optional<QString> string() const override;
    std::vector<PasteboardItem> textItems() const override;
    qint64 clearContents() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;

    void readItemsAsync(base::MainLoop& loop, ItemsReply done) const override;
    void textItemsAsync(base::MainLoop& loop, ItemsReply done) const override;
    void clearContentsAsync(base::MainLoop& loop, std::function<void(qint64)> done) override;
    void writeItemsAsync(base::MainLoop& loop, std::vector<PasteboardItem> items, std::function<void(bool)> done) override;

private:
    // The last contents read from another owner, so that writing its item back restores every
    // target with its own type and format, and plain text under the target it came from. Main
    // thread; answers coming back from the selection thread hold it weakly.
    struct Memory {
        SelectionContents lastRead;
        QByteArray lastPlainSource;
        // The change count the main thread last saw (look() or a clear's answer).
        qint64 lastSeen = 0;
        // The items `contents` (a read's result) shows, remembering another owner's contents.
        std::vector<PasteboardItem> itemsFor(const std::optional<SelectionContents>& contents);
    };

    explicit X11Pasteboard(std::unique_ptr<X11Selection> selection);
    // What writing `items` offers; nothing when X11 cannot hold them (it holds one item).
    std::optional<SelectionContents> selectionFor(const std::vector<PasteboardItem>& items) const;

    std::unique_ptr<X11Selection> m_selection;
    std::shared_ptr<Memory> m_memory = std::make_shared<Memory>();
};

// The MIME type a pasteboard type is written under, and back.
QString mimeTypeForPasteboardType(const QString& type);
QString pasteboardTypeForMimeType(const QString& mime);

// The item an X11 client sees in `contents`; `plainSource` is set to the target its plain text
// came from.
PasteboardItem pasteboardItemForSelection(const SelectionContents& contents, QByteArray* plainSource = nullptr);
// What writing `item` offers; `lastRead` and `plainSource` are the contents it may have been read
// from (see X11Pasteboard).
SelectionContents selectionForPasteboardItem(const PasteboardItem& item, const SelectionContents& lastRead,
                                             const QByteArray& plainSource);

} // namespace qb::platform
