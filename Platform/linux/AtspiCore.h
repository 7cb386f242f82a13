#pragma once
// The AT-SPI thread of AtspiAccessibility and what its parts share: the element token, owned
// libatspi references, D-Bus error classification, and the call marshalling that runs every
// libatspi call on the one thread with the caller's messaging timeout as its budget.
// Private to Platform/linux.
#include "Platform/linux/AtspiAccessibility.h"
#include "Platform/linux/AtspiPrivateReach.h"
#include "Platform/linux/AtspiReadCache.h"
#include "Platform/linux/AtspiTextMapping.h"

#include <atspi/atspi.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qb::platform::atspi {

using base::unexpected;
using Clock = std::chrono::steady_clock;
template <class T>
using Result = AccessibilityResult<T>;
using VoidResult = base::Expected<void, AccessibilityError>;

inline constexpr int kMaxLines = 10000;      // line walks stop here
inline constexpr int kMaxRuns = 4096;        // attribute-run walks stop here
inline constexpr int kMaxFocusSearch = 2000; // nodes visited looking for the focused element
// What handling one event may spend asking the application that sent it.
inline constexpr std::chrono::milliseconds kEventBudget{2000};
// How long a field's loss of the focus, or its move to an element of its application that takes no
// text, is held back.
inline constexpr std::chrono::milliseconds kFocusBounceWindow{250};
// When an application that joined the bus is looked at for its focused element, counted from its
// registration: an application joins early in its start-up and may not answer for seconds while it
// builds its window (GTK 4 editors on a busy machine), or set its focus states a moment later.
// Each look may spend kJoinedLookBudget asking it.
inline constexpr std::chrono::milliseconds kJoinedLooks[] = {
    std::chrono::milliseconds(50),   std::chrono::milliseconds(300),  std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2500), std::chrono::milliseconds(5000), std::chrono::milliseconds(10000),
    std::chrono::milliseconds(20000)};
inline constexpr std::chrono::milliseconds kJoinedLookBudget{500};

inline QString qs(const char* s) { return QString::fromLatin1(s); }

// One GError out-parameter, freed with the holder.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    GError** out()
    {
        if (error) {
            g_error_free(error);
            error = nullptr;
        }
        return &error;
    }
    explicit operator bool() const { return error != nullptr; }
    // D-Bus failures arrive as messages; the reply timeout and a vanished peer are told apart by them.
    AccessibilityError kind() const;
};

// A strong reference to a libatspi object; the last owner drops it on the AT-SPI thread.
using ObjectPtr = std::shared_ptr<AtspiAccessible>;

class AtspiToken final : public ElementToken {
public:
    enum class Kind { systemWide, application, node };
    Kind kind = Kind::node;
    int processId = 0;
    QString busName;
    QString path;
    ObjectPtr object; // nodes only
    std::atomic<double> timeout = 0;

    bool sameElement(const ElementToken& other) const override
    {
        const auto* o = dynamic_cast<const AtspiToken*>(&other);
        if (!o || o->kind != kind)
            return false;
        switch (kind) {
        case Kind::systemWide: return true;
        case Kind::application: return o->processId == processId;
        case Kind::node: return o->busName == busName && o->path == path;
        }
        return false;
    }
    std::optional<int> pid() const override
    {
        if (kind == Kind::systemWide || processId <= 0)
            return std::nullopt;
        return processId;
    }
};

// One observer's pid, callback and registrations; the AT-SPI thread delivers against it.
struct ObserverRecord {
    int pid = 0;
    Accessibility::ObserverCallback callback;
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<AtspiToken>, QString>> registrations;
};

// A new strong reference to obj.
inline AtspiAccessible* newRef(AtspiAccessible* obj) { return static_cast<AtspiAccessible*>(g_object_ref(obj)); }

// Makes `slot` hold `owned` (a strong reference the caller hands over; null for none), then drops the
// one it held. In that order: dropping the last reference disposes the object, and libatspi tells
// the disposal at once, to this thread's event handling, as the element's end; that handling must
// find the slot already changed, or it drops the same reference a second time. Thread only.
inline void replaceHeld(AtspiAccessible*& slot, AtspiAccessible* owned)
{
    if (AtspiAccessible* old = std::exchange(slot, owned))
        g_object_unref(old);
}

// The string a libatspi getter handed out (freed here); empty for none.
inline QString utf8(gchar* s)
{
    QString out = QString::fromUtf8(s ? s : "");
    g_free(s);
    return out;
}

// Whether an interface getter gave the interface (it hands out a reference).
inline bool supports(gpointer iface)
{
    if (!iface)
        return false;
    g_object_unref(iface);
    return true;
}

// The bits of a state set as its element answered them. (atspi_state_set_contains asks the
// application again for a set taken from an element, on every test.)
inline bool hasStateBit(const AtspiStateSet* set, AtspiStateType state)
{
    return set && (quint64(set->states) >> unsigned(state)) & 1u;
}

inline bool hasState(AtspiAccessible* obj, AtspiStateType state)
{
    AtspiStateSet* set = atspi_accessible_get_state_set(obj);
    if (!set)
        return false;
    const bool has = hasStateBit(set, state);
    g_object_unref(set);
    return has;
}

struct StateSetUnref {
    void operator()(AtspiStateSet* set) const { g_object_unref(set); }
};
using StateSetPtr = std::unique_ptr<AtspiStateSet, StateSetUnref>;

// A state set of these bits tied to no element: testing it asks nobody.
inline StateSetPtr detachedStateSet(quint64 bits)
{
    GArray* none = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    StateSetPtr set(atspi_state_set_new(none));
    g_array_free(none, TRUE);
    if (set)
        set->states = gint64(bits);
    return set;
}

} // namespace qb::platform::atspi

namespace qb::platform {

struct AtspiAccessibility::Core : std::enable_shared_from_this<Core> {
    using AtspiToken = atspi::AtspiToken;
    using ObjectPtr = atspi::ObjectPtr;
    using ObserverRecord = atspi::ObserverRecord;
    using Clock = atspi::Clock;
    template <class T>
    using Result = atspi::Result<T>;

    explicit Core(base::MainLoop& loop) : loop(loop) {}

    base::MainLoop& loop;
    std::thread thread;
    std::thread::id threadId;
    GMainContext* context = nullptr;
    GMainLoop* mainLoop = nullptr;
    bool connected = false;
    // Another instance held libatspi when this one started: it has no thread and every call
    // fails with cannotComplete.
    bool refused = false;
    Clock::time_point deadline; // thread only: the end of the running call's budget
    std::vector<AtspiEventListener*> listeners; // thread only
    AtspiAccessible* focused = nullptr;          // thread only; strong reference
    AtspiAccessible* activated = nullptr;        // thread only; strong reference: the window activated last
    // The editable element a search last answered as focused while no focus event had named one
    // (it had the focus before this instance watched): its loss is held as a tracked field's is.
    AtspiAccessible* answered = nullptr;         // thread only; strong reference
    // A Qt container that holds the focus while the field it hands the focus to is not among its
    // children yet (an editor builds its text view after its frame takes the focus): children
    // added in its application are looked at for that field, which is then announced.
    AtspiAccessible* awaitingField = nullptr;    // thread only; strong reference
    // A keyboard grab (the accept key's) makes some toolkits take the focus from the field, park it
    // on a container of the window and hand it back at once. So an editable field losing the
    // focus, or moving it to an element of the same application without editable text, is held
    // back for kFocusBounceWindow: reads still answer the field and nothing is announced. The
    // field taking the focus back ends the hold unannounced; focus going anywhere else ends it;
    // the window running out lets the loss stand (reads search again) or announces the move,
    // unless the field announced no loss and still reports the focus: an element of its
    // application that only claims the focus beside it (Writer's root pane, just after the
    // paragraph took the focus back) has not taken it.
    struct FocusBounce {
        AtspiAccessible* from = nullptr; // strong references
        AtspiAccessible* to = nullptr;   // none while the field has only lost the focus
        GSource* timer = nullptr;
        bool fromLost = false;           // the field announced (or showed) its loss of the focus
    };
    FocusBounce bounce; // thread only
    // Applications that joined the bus lately, each looked at for a focused element a few times
    // while its tree settles: an application may join with its window already active and a field
    // focused and announce no focus at all (GTK 4 does), so nothing else would tell observers.
    struct Joining {
        QString bus;
        int attempt = 0;
        GSource* timer = nullptr;
    };
    std::vector<Joining> joining; // thread only
    std::map<QString, AtspiRect> windowFrames;   // thread only, by bus name + path
    // An element's role, by bus name + path: it is asked once; an element whose role changes says
    // so (a property change), and a destroyed one is forgotten.
    std::unordered_map<QString, AtspiRole> roles; // thread only
    // Applications that do not answer for all of an element's children in one message (by bus
    // name): theirs are asked one at a time.
    std::unordered_set<QString> answersNoChildrenCall; // thread only
    // The running piece of work is a walk's (AccessibilityBatching::Reads::walk): its reads are
    // answered from what earlier walks read while nothing announced has made it stale.
    bool walking = false; // thread only
    std::mutex pidMutex;
    std::unordered_map<QByteArray, int> pids;     // under pidMutex: the process of each connection
    std::map<QString, atspi::TextUnits> textUnits; // thread only, by bus name
    std::map<QString, qint64> textWindowStarts;    // thread only, by bus name + path: long texts' windows
    atspi::ReadCache readCache;                     // any thread (locks itself): answers shared between reads
    // UTF-16 units of field text fetched from applications so far (text and line reads).
    std::atomic<quint64> textFetched{0};
    std::atomic<quint64> jobsHanded{0}; // invoke() calls
    // The changes each process announced (AccessibilityChanges): counted from the events heard,
    // known only once it has announced a text change. Forgotten with a renewed connection, whose
    // gap may have swallowed some.
    struct Announced {
        quint64 count = 0;
        bool announcesText = false;
    };
    std::mutex announcedMutex;
    std::unordered_map<int, Announced> announced; // under announcedMutex, by pid

    std::mutex fullScreenMutex;
    FullScreenQuery fullScreenQuery; // under fullScreenMutex
    WindowFrameQuery windowFrameQuery; // under fullScreenMutex
    // Whether each application's extents are relative to its window (true) or on the screen
    // (false), by bus name, once its window's place told them apart.
    std::map<QString, bool> windowRelativeExtents; // thread only

    std::mutex observerMutex;
    std::vector<std::weak_ptr<ObserverRecord>> observers;

    // The accessibility bus. Desktops restart it (a session's crash, an update of its launcher,
    // the user turning accessibility off and on); its connection then closes for good, and every
    // call and event is lost until this instance connects to the bus that replaces it.
    DBusConnection* watchedBus = nullptr; // thread only: the connection the disconnect filter is on
    GSource* reconnectTimer = nullptr;    // thread only
    int reconnectAttempt = 0;             // thread only
    // The owner of the launcher's name ("org.a11y.Bus") on the session bus, watched from the
    // thread: empty while nobody owns it; the last owner seen stays in lastBusOwner.
    guint busNameWatch = 0;               // thread only
    QString busOwner, lastBusOwner;       // thread only
    QString watchedAddress;               // thread only: the launcher's address when the watched connection was made
    std::optional<QString> earlyAddress;  // the address the connection made ahead was made at, until watched
    std::atomic<bool> busLost{false};
    std::mutex busStateMutex;
    std::function<void(bool)> busStateHandler; // under busStateMutex; called on the main loop

    bool onThread() const { return std::this_thread::get_id() == threadId; }

    // --- the thread (AtspiCore.cpp) -------------------------------------------------------------

    // Takes the process's libatspi for this instance and starts the thread, which connects;
    // refuses (and logs) while another instance holds it. waitStarted() waits for the connection
    // and sets `connected`; until then nothing else of the instance is used.
    void start();
    void waitStarted();
    std::promise<bool> ready;  // set by the thread once connected (or not)
    std::future<bool> started; // its answer, until waitStarted() takes it

    // Ends the thread and hands libatspi back for a later instance.
    void stop();

    // --- bus loss and reconnection, thread only (AtspiCore.cpp) --------------------------------

    // Watches libatspi's connection for its end, and the launcher's name for a new owner: a
    // launcher replaced while the old bus still answers has the applications move to its bus, so
    // the old connection is closed and the loss runs its course.
    void watchBus();
    // The launcher's address for its bus now (empty when it cannot be asked). Any thread.
    static QString launcherAddress();
    void unwatchBus();
    void watchBusName();
    void onBusOwner(const QString& owner);
    // The connection closed: said once (log and the state handler), then reconnects with a
    // back-off of 0.1 s doubling up to 1 s; a launcher taking the name is tried at once.
    void onBusLost();
    // The next attempt after `delayMs`, or after the back-off's current step without it.
    void scheduleReconnect(std::optional<int> delayMs = std::nullopt);
    // One attempt: connects libatspi to the bus that answers now, registers the event listener
    // again and announces the focused element, so observers read it afresh. False while no bus
    // answers.
    bool reconnect();
    void reportBusState(bool available);

    void run();

    // Runs fn on the AT-SPI thread after what is queued there. Any thread.
    void invoke(std::function<void()> fn);

    ObjectPtr own(AtspiAccessible* obj);

    // Records obj's application for renewal after a restart of the bus (see reconnect()).
    static void noteApplication(AtspiAccessible* obj);

    // An element for a libatspi object (takes the reference). Thread only.
    int pidOf(AtspiAccessible* obj);
    AccessibilityElement element(AtspiAccessible* obj);

    AccessibilityElement applicationRef(int pid);

    static QString key(AtspiAccessible* obj);
    // The bus name of obj's application.
    static QString busOf(AtspiAccessible* obj);

    // Runs fn on the AT-SPI thread with the element's messaging timeout as the D-Bus budget; waits
    // for the answer no longer than that. fn receives the deadline.
    template <class T, class F>
    Result<T> call(const AccessibilityElement& element, F fn)
    {
        if (refused)
            return atspi::unexpected(AccessibilityError::cannotComplete);
        if (!connected)
            return atspi::unexpected(AccessibilityError::apiDisabled);
        const auto* token = dynamic_cast<const AtspiToken*>(element.token());
        if (!token)
            return atspi::unexpected(AccessibilityError::illegalArgument);
        const double seconds = token->timeout > 0 ? token->timeout.load() : kDefaultMessagingTimeout;
        const auto deadline = Clock::now() + std::chrono::milliseconds(qint64(seconds * 1000));
        if (onThread()) {
            setBudget(deadline);
            return fn(*token);
        }
        struct Pending {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Result<T>> result;
        };
        auto pending = std::make_shared<Pending>();
        invoke([pending, element, deadline, fn, self = shared_from_this()] {
            if (Clock::now() >= deadline)
                return; // the caller has given up
            self->setBudget(deadline);
            auto r = fn(*static_cast<const AtspiToken*>(element.token()));
            {
                std::lock_guard lock(pending->mutex);
                pending->result.emplace(std::move(r));
            }
            // Told once the lock is let go: the caller woken does not wait for it again.
            pending->done.notify_all();
        });
        std::unique_lock lock(pending->mutex);
        if (!pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); }))
            return atspi::unexpected(AccessibilityError::cannotComplete);
        return std::move(*pending->result);
    }

    // Makes `until` the running work's budget. Thread only.
    void setBudget(Clock::time_point until);

    // Sets AT-SPI2's D-Bus timeout to what is left of the budget, for the next libatspi call;
    // false when nothing is left.
    bool refreshBudget();

    // Whether a libatspi call that just failed ran out of the budget (a D-Bus reply timeout ends
    // just before the budget does).
    bool ranOut() const;

    // A libatspi call of the focus walks (fn receives the GError out-parameter): a reply that timed
    // out or a budget spent fails with cannotComplete, any other error with its kind.
    template <class F>
    auto ask(F fn) -> Result<std::invoke_result_t<F, GError**>>
    {
        if (!refreshBudget())
            return atspi::unexpected(AccessibilityError::cannotComplete);
        atspi::GErrorHolder e;
        auto value = fn(e.out());
        if (e)
            return atspi::unexpected(ranOut() ? AccessibilityError::cannotComplete : e.kind());
        return value;
    }

    // The object's states; none when it did not answer in time (libatspi's getter reports no
    // error: an object that failed at once is taken as gone and has no states). An answer is shared
    // with the reads of the next moment (atspi::ReadCache); the set handed out is detached, so
    // testing it asks nobody. `fresh`: asks the application whatever is kept.
    Result<atspi::StateSetPtr> statesOf(AtspiAccessible* obj, bool fresh = false);

    // Whether obj still holds the focus; cannotComplete when its application did not answer in time.
    Result<bool> stillFocused(AtspiAccessible* obj);

    // Whether obj is a field that takes typed text: it has the editable-text interface, or it has
    // text and says it is editable (a text view that is typed into without offering writes, as the
    // KDE editor component's). False when its states could not be had.
    bool takesText(AtspiAccessible* obj);

    // --- resolution, thread only (AtspiReader.cpp) -----------------------------------------------

    ObjectPtr findApplication(int pid);

    // The top-level window (child of the application) that holds obj; obj itself when it is one.
    ObjectPtr windowOf(AtspiAccessible* obj);

    // The focus walks answer nothing (a null object) when no element holds the focus, and
    // cannotComplete when an application in the way did not answer in time, so a caller can tell
    // "nothing is focused" from "could not ask".

    // Depth-first search for the focused element below root. Subtrees that are not showing are
    // skipped, except where the toolkit reports no showing state (GTK 4): there visible counts.
    // In a Qt application a focused element that takes no text is searched in turn for a focused
    // field below it, which is the answer when there is one: a Qt widget reports the focus of the
    // widget it hands its focus to (its focus proxy), so the containers around an editor's text
    // view say they are focused as well.
    // `fieldsOnly`: only a focused field is an answer (the search below such a container).
    Result<ObjectPtr> searchFocused(AtspiAccessible* root, int& budget, bool fieldsOnly = false);
    Result<ObjectPtr> searchChildren(AtspiAccessible* root, int& budget, bool fieldsOnly);
    // The focused field below `element`, a Qt element that holds the focus and takes no text
    // (searchFocused's rule for such containers); null for any other element, or while the
    // container holds no focused field.
    Result<ObjectPtr> fieldInside(AtspiAccessible* element);
    // Whether `element` is a focused Qt container that may hand its focus to a field below it.
    bool mayHoldField(AtspiAccessible* element);
    // Whether obj's toolkit is one that reports "showing" on its windows only (GTK 4).
    Result<bool> reportsNoShowingBelowWindows(AtspiAccessible* obj);
    // The root of obj's application (null when it has none), and whether that application's
    // toolkit is named `toolkit` (case aside).
    Result<ObjectPtr> applicationRootOf(AtspiAccessible* obj);
    Result<bool> isToolkit(AtspiAccessible* obj, const char* toolkit);

    // The element an earlier search answered, while it still reports the focus inside scope (the
    // window, or with `window` false the application, scope belongs to): what a walk of scope would
    // find again, for a question or two instead of the walk (hundreds of questions in a GTK 4
    // editor, which announces no focus). Null: walk.
    Result<ObjectPtr> answeredAgain(AtspiAccessible* scope, bool window);

    // The focus kept from focus events when its application confirms it, else the element a search
    // answered while it still holds the focus, else a search of the application's tree.
    Result<ObjectPtr> focusedIn(int pid);

    // The focus kept from focus events when its application confirms it, else a search of the
    // active windows (answeredAgain before each walk): the one activated last first, then every
    // application's.
    Result<ObjectPtr> focusedAnywhere();
    Result<ObjectPtr> searchFocusedAnywhere();

    // --- events, thread only (AtspiAccessibility.cpp) --------------------------------------------

    static std::vector<const char*> eventTypes();

    void listen();

    void onEvent(AtspiEvent* event);
    // Drops the answers (atspi::ReadCache) an event of `type` from `source` makes stale.
    void forgetAnswersAbout(AtspiAccessible* source, const QString& type, int detail1);
    // Counts an event of `type` from `source` among its process's announced changes, unless it
    // only moves a caret, a selection or a box.
    void countAnnouncedChange(AtspiAccessible* source, const QString& type);

    // The focus events' part of onEvent; true when the event is to be announced.
    bool onFocusEvent(AtspiEvent* event);
    // `lost`: the field announced (or showed) its loss; false when only another element claimed
    // the focus.
    void holdBounce(AtspiAccessible* from, bool lost = true);
    // Ends a held bounce; `announce`: a move held stands and is announced.
    void endBounce(bool announce);
    // A read found the tracked field without the focus before its loss was told: held as a loss.
    ObjectPtr holdUnannouncedLoss(AtspiAccessible*& tracked);
    // The element a read found and answered, checked against its loss being held later.
    Result<ObjectPtr> noteAnswer(Result<ObjectPtr> found);
    // The field a read may answer without searching: the tracked one while it has the focus, or
    // while it has just lost it and the loss is not told yet (then held). Null: search.
    Result<ObjectPtr> trackedFocus(int pid);
    void forgetAnswered();
    void forgetFocus();
    // Keeps `container` (a focused element that takes no text) as awaitingField when it is a Qt
    // container that shows no field yet; forgets the one kept before in any case.
    void awaitFieldIn(AtspiAccessible* container);
    // Children were added in `source`'s application: the container awaiting its field, while it
    // still holds the focus, is looked in again, and a field found there is announced.
    void lookForAwaitedField(AtspiAccessible* source);
    bool answersUnfocused(AtspiAccessible* obj);

    void deliver(AtspiAccessible* source, const QStringList& names);

    // An application with accessibility bus name `bus` registered with the bus's registry: its
    // active window's focused element is announced as a focus change once the application shows
    // one, looked for at kJoinedLooks after the registration, unless a focus event of its own
    // named one first.
    void onApplicationJoined(const QString& bus);
    void scheduleJoinedLook(std::size_t index);
    // One look; true when it is over (announced, nothing to announce for good, or the application
    // is gone), false to look again.
    bool lookAtJoined(const QString& bus);
    void stopJoinedLooks();
};

} // namespace qb::platform
