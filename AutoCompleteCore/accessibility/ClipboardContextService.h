#pragma once
// What the user last copied, as reference text for the prompt. Only plain text copied the
// ordinary way counts: never the system's own pastes, never items that other applications mark
// transient, concealed or auto-generated (the nspasteboard.org markers), never several items at
// once, never text the secret-shape gate flags. The text is cleaned (invisible characters,
// markdown emphasis, chat-template control tokens, blank lines) and cut to 400 characters; the
// gate judges both the cut text and the text around the cut. The answer is cached until the
// pasteboard's change count moves, so a request usually costs one change-count read.
//
// The engine asks availableText: it never waits for the clipboard's owner (which may be slow,
// hung, or this very process's own window, served by the main thread the caller holds). A change
// count not read yet starts a read where the pasteboard lives; until its answer is back, requests
// get nothing, and the answer then serves every request while the count stays.
//
// The same service builds the item the text inserter writes when it pastes a suggestion, marked
// so that this reader and clipboard managers skip it.
//
// Main thread only. The engine controller owns one instance; the switch is process-wide and set
// by the host from the user's setting.
#include "Base/runtime/MainLoop.h"
#include "Platform/Pasteboard.h"

#include <QString>

#include <memory>
#include <optional>

namespace qb::core {

class ClipboardContextService {
public:
    static constexpr int minCharacters = 2;
    static constexpr int maxCharacters = 400;
    // How much of the cleaned text the secret gate reads: the kept part and as much again, so a
    // secret that straddles the cut is seen, while a huge copy costs no more than this.
    static constexpr int gatedCharacters = 2 * maxCharacters;

    // While true, unforced requests answer nothing and leave the cache alone.
    static inline bool isDisabled = false;

    explicit ClipboardContextService(const platform::Pasteboard& pasteboard) : m_pasteboard(pasteboard) {}

    // The cleaned clipboard text, or nothing. `forced` ignores the switch (applications the user
    // opted in).
    std::optional<QString> availableText(bool forced, base::MainLoop& loop);
    // The same, waiting for the read (bounded by the pasteboard): for tools and tests, never for
    // the program's main thread.
    std::optional<QString> currentText(bool forced);

    // The item for the system's own pastes: the text as plain string, plus empty data under the
    // own-paste and transient types.
    static platform::PasteboardItem makeOwnPasteItem(const QString& text);

    // The cleaning steps, then the cut to maxCharacters; nothing when fewer than two characters
    // remain.
    static std::optional<QString> sanitize(const QString& text);
    // The cleaning steps without the cut.
    static std::optional<QString> clean(const QString& text);
    // Zero-width, bidirectional-control and byte-order characters dropped; figure, thin and narrow
    // no-break spaces turned into plain spaces.
    static QString stripInvisibleCharacters(const QString& text);
    // When the text holds a backtick or "**": code fences, backticks and bold markers removed.
    static QString stripMarkdown(const QString& text);

private:
    // What is known of the clipboard; answers of reads still under way hold it weakly.
    struct Cache {
        qint64 changeCount = -1;
        std::optional<QString> text;
        std::optional<qint64> reading; // the change count of the read under way
    };

    static std::optional<QString> filteredText(const std::vector<platform::PasteboardItem>& items);

    const platform::Pasteboard& m_pasteboard;
    std::shared_ptr<Cache> m_cache = std::make_shared<Cache>();
};

} // namespace qb::core
