#pragma once
// The user's clipboard, borrowed for a paste and given back. A loan captures what the user holds
// (whole, or not at all: a part that cannot be read could not be given back), puts the payload in
// its place, and gives the user's items back once the application has taken the paste, unless
// the clipboard moved since the loan's own write (the user copied: their copy stays).
//
// One loan serves every paste of one inserter, since the pastes follow each other: a paste made
// while the one before still waits to give the clipboard back inherits what that one captured
// (the clipboard holds the earlier payload, not the user's), and a capture waits for a give-back
// that is still writing (it would catch the clipboard half restored).
//
// Main thread. Nothing here waits on the main thread for the clipboard's owner: the pasteboard
// answers on the loop. The pasteboard and the loop must outlive the loan; a give-back still due
// when the loan goes is done as it goes, and one whose write is under way when the loan goes
// still comes back.
#include "Base/runtime/MainLoop.h"
#include "Platform/Pasteboard.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb::core {

class ClipboardLoan {
public:
    static constexpr int stableCaptureAttempts = 4;

    // The clipboard as one loan holds it. Move-only: dropping it unreleased (the insertion that
    // borrowed it ended early) gives the user's items back at once.
    class [[nodiscard]] Held {
    public:
        Held(Held&& other) noexcept;
        Held& operator=(Held&&) = delete;
        Held(const Held&) = delete;
        ~Held();
        // Gives the user's items back now.
        void giveBack();
        // Gives the user's items back after `seconds` (the application reads the paste first);
        // a paste started meanwhile inherits them instead.
        void giveBackAfter(double seconds);

    private:
        friend class ClipboardLoan;
        Held(std::weak_ptr<ClipboardLoan*> loan, std::vector<platform::PasteboardItem> items, qint64 postWrite);
        std::weak_ptr<ClipboardLoan*> m_loan;
        std::vector<platform::PasteboardItem> m_items;
        qint64 m_postWrite = 0;
        bool m_held = true;
    };

    ClipboardLoan(platform::Pasteboard& pasteboard, base::MainLoop& loop);
    ~ClipboardLoan();
    ClipboardLoan(const ClipboardLoan&) = delete;
    ClipboardLoan& operator=(const ClipboardLoan&) = delete;

    // Captures the user's clipboard and writes `payload` in its place. `then` gets the loan, or
    // nothing when the paste must not go ahead (logged): the clipboard cannot be captured whole,
    // keeps changing, moved at the write, or `stale` answers true once it is captured (the user
    // typed past the accept). `then` runs later from the loop, and not at all when the loan goes
    // first.
    void borrow(const QString& payload, std::function<bool()> stale, std::function<void(std::optional<Held>)> then);
    // Whether the clipboard still holds the loan's own write of `held`.
    bool stillHolds(const Held& held) const;
    // A give-back is scheduled or still writing and reading the clipboard back.
    bool hasPendingRestore() const { return m_pending.has_value() || m_restoring > 0; }

private:
    struct Capture {
        qint64 changeCount = 0;
        std::vector<platform::PasteboardItem> items;
    };
    struct Pending {
        std::vector<platform::PasteboardItem> items;
        qint64 postWriteChangeCount = 0;
        base::Timer timer;
    };
    struct Borrowing {
        QString payload;
        std::function<bool()> stale;
        std::function<void(std::optional<Held>)> then;
    };
    using Job = std::shared_ptr<Borrowing>;

    // The steps of a borrow, each continuing the one before from the loop.
    void stage(const Job& job);
    void confirm(const Job& job, Capture chosen);
    void write(const Job& job, Capture chosen);
    void refuse(const Job& job, const QString& why);
    // The change count, then the items read.
    void capture(std::function<void(Capture)> then);
    // Captures until the count stays the same over a read, at most stableCaptureAttempts times;
    // nothing when it never does.
    void stableCapture(std::function<void(std::optional<Capture>)> then, int attempt = 0);
    // Gives `items` back unless the clipboard moved since `expectedChangeCount`.
    void restore(const std::vector<platform::PasteboardItem>& items, qint64 expectedChangeCount);
    void schedule(std::vector<platform::PasteboardItem> items, qint64 postWrite, double seconds);
    // Runs `fn` only while the loan lives: the one guard of every answer the pasteboard sends.
    template <class... A>
    std::function<void(A...)> guarded(std::function<void(A...)> fn) const;

    platform::Pasteboard& m_pasteboard;
    base::MainLoop& m_loop;
    std::optional<Pending> m_pending;
    int m_restoring = 0;                  // give-backs writing or reading back now
    std::function<void()> m_afterRestore; // a borrow waiting for them to end
    std::shared_ptr<ClipboardLoan*> m_self = std::make_shared<ClipboardLoan*>(this);
};

} // namespace qb::core
