#pragma once
// The clipboard of an X11 session: the CLIPBOARD selection, worked by X11Selection on a thread of
// its own. A change of owner by anyone else counts as a change; this process's own changes count
// only through clearContents (as the interface wants: a write after it keeps the count).
//
// X11 holds one item. Reading it keeps every target the owner offers: plain text (from its UTF-8
// target) under the plain-text type, every other target under its own name (RTF and the
// password-manager hint under their pasteboard types), and the targets whose data could not be read
// in unreadTypes. Writing an item read this way puts back the same targets with the same bytes,
// types and formats; any other item is written as MIME types (plain text under the usual text
// targets as well). A write succeeds only when the selection was taken and reads back exactly as
// written. Main thread; each call waits for the selection thread, never longer than its bound.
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

    qint64 changeCount() const override;
    std::vector<PasteboardItem> items() const override;
    std::optional<QString> string() const override;
    qint64 clearContents() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;

private:
    explicit X11Pasteboard(std::unique_ptr<X11Selection> selection);
    std::unique_ptr<X11Selection> m_selection;
    // The last contents read from another owner, so that writing its item back restores every
    // target with its own type and format, and plain text under the target it came from.
    mutable SelectionContents m_lastRead;
    mutable QByteArray m_lastPlainSource;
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
