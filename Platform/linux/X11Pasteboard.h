#pragma once
// The clipboard of an X11 session: data through Qt's clipboard (the CLIPBOARD selection), the
// change count through XFixes selection-owner notifications watched on a thread of its own. A
// change of owner by anyone else counts as a change; this process's own changes count only
// through clearContents (as the interface wants: a write after it keeps the count), and the
// notifications they cause are recognised by their owner window.
//
// X11 holds one item: writeItems writes the first item's entries as MIME types (plain text as
// text/plain, RTF as text/rtf, the concealed marker as the password-manager hint, anything else
// under its own name). A small plain-text item (with at most empty marker types beside it, as the
// system's own pastes are) is served by the watcher thread from a window of its own, so an
// application can paste it while the main thread waits to see the paste land. Other data calls
// need a QGuiApplication on the xcb platform; main thread.
#include "Platform/Pasteboard.h"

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

    struct Watcher;

private:
    explicit X11Pasteboard(std::shared_ptr<Watcher> watcher);
    std::shared_ptr<Watcher> m_watcher;
};

// The MIME type a pasteboard type is written under, and back.
QString mimeTypeForPasteboardType(const QString& type);
QString pasteboardTypeForMimeType(const QString& mime);

} // namespace qb::platform
