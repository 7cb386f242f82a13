#pragma once
// What the AT-SPI thread keeps of its answers about elements, so that the readers of one look at a
// field share one answer and a field nobody touches costs its application (almost) nothing.
//
// Every answer is shared with the reads that follow it within kShared: the readers of one look
// (focus, role, secure state, the field's fingerprint) ask for the same state set, extents, text
// and selection within a few milliseconds, and the next look (0.25 s later) asks again.
// Text and selection stay longer, up to kAnnouncedMaxAge, for an application that announces their
// changes: one that has sent text-changed (for the text) or caret-moved / selection-changed (for
// the selection) events. Such an event from an application drops that kind of answer for every
// element of it, not only the element it names: applications announce a change on the element
// that holds the text (a paragraph), which need not be the one that was read (the editable root).
// State sets and extents are never kept longer than kShared: applications announce only some of
// their state changes (a window's activity, an element's editability change silently), and a
// field moves with the view that scrolls it, which announces nothing. A state change that is
// announced (the focus) still drops the element's states at once.
//
// Besides the raw answers the AT-SPI thread reads, it keeps the interface's answers that follow
// from them (an element's "AXRole" from its role and states, "AXNumberOfCharacters" from its
// text ...), under the same rules, so that a caller on another thread is answered without a
// round trip to the AT-SPI thread.
//
// A walk over a window's tree (reads run together, see AccessibilityBatching) keeps what it reads of
// each element apart from these: role and subrole, name, description, text and children. For an
// application that announces its changes (it has announced a text change, the rule by which an
// unchanged window is trusted as a whole) they are kept up to kAnnouncedMaxAge, so that the walk
// after the user's last key asks again only what changed: an element's announcement of a change
// drops what it makes stale of that element (its children added or removed, its name, its
// description, its text, a state), and what an element read within kAnnouncementSettle after its
// own announcement of that kind is not kept. Only the walks use them; every other reader is
// answered as above.
//
// Any thread (one mutex); times are passed in, so it is tested without clocks. Keys are
// "bus name|object path", as AtspiAccessibility::Core::key makes them.
#include "Platform/AccessibilityTypes.h"

#include <QRectF>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qb::platform::atspi {

class ReadCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kShared{100};
    // A change an application failed to announce is still seen after this long. Longer than the
    // spacing of the window-text walks of an idle field (5 s to 40 s), so that they find the
    // texts of an unchanged window kept.
    static constexpr std::chrono::milliseconds kAnnouncedMaxAge{30000};
    // An application may still answer with what it showed before a change for a moment after it
    // announced the change (a browser whose accessibility tree follows its page a little later),
    // and a read may have been on its way while the announcement came: an answer kept this soon
    // after an announcement of its kind is shared only for kShared. Kept longer, such a stale
    // answer would hide the change until kAnnouncedMaxAge, for the announcement has been spent.
    static constexpr std::chrono::milliseconds kAnnouncementSettle{1000};

    // The text an element showed to the interface (see Reader::text).
    struct Text {
        QString shown;
        qint64 windowStart = 0;
        bool windowed = false;
    };
    // A selection, or the caret as an empty range, in the application's characters.
    using Selection = std::pair<qint64, qint64>;

    // What an interface answer follows from: it is kept as long as all of that would be.
    enum class Basis { states, extents, text, textAndSelection };

    std::optional<AccessibilityValue> answer(const QString& key, const QString& attribute, Clock::time_point now) const;
    void keepAnswer(const QString& key, const QString& attribute, const AccessibilityValue& value, Basis basis,
                    Clock::time_point now);
    // That the element has no value for the attribute (a text view without a subrole) is an answer
    // too, kept under the same rules: else each look at such a field asks the AT-SPI thread again.
    bool knowsNoValue(const QString& key, const QString& attribute, Clock::time_point now) const;
    void keepNoValue(const QString& key, const QString& attribute, Basis basis, Clock::time_point now);

    std::optional<quint64> states(const QString& key, Clock::time_point now) const;
    // Keeps the element's states; the answers made from its previous ones are renewed when these
    // are the same and dropped when not.
    void keepStates(const QString& key, quint64 bits, Clock::time_point now);
    std::optional<QRectF> extents(const QString& key, Clock::time_point now) const;
    // Keeps the element's box, and with it its "AXPosition", "AXSize" and "AXFrame" answers.
    void keepExtents(const QString& key, const QRectF& box, Clock::time_point now);
    std::optional<Text> text(const QString& key, Clock::time_point now) const;
    void keepText(const QString& key, const Text& text, Clock::time_point now);
    std::optional<Selection> selection(const QString& key, Clock::time_point now) const;
    void keepSelection(const QString& key, const Selection& selection, Clock::time_point now);

    // --- what walks read -----------------------------------------------------------------------
    // An answer a walk read: a value, or that the element has none (or no such attribute).
    struct Walked {
        std::optional<AccessibilityValue> value;
        AccessibilityError error = AccessibilityError::noValue; // when there is no value
    };
    // The change an element announces, and with it the walks' answers it makes stale.
    enum class Change { children, name, description, text, states };
    static std::optional<Change> changeOf(const QString& attribute);
    std::optional<Walked> walked(const QString& key, const QString& attribute, Clock::time_point now) const;
    void keepWalked(const QString& key, const QString& attribute, const Walked& answer, Clock::time_point now);
    // The element announced a change of that kind at `at`.
    void announced(const QString& key, Change change, Clock::time_point at);

    // --- events ------------------------------------------------------------------------------
    // object:text-changed from an element of `bus`, seen at `at`.
    void textChanged(const QString& bus, Clock::time_point at = {});
    // object:text-caret-moved or object:text-selection-changed from an element of `bus`, seen at
    // `at`. A text seen through a window around the caret goes with the selection.
    void caretMoved(const QString& bus, Clock::time_point at = {});
    // A state of the element changed.
    void statesChanged(const QString& key);
    // The element went (defunct, a destroyed window).
    void gone(const QString& key);
    // The application left the bus (it exited): everything of it, and what it was seen to
    // announce. Its bus name is never handed out again on this bus.
    void applicationGone(const QString& bus);
    // Everything, and what applications were seen to announce (a new bus).
    void clear();
    // Applications something is kept of.
    std::size_t applicationCount() const;

private:
    template <class T>
    struct Kept {
        T value;
        Clock::time_point at;
    };
    struct Answer {
        std::optional<AccessibilityValue> value; // none: the element has no such value
        Basis basis;
    };
    struct Entry {
        std::optional<Kept<quint64>> states;
        std::optional<Kept<QRectF>> extents;
        std::optional<Kept<Text>> text;
        std::optional<Kept<Selection>> selection;
        std::unordered_map<QString, Kept<Answer>> answers; // by attribute
        std::unordered_map<QString, Kept<Walked>> walked;   // by attribute
        std::unordered_map<int, Clock::time_point> announced; // by Change: its last announcement
    };

    static QString busOf(const QString& key) { return key.section(QLatin1Char('|'), 0, 0); }
    bool announces(const std::unordered_set<QString>& set, const QString& key) const { return set.count(busOf(key)) > 0; }
    // Whether an answer about `key` kept at `keptAt` was kept kAnnouncementSettle or more after the
    // application's last announcement in `events` (or none was seen).
    static bool settled(const std::unordered_map<QString, Clock::time_point>& events, const QString& key, Clock::time_point keptAt);
    // Whether a text, or a selection (which a text change moves too), kept at `keptAt` may be kept
    // up to kAnnouncedMaxAge (lock held).
    bool textKeptLong(const QString& key, Clock::time_point keptAt) const;
    bool selectionKeptLong(const QString& key, Clock::time_point keptAt) const;
    bool fresh(const Kept<Answer>& kept, const QString& key, Clock::time_point now) const;
    // The attribute's answer while fresh (lock held).
    const Answer* kept(const QString& key, const QString& attribute, Clock::time_point now) const;
    const Entry* find(const QString& key) const;
    Entry& entry(const QString& key);
    template <class F>
    void forBus(const QString& bus, F&& f);

    // The lock of every call. A walk's answers hold references to elements, and dropping the last
    // one disposes the element, which libatspi tells at once to the thread's event handling, which
    // comes back here: what a call drops of them is released only once its lock is let go.
    class Lock {
    public:
        explicit Lock(const ReadCache& cache) : m_cache(cache), m_lock(cache.m_mutex) {}
        ~Lock()
        {
            std::vector<Walked> dropped = std::move(m_cache.m_dropped);
            m_cache.m_dropped.clear();
            m_lock.unlock();
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        const ReadCache& m_cache;
        std::unique_lock<std::mutex> m_lock;
    };
    // Moves the entry's walked answers to m_dropped (lock held).
    void drop(Entry& e) const;

    mutable std::mutex m_mutex; // guards everything below
    mutable std::vector<Walked> m_dropped; // released by the Lock that dropped them
    // By bus name, then by key.
    std::unordered_map<QString, std::unordered_map<QString, Entry>> m_entries;
    std::unordered_set<QString> m_announcesText;
    std::unordered_set<QString> m_announcesCaret;
    // By bus name: when its last announcement of each kind was seen.
    std::unordered_map<QString, Clock::time_point> m_lastTextEvent;
    std::unordered_map<QString, Clock::time_point> m_lastCaretEvent;
};

} // namespace qb::platform::atspi
