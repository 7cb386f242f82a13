#pragma once
// Keeps the user's clipboard after the program ends, where no clipboard manager took it.
//
// X11 keeps nothing of a selection: its data lives in the owner, and goes when the owner's
// connection closes. When the program still owns CLIPBOARD with contents that belong to the user
// as it quits (or loses its display), it hands them to the clipboard keeper, a small program of its
// own (qb_clipboard_keeper in libexec/quillbolt) that claims CLIPBOARD, serves it as the program
// did, and ends once another client owns the clipboard or the display closes, as command-line
// clipboard tools do after they exit.
//
// The keeper claims with the time of the program's own claim: the server takes that claim only
// while no other client claimed the selection since, so a copy the user made meanwhile stays, and
// the program still owns the clipboard until the keeper has it (no moment without an owner).
//
// The keeper gets its data over one socket (its standard input) and nothing else of the program:
// no other descriptor, no shell, a session of its own; its path is found beside the program,
// never taken from the environment.
#include "Platform/linux/X11Selection.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace qb::platform {

inline const QString kClipboardKeeperName = QStringLiteral("qb_clipboard_keeper");
// The largest message the keeper reads; larger contents are not kept.
inline constexpr qsizetype kMaxKeptClipboardBytes = qsizetype(256) * 1024 * 1024;

// What the keeper is handed.
struct KeptClipboard {
    QByteArray display;          // the display's name; empty: $DISPLAY
    unsigned long claimTime = 0; // the time of the program's claim, which the keeper claims with
    SelectionContents contents;  // offered targets and their data

    bool operator==(const KeptClipboard&) const = default;
};

QByteArray encodeKeptClipboard(const KeptClipboard& kept);
// Nothing for a message that is cut short, carries bytes after its end, names a format other than
// 8, 16 or 32, or data that is not a whole number of its format's items.
std::optional<KeptClipboard> decodeKeptClipboard(const QByteArray& message);

struct KeeperStart {
    bool holding = false; // the keeper said it owns the clipboard
    qint64 pid = 0;       // its process, when holding
    QString problem;      // why not, for the log
};

// Starts the keeper (`program`; empty: found beside the running program) with `kept` and waits
// until it says it holds the clipboard or failed, at most `bound`. Any thread; blocks.
KeeperStart startClipboardKeeper(const KeptClipboard& kept, std::chrono::milliseconds bound, const QString& program = {});

} // namespace qb::platform
