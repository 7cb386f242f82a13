#pragma once
// The CLIPBOARD selection of an X11 display, worked by a thread of its own over its own Xlib
// connection: it watches the owner (XFixes) to keep the change count, reads every target of
// another owner (each request with its own requestor window and property, incremental INCR
// transfers included), and owns the selection itself, serving every target it was given (INCR for
// data above the server's request size, TARGETS, TIMESTAMP and MULTIPLE as well; see
// X11SelectionServer.h). Ownership is claimed with a real timestamp, never CurrentTime (a server
// timestamp, or the time of the claim it follows, below), so a later claim of this process is never
// older than the selection's last change, and given up with the time of that claim (ICCCM), so a
// newer owner's claim is never undone.
//
// What this process writes or releases is what it still holds: a release is made only while no
// other client changed the selection since the change count its caller decided on, and a claim
// only while none did since the release it follows. Both are checked and made in one server grab
// (the events the server sent before it read first), so a copy the user makes at any moment is
// either seen and the call refused, or made after the call and kept.
//
// A claim made right after this process gave up a claim of its own takes that claim's time, not a
// newer one: an application that claims with the time of a key the user pressed in between (as
// applications do) is newer, and its copy wins even when it reaches the server after this claim.
//
// Contents marked `keep` outlive this process. Where the session runs a clipboard manager (the
// owner of CLIPBOARD_MANAGER), right after they are claimed, and again when the selection is
// destroyed while it still serves them, the manager is asked to save them (SAVE_TARGETS, with the
// list of their data targets); it then owns CLIPBOARD itself. The request is answered while the
// thread goes on with later work, within the operation's bound; a manager that stays silent for
// the idle limit is not asked again in this run. When the selection is destroyed (or the display lost)
// while it still serves such contents and no manager saved them, they go to the clipboard keeper
// (X11ClipboardKeeper.h), which holds the clipboard after this process ended.
//
// Every public call may come from any thread. The blocking ones hand the work to the selection
// thread and wait for its answer on a condition variable, at most for the call's bound (the thread
// keeps serving meanwhile, so an application can paste while the caller waits); the *Async ones
// return at once and answer on the selection thread. Work is done in the order it was handed over.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb::platform {

// One target's data as the X server carries it: the property's type and format (8, 16 or 32;
// 32-bit data is kept as the client library hands it, one `long` per item).
struct SelectionData {
    QByteArray target;
    QByteArray type;
    int format = 8;
    QByteArray data;

    bool operator==(const SelectionData&) const = default;
};

// What an owner offers: TARGETS as it listed them, the data of every target that could be read (in
// that order), and the data targets that could not be (refused, timed out, cut short).
struct SelectionContents {
    QList<QByteArray> offered;
    std::vector<SelectionData> data;
    QList<QByteArray> unread;
    // Answered from this process's own contents (it owns the selection).
    bool own = false;
    // When written: contents the user keeps after this process ends (see X11Selection), not a
    // transient or concealed item of the moment.
    bool keep = false;

    const SelectionData* find(const QByteArray& target) const;
    bool operator==(const SelectionContents&) const = default;
};

class X11Selection {
public:
    // Fails (nullptr) when the display cannot be opened or lacks XFixes.
    static std::unique_ptr<X11Selection> open(const QString& display = {});
    // Hands contents it still serves with `keep` to the clipboard manager first, or where none
    // saved them, to the clipboard keeper (each bounded).
    ~X11Selection();

    // The display went away: contents to keep that an open selection still served and no manager
    // saved go to the clipboard keeper, which claims them with their claim's time (taken only
    // while no other client claimed the clipboard since). Needs nothing of the selections'
    // threads. Any thread; blocks for at most a few seconds.
    static void keepAfterDisplayLoss();

    // Changes of owner made by other clients (this process's own claims and releases excluded).
    qint64 changeCount() const;
    // The current contents: nothing offered when the selection has no owner; this process's own
    // contents without a round trip when it owns the selection. Absent when the owner did not even
    // answer for its targets in time.
    std::optional<SelectionContents> read();
    // The same with only the targets `only` picks read; every other target is listed as offered
    // and unread, and its data never crosses the connection (an image a reader of text does not need).
    std::optional<SelectionContents> readOnly(std::function<bool(const QByteArray&)> only);

    // Gives the selection up when this process owns it and counts that as a change of its own (the
    // "no owner" notice that follows is not counted again); returns the new count. Refused
    // (nothing) when another client changed the selection after the change count `seen`: then
    // nothing is given up, and claims stay refused until a release is taken.
    std::optional<qint64> release(qint64 seen);

    // Claims the selection for `contents` (`offered` lists what TARGETS answers; the meta targets
    // TARGETS, TIMESTAMP and MULTIPLE are served whenever listed) and reads it back through the
    // server. Only after a release that was taken, and only while no other client changed the
    // selection since. True only when the selection was taken and reads back exactly as given.
    bool own(const SelectionContents& contents);

    // The same without waiting: `done` runs on the selection thread once the work is over (within
    // the operation's bound), for the caller to carry back to its own thread. Answers still due
    // when the selection is destroyed are dropped. `only` as for readOnly (empty: every target).
    void readAsync(std::function<void(std::optional<SelectionContents>)> done,
                   std::function<bool(const QByteArray&)> only = {});
    void ownAsync(SelectionContents contents, std::function<void(bool)> done);
    void releaseAsync(qint64 seen, std::function<void(std::optional<qint64>)> done);

    struct Worker;

private:
    explicit X11Selection(std::shared_ptr<Worker> worker);
    std::shared_ptr<Worker> m_worker;
};

} // namespace qb::platform
