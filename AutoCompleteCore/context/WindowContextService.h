#pragma once
// Reads the visible text of another application's focused window through the accessibility
// interface and returns it as a WindowContext: the accepted texts of a bounded pre-order walk and
// one formatted text built from them. Interface chrome, noise and text that repeats the field the
// user types in are left out, and so is anything shaped like a secret (keys, tokens, credentials),
// because this text goes into prompts. A result is cached for 5 s per process and window title.
// Where the accessibility implementation counts the changes applications announce
// (platform::AccessibilityChanges), a result is kept longer, up to unchangedWindowLifetime from its
// walk, while the application has announced no change since the walk was asked for and the
// focused text is the walk's: such a window is answered without reading it again, as a reading
// made now (its extraction time is now). A change no application announces is still seen once
// that lifetime is over.
//
// Threads: create, extractContext, invalidateCache and the cache run on the main thread; the walk
// runs on the serial utility queue "ai.quillbolt.windowContext" and touches no service state. The
// completion always runs on the main thread. The text functions below are pure and may run on any
// thread; their ICU patterns are compiled once per process.
//
// Bounds of one walk: depths 0...29, at most 2000 visited elements, 1.0 s from the start of the
// extraction (on the injected clock), 0.15 s per accessibility message.
//
// Where the accessibility implementation answers its calls on a thread of its own
// (platform::AccessibilityBatching), the walk's reads run there in pieces of at most 0.02 s each
// (on the injected clock), one hand-over per piece rather than one per read; between the pieces
// the engine's own reads of the focused field get their turn.
#include "AutoCompleteCore/context/WindowContext.h"
#include "Base/runtime/Clock.h"
#include "Base/runtime/MainLoop.h"
#include "Base/runtime/SerialQueue.h"
#include "Platform/Accessibility.h"
#include "Platform/AccessibilityBatching.h"
#include "Platform/AccessibilityChanges.h"
#include "Platform/Workspace.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace qb::core {

class ManualAccessibilityEnabler;

class WindowContextService : public std::enable_shared_from_this<WindowContextService> {
public:
    using Completion = std::function<void(std::optional<WindowContext>)>;

    static constexpr double messagingTimeout = 0.15;
    static constexpr double extractionDeadline = 1.0;
    static constexpr int maxDepth = 29;
    static constexpr int maxVisited = 2000;
    static constexpr double cacheLifetime = 5.0;
    static constexpr double sliceLength = 0.02;
    static constexpr double unchangedWindowLifetime = 30.0;

    // The engine-wide switch: true while window context is off. Process-wide; the host and the
    // engine controller write it, everything else reads it. Any thread.
    static std::atomic<bool> isDisabled;

    // `enabler` may be null (nothing is woken). The collaborators outlive the service.
    static std::shared_ptr<WindowContextService> create(platform::Accessibility& accessibility,
                                                        const platform::Workspace& workspace,
                                                        ManualAccessibilityEnabler* enabler, base::MainLoop& loop);
    ~WindowContextService();
    WindowContextService(const WindowContextService&) = delete;
    WindowContextService& operator=(const WindowContextService&) = delete;

    // Main thread. `focusedText` is the text of the field the user types in; window text that
    // repeats it is left out. `forceEnabled` overrides isDisabled. `completion` runs exactly once:
    // before this returns (switched off, cache hit) or later on the main thread. Requests are not
    // coalesced: every miss queues its own walk.
    void extractContext(int pid, std::optional<QString> focusedText, bool forceEnabled, Completion completion);
    // Main thread. Ends the walks for good: queued ones report no result and a running one stops at
    // its next element; returns once none runs, so the accessibility connection may go after it.
    void stop();
    // Main thread. Forgets the cached result.
    void invalidateCache();
    // Main thread. Whether a result for `pid` was delivered less than `maxAge` seconds ago
    // (whatever its title).
    bool hasRecentCacheEntry(int pid, double maxAge = cacheLifetime) const;
    // Main thread. Whether the cached walk of `pid`'s window is one its application has announced
    // no change since, within unchangedWindowLifetime: an extraction with the walk's focused text
    // is then answered from it (when the window's title is still the walk's) without a walk.
    bool isWindowUnchangedSinceWalk(int pid) const;
    // Main thread. Whether the cached walk of `pid`'s window is one its application has announced
    // no change since, however long ago it was made. No accessibility call: only the count of the
    // changes the application announced is looked at.
    bool announcedNoChangeSinceWalk(int pid) const;

    // One extraction, synchronously on the calling thread (the queue calls it; tests may too).
    // Absent when the process has no window.
    std::optional<WindowContext> performExtraction(int pid, const std::optional<QString>& focusedText) const;
    // The title of the process's focused window (0.15 s per message; absent when it runs out).
    std::optional<QString> focusedWindowTitle(int pid) const;

    // --- formatting -------------------------------------------------------------------------
    // The prompt text of a list of elements: sender headers of chat layouts, short interface texts
    // dropped, lines cut at 500 characters, the last 5000 characters of lines kept, then invisible
    // and control characters, markdown markers and mail signatures removed.
    static QString buildFullText(const std::vector<WindowTextElement>& elements);
    // Drops every scalar below U+0020 except tab and line feed.
    static QString stripControlCharacters(const QString& text);

    // --- sanitizing (pure) --------------------------------------------------------------------
    static QString stripInvisibleCharacters(const QString& text);
    static bool containsInvisibleCharacters(const QString& text);
    static QString stripMarkdown(const QString& text);
    // Whether a trimmed interface text is worth keeping (not a time stamp, shortcut hint, composer
    // placeholder, counter, progress notice, UUID or download label).
    static bool isMeaningful(const QString& trimmedText);
    static bool containsLetter(const QString& text);
    static bool isMailSignatureLine(const QString& line);
    static QString stripMailSignatures(const QString& text);
    static QString stripInlineNoise(const QString& text, bool stripChatNoise);
    static std::optional<QString> dedupeKey(const std::optional<QString>& text);
    static QString collapseWhitespace(const QString& text);

    struct Keep {};
    struct Drop {};
    struct Replace {
        QString text;
    };
    using Overlap = std::variant<Keep, Drop, Replace>;
    // How a window text relates to the focused field's text (both trimmed): keep it, drop it as a
    // repeat, or keep only what remains without the field's text.
    static Overlap fieldTextOverlap(const QString& candidate, const QString& fieldKey);

    // The secret gate for window text (SecretShapeGate::redactSecretLines): every sentence that
    // SecretShapeGate judges secret-shaped is removed, and a line left empty goes with it; a pair
    // of neighbouring lines that is secret only when read together (a "Password" label over its
    // value) loses both lines. The result holds nothing the gate would refuse; text without
    // secrets comes back unchanged.
    static QString redactSecrets(const QString& text);

private:
    WindowContextService(platform::Accessibility& accessibility, const platform::Workspace& workspace,
                         ManualAccessibilityEnabler* enabler, base::MainLoop& loop);

    struct CacheEntry {
        std::optional<WindowContext> context;
        double timestamp = 0; // monotonic seconds of the loop's clock: the last delivery
        int pid = 0;
        std::optional<QString> windowTitle;
        // The walk's: when it was delivered, the application's announced changes when it was
        // asked for (none: not counted) and the key of the focused text it left out.
        double walkedAt = 0;
        std::optional<quint64> announcedChanges;
        std::optional<QString> fieldKey;
    };

    struct Walk;
    // Visits elements in pre-order until the walk is over (false) or `sliceEnd` passes with elements
    // left to visit (true).
    bool walkSlice(Walk& walk, double sliceEnd) const;
    // Reads one element and queues its children.
    void visit(const platform::AccessibilityElement& element, int depth, Walk& walk) const;
    // Runs `work` as one piece on the accessibility implementation's own thread where it has one;
    // false when that thread did not take it in time.
    bool together(const std::function<void()>& work, double waitSeconds) const;
    std::optional<QString> readStringAttribute(const platform::AccessibilityElement& element,
                                               const QString& attribute, Walk& walk) const;
    void deliver(int pid, std::optional<WindowContext> result, std::optional<quint64> announcedChanges,
                 std::optional<QString> fieldKey, const Completion& completion);

    platform::Accessibility& m_ax;
    platform::AccessibilityBatching* m_batching; // m_ax, where it runs reads together; else null
    platform::AccessibilityChanges* m_changes;   // m_ax, where it counts announced changes; else null
    const platform::Workspace& m_workspace;
    ManualAccessibilityEnabler* m_enabler;
    base::MainLoop& m_loop;
    std::optional<CacheEntry> m_cachedEntry;
    std::atomic<bool> m_stopped{false};
    std::unique_ptr<base::SerialQueue> m_extractionQueue;
};

} // namespace qb::core
