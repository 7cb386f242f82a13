#include "AutoCompleteCore/accessibility/ClipboardLoan.h"

#include "AutoCompleteCore/accessibility/ClipboardContextService.h"
#include "Base/log/Logger.h"

#include <algorithm>

namespace qb::core {

using base::Logger;
using platform::PasteboardItem;

namespace {

QString putBackProblems(const QStringList& unread, bool written)
{
    QStringList problems;
    if (!unread.isEmpty())
        problems << QStringLiteral("unreadable before the paste: ") + unread.join(QStringLiteral(", "));
    if (!written)
        problems << QStringLiteral("the pasteboard did not confirm the write");
    return problems.join(QStringLiteral("; "));
}

void logPutBack(std::size_t count, const QString& problems)
{
    if (!problems.isEmpty())
        Logger::info(QStringLiteral("[INSERT] Clipboard could not be restored exactly (%1 items): %2").arg(count).arg(problems));
    else
        Logger::info(count == 0 ? QStringLiteral("[INSERT] Clipboard restored (empty)")
                                : QStringLiteral("[INSERT] Clipboard restored (%1 items)").arg(count));
}

// Clears the pasteboard and writes `items` back, each with its own write, then reads it back, all
// on the loop. `done` gets what did not come back exactly (empty when everything did): types that
// could not be read before the paste, a write the pasteboard refused, or contents that read back
// differently. Needs nothing but the pasteboard and the loop.
void putBack(platform::Pasteboard& pasteboard, base::MainLoop& loop, std::vector<PasteboardItem> items,
             std::function<void(const QString&)> done)
{
    struct State {
        platform::Pasteboard& pasteboard;
        base::MainLoop& loop;
        std::vector<PasteboardItem> items;
        std::function<void(const QString&)> done;
        QStringList unread;
        bool written = true;
        std::size_t next = 0;

        static void step(const std::shared_ptr<State>& s)
        {
            if (s->next < s->items.size()) {
                const auto& item = s->items[s->next++];
                s->unread += item.unreadTypes;
                s->pasteboard.writeItemsAsync(s->loop, {item}, [s](bool ok) {
                    s->written = ok && s->written;
                    step(s);
                });
                return;
            }
            s->pasteboard.readItemsAsync(s->loop, [s](std::vector<PasteboardItem> back) {
                QString problems = putBackProblems(s->unread, s->written);
                const bool same = back.size() == s->items.size()
                    && std::equal(back.begin(), back.end(), s->items.begin(), [](const auto& a, const auto& b) { return a.entries == b.entries; });
                if (!same)
                    problems += (problems.isEmpty() ? QString() : QStringLiteral("; ")) + QStringLiteral("it reads back differently");
                s->done(problems);
            });
        }
    };
    auto state = std::make_shared<State>(State{pasteboard, loop, std::move(items), std::move(done), {}, true, 0});
    pasteboard.clearContentsAsync(loop, [state](qint64) { State::step(state); });
}

// The same in place, for a loan that goes now (the desktop that owns the pasteboard may go right
// after it, and a give-back left on the loop would reach it after).
void putBackNow(platform::Pasteboard& pasteboard, const std::vector<PasteboardItem>& items)
{
    QStringList unread;
    pasteboard.clearContents();
    bool written = true;
    for (const auto& item : items) {
        unread += item.unreadTypes;
        written = pasteboard.writeItems({item}) && written;
    }
    logPutBack(items.size(), putBackProblems(unread, written));
}

} // namespace

// --- the held clipboard ---------------------------------------------------------------------------

ClipboardLoan::Held::Held(std::weak_ptr<ClipboardLoan*> loan, std::vector<PasteboardItem> items, qint64 postWrite)
    : m_loan(std::move(loan))
    , m_items(std::move(items))
    , m_postWrite(postWrite)
{
}

ClipboardLoan::Held::Held(Held&& other) noexcept
    : m_loan(std::move(other.m_loan))
    , m_items(std::move(other.m_items))
    , m_postWrite(other.m_postWrite)
    , m_held(std::exchange(other.m_held, false))
{
}

ClipboardLoan::Held::~Held()
{
    if (m_held)
        giveBack();
}

void ClipboardLoan::Held::giveBack()
{
    if (!std::exchange(m_held, false))
        return;
    if (const auto loan = m_loan.lock())
        (*loan)->restore(m_items, m_postWrite);
}

void ClipboardLoan::Held::giveBackAfter(double seconds)
{
    if (!std::exchange(m_held, false))
        return;
    if (const auto loan = m_loan.lock())
        (*loan)->schedule(std::move(m_items), m_postWrite, seconds);
}

// --- the loan -------------------------------------------------------------------------------------

ClipboardLoan::ClipboardLoan(platform::Pasteboard& pasteboard, base::MainLoop& loop)
    : m_pasteboard(pasteboard)
    , m_loop(loop)
{
}

ClipboardLoan::~ClipboardLoan()
{
    m_self.reset();
    if (m_pending && m_pasteboard.look() == m_pending->postWriteChangeCount)
        putBackNow(m_pasteboard, m_pending->items);
}

template <class... A>
std::function<void(A...)> ClipboardLoan::guarded(std::function<void(A...)> fn) const
{
    return [alive = std::weak_ptr<ClipboardLoan*>(m_self), fn = std::move(fn)](A... args) {
        if (!alive.expired())
            fn(std::move(args)...);
    };
}

bool ClipboardLoan::stillHolds(const Held& held) const { return m_pasteboard.look() == held.m_postWrite; }

void ClipboardLoan::borrow(const QString& payload, std::function<bool()> stale, std::function<void(std::optional<Held>)> then)
{
    auto job = std::make_shared<Borrowing>(Borrowing{payload, std::move(stale), std::move(then)});
    m_loop.post(guarded(std::function<void()>([this, job] { stage(job); })));
}

void ClipboardLoan::refuse(const Job& job, const QString& why)
{
    Logger::info(QStringLiteral("[INSERT] Clipboard paste aborted: ") + why);
    job->then(std::nullopt);
}

void ClipboardLoan::stage(const Job& job)
{
    if (m_restoring > 0) {
        // The clipboard is being given back: read now, it would be caught half restored. What
        // the user holds is known once that is done.
        m_afterRestore = [this, job] { stage(job); };
        return;
    }
    const QString stale = QStringLiteral("keystrokes passed through (stale accept)");
    if (m_pending && m_pending->postWriteChangeCount != m_pasteboard.look()) {
        m_pending.reset();
        Logger::debug(QStringLiteral("[INSERT] Pending restore dropped — clipboard changed inside its window (user copy)"));
    }
    if (m_pending) {
        // The earlier paste's text is still on the clipboard: the user's own content is the one
        // that paste captured, so this paste inherits it.
        Capture inherited{m_pending->postWriteChangeCount, std::move(m_pending->items)};
        m_pending.reset();
        Logger::debug(QStringLiteral("[INSERT] Overlapping clipboard insert — inheriting the pending user-clipboard snapshot"));
        if (job->stale && job->stale()) {
            restore(inherited.items, inherited.changeCount);
            return refuse(job, stale);
        }
        return confirm(job, std::move(inherited));
    }
    capture([this, job, stale](Capture fresh) {
        if (job->stale && job->stale())
            return refuse(job, stale);
        if (m_pasteboard.look() != fresh.changeCount) {
            Logger::info(QStringLiteral("[INSERT] Clipboard changed during staging — re-staging before write"));
            return stableCapture([this, job](std::optional<Capture> stable) {
                if (!stable)
                    return refuse(job, QStringLiteral("clipboard is changing under us"));
                confirm(job, std::move(*stable));
            });
        }
        confirm(job, std::move(fresh));
    });
}

void ClipboardLoan::confirm(const Job& job, Capture chosen)
{
    if (m_pasteboard.look() == chosen.changeCount)
        return write(job, std::move(chosen));
    Logger::info(QStringLiteral("[INSERT] Clipboard changed after snapshot selection — re-staging before write"));
    stableCapture([this, job](std::optional<Capture> stable) {
        if (!stable)
            return refuse(job, QStringLiteral("clipboard is changing under us"));
        write(job, std::move(*stable));
    });
}

void ClipboardLoan::write(const Job& job, Capture chosen)
{
    if (m_pasteboard.look() != chosen.changeCount)
        return refuse(job, QStringLiteral("clipboard moved at the write boundary"));
    // Only what was read can be given back: a clipboard with a part that could not be read (an
    // owner that does not answer, data that comes too slowly) would lose that part to the paste.
    QStringList unread;
    for (const auto& item : chosen.items)
        unread += item.unreadTypes;
    if (!unread.isEmpty()) {
        Logger::info(QStringLiteral("[INSERT] Clipboard paste not used: the user's clipboard could not be read whole (%1)")
                         .arg(unread.join(QStringLiteral(", "))));
        return job->then(std::nullopt);
    }
    auto items = std::make_shared<std::vector<PasteboardItem>>(std::move(chosen.items));
    m_pasteboard.clearContentsAsync(m_loop, guarded(std::function<void(qint64)>([this, job, items](qint64 clearedCount) {
        // A clear refused because the user copied since the capture leaves their copy alone and
        // answers a count that is not the current one: nothing was taken, nothing is to restore.
        if (clearedCount != m_pasteboard.look())
            return refuse(job, QStringLiteral("the clipboard changed before it could be taken"));
        platform::Pasteboard* pasteboard = &m_pasteboard;
        base::MainLoop* loop = &m_loop;
        std::weak_ptr<ClipboardLoan*> alive = m_self;
        m_pasteboard.writeItemsAsync(m_loop, {ClipboardContextService::makeOwnPasteItem(job->payload)},
                                     [this, alive, job, items, pasteboard, loop, clearedCount](bool written) {
            if (alive.expired()) {
                // The loan went while the clipboard was borrowed: it still comes back.
                if (pasteboard->look() == clearedCount)
                    putBack(*pasteboard, *loop, *items, [count = items->size()](const QString& problems) { logPutBack(count, problems); });
                return;
            }
            if (!written) {
                restore(*items, clearedCount);
                return refuse(job, QStringLiteral("failed to take ownership of the X11 clipboard"));
            }
            job->then(Held(m_self, std::move(*items), m_pasteboard.look()));
        });
    })));
}

void ClipboardLoan::capture(std::function<void(Capture)> then)
{
    const qint64 count = m_pasteboard.look();
    m_pasteboard.readItemsAsync(m_loop, guarded(std::function<void(std::vector<PasteboardItem>)>(
                                            [count, then = std::move(then)](std::vector<PasteboardItem> items) {
                                                then(Capture{count, std::move(items)});
                                            })));
}

void ClipboardLoan::stableCapture(std::function<void(std::optional<Capture>)> then, int attempt)
{
    if (attempt >= stableCaptureAttempts)
        return then(std::nullopt);
    capture([this, then = std::move(then), attempt](Capture c) mutable {
        if (m_pasteboard.look() == c.changeCount)
            return then(std::move(c));
        stableCapture(std::move(then), attempt + 1);
    });
}

void ClipboardLoan::schedule(std::vector<PasteboardItem> items, qint64 postWrite, double seconds)
{
    // The timer is the pending give-back's own: it goes with the loan, whose destructor gives back.
    m_pending = Pending{std::move(items), postWrite, {}};
    m_pending->timer = m_loop.after(seconds, [this] {
        Pending due = std::move(*m_pending);
        m_pending.reset();
        restore(due.items, due.postWriteChangeCount);
    });
}

void ClipboardLoan::restore(const std::vector<PasteboardItem>& items, qint64 expected)
{
    const qint64 current = m_pasteboard.look();
    if (current != expected) {
        Logger::info(QStringLiteral("[INSERT] Clipboard was modified since our write (count: %1 -> %2), not restoring").arg(expected).arg(current));
        return;
    }
    ++m_restoring;
    putBack(m_pasteboard, m_loop, items, guarded(std::function<void(const QString&)>([this, count = items.size()](const QString& problems) {
        logPutBack(count, problems);
        if (--m_restoring > 0)
            return;
        if (auto next = std::exchange(m_afterRestore, nullptr))
            next();
    })));
}

} // namespace qb::core
