#include "Platform/linux/X11EventTaps.h"

#include "Base/log/Logger.h"
#include "Platform/KeySynthesis.h"
#include "Platform/linux/X11KeyMap.h"
#include "Platform/linux/X11KeySynthesis.h"
#include "Platform/linux/X11ConnectionLoss.h"
#include "Platform/linux/X11ErrorTrap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace qb::platform {

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long a grabbed key may wait for a tap on another thread (the main loop's) before it passes.
constexpr auto kDecisionBudget = std::chrono::milliseconds(500);
// An answer slower than this is logged with the timing lines.
constexpr double kSlowAnswerMs = 50.0;

class MainTapRunLoop final : public EventTapRunLoop {
public:
    explicit MainTapRunLoop(base::MainLoop& loop) : m_loop(loop) {}
    void perform(std::function<void()> fn) override { m_loop.post(std::move(fn)); }

private:
    base::MainLoop& m_loop;
};

// The state of one run loop handed out as the taps' thread (see MonitorRunLoop): its blocks wait
// until it starts and are dropped once it stops.
struct TapLoopState {
    std::atomic<bool> started = false;
    std::atomic<bool> stopped = false;
};

struct TapRecord {
    EventTapOptions options;
    EventTaps::TapCallback callback;
    std::atomic<EventTapRunLoop*> runLoop = nullptr;
    // Attached to the monitor's own run loop: told and asked on the monitor thread, in place.
    std::atomic<bool> onMonitor = false;
    std::atomic<bool> enabled = false;
};

// The server's modifier mapping as the key map reads it: the keysyms on each of Mod1..Mod5.
x11keys::ModifierMasks readModifierMasks(Display* d)
{
    std::vector<std::vector<unsigned long>> onMods(5);
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
        for (int mod = 0; mod < 5; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (const KeyCode code = map->modifiermap[(mod + Mod1MapIndex) * map->max_keypermod + k])
                    for (int level = 0; level < 2; ++level)
                        if (const KeySym sym = XkbKeycodeToKeysym(d, code, 0, level))
                            onMods[std::size_t(mod)].push_back(sym);
        XFreeModifiermap(map);
    }
    return x11keys::modifierMasksFor(onMods);
}

} // namespace

struct X11EventTaps::Monitor : std::enable_shared_from_this<Monitor> {
    base::MainLoop& loop;
    std::shared_ptr<X11SyntheticKeyLedger> ledger;
    MainTapRunLoop mainLoop;
    Display* display = nullptr;
    int xiOpcode = 0;
    int xtestKeyboard = -1;
    x11keys::ModifierMasks masks; // the server's; read at open, then by the monitor thread only

    std::mutex mutex; // guards the members up to `blocks`
    std::vector<std::shared_ptr<TapRecord>> taps;
    std::map<int, std::pair<std::uint64_t, std::function<void(const InputEvent&)>>> mouseMonitors;
    int nextMonitor = 0;
    std::vector<KeyChord> wantedKeys;
    bool keysChanged = false;
    std::vector<KeyChord> appliedKeys;
    X11EventTaps::AnswerTimes answers;
    // Blocks performed on the monitor's run loop from other threads, in order.
    std::deque<std::pair<std::shared_ptr<TapLoopState>, std::function<void()>>> blocks;

    // Monitor thread only.
    std::vector<x11keys::KeyGrab> grabbed; // monitor thread only
    std::uint64_t heldFlags = 0;
    std::thread thread;
    std::atomic<bool> stopping = false;
    int wake[2] = {-1, -1};

    Monitor(base::MainLoop& l, std::shared_ptr<X11SyntheticKeyLedger> led) : loop(l), ledger(std::move(led)), mainLoop(l) {}

    void notify()
    {
        if (wake[1] >= 0)
            (void)::write(wake[1], "x", 1);
    }

    std::vector<std::shared_ptr<TapRecord>> snapshot()
    {
        std::lock_guard lock(mutex);
        return taps;
    }

    // Tells one tap of an event it cannot hold back.
    static void tell(TapRecord& tap, const InputEvent& event)
    {
        EventTapRunLoop* runLoop = tap.runLoop.load();
        if (!tap.enabled || !runLoop || !(tap.options.eventMask & eventMaskBit(event.type)))
            return;
        if (tap.onMonitor) {
            tap.callback(event);
            return;
        }
        runLoop->perform([callback = tap.callback, event] { callback(event); });
    }

    // Asks one active tap about a held press and waits up to the budget for its answer; nothing
    // when it did not answer in time.
    std::optional<TapDisposition> ask(TapRecord& tap, const InputEvent& event)
    {
        EventTapRunLoop* runLoop = tap.runLoop.load();
        if (!tap.enabled || !runLoop || !(tap.options.eventMask & eventMaskBit(event.type)))
            return TapDisposition::pass;
        if (tap.onMonitor) {
            // Decided here and now: the keyboard waits for no other thread.
            const double asked = monotonicSeconds();
            const TapDisposition decided = tap.callback(event);
            noteAnswerTime((monotonicSeconds() - asked) * 1000.0, 0, true);
            return decided;
        }
        auto answer = std::make_shared<std::promise<TapDisposition>>();
        auto future = answer->get_future();
        // When the tap's thread began deciding: tells a thread that never got to the question
        // (scheduling, or a block before it) from a decision that ran long.
        auto reached = std::make_shared<std::atomic<double>>(0.0);
        const double asked = monotonicSeconds();
        runLoop->perform([callback = tap.callback, event, answer, reached] {
            reached->store(monotonicSeconds());
            answer->set_value(callback(event));
        });
        const bool answered = future.wait_for(kDecisionBudget) == std::future_status::ready;
        const double waitedMs = (monotonicSeconds() - asked) * 1000.0;
        const double reachedAt = reached->load();
        const double reachMs = reachedAt > 0 ? (reachedAt - asked) * 1000.0 : waitedMs;
        noteAnswerTime(waitedMs, reachMs, answered);
        if (!answered) {
            base::Logger::warn(QStringLiteral("[KEY] No tap answered within %1 ms (keyCode=%2; %3) - the key goes to the application")
                                   .arg(kDecisionBudget.count())
                                   .arg(event.keyCode)
                                   .arg(reachedAt > 0 ? QStringLiteral("its thread began deciding after %1 ms").arg(reachMs, 0, 'f', 1)
                                                      : QStringLiteral("its thread never began deciding")));
            return std::nullopt;
        }
        if (waitedMs > kSlowAnswerMs && base::Logger::timingEnabled.load(std::memory_order_relaxed))
            base::Logger::timing(QStringLiteral("[KEY] Tap answered in %1 ms (keyCode=%2; its thread began deciding after %3 ms)")
                                     .arg(waitedMs, 0, 'f', 1)
                                     .arg(event.keyCode)
                                     .arg(reachMs, 0, 'f', 1));
        return future.get();
    }

    void noteAnswerTime(double waitedMs, double reachMs, bool answered)
    {
        std::lock_guard lock(mutex);
        answers.asked += 1;
        answers.lastMs = waitedMs;
        if (!answered)
            answers.unanswered += 1;
        if (waitedMs > answers.slowestMs) {
            answers.slowestMs = waitedMs;
            answers.slowestReachMs = reachMs;
        }
    }

    void applyGrabs()
    {
        std::vector<KeyChord> keys;
        {
            std::lock_guard lock(mutex);
            if (!keysChanged)
                return;
            keysChanged = false;
            keys = wantedKeys;
        }
        const Window root = DefaultRootWindow(display);
        for (const x11keys::KeyGrab& g : grabbed)
            for (unsigned int v : g.variants)
                XUngrabKey(display, int(g.keycode), v, root);
        grabbed.clear();
        const auto keycodeOf = [this](unsigned long keysym) { return unsigned(XKeysymToKeycode(display, keysym)); };
        for (const KeyChord& k : keys) {
            const auto grab = x11keys::grabForChord(k.keyCode, k.flags, keycodeOf, masks);
            if (!grab)
                continue;
            for (unsigned int v : grab->variants)
                XGrabKey(display, int(grab->keycode), v, root, False, GrabModeAsync, GrabModeSync);
            grabbed.push_back(*grab);
        }
        XSync(display, False);
        if (ledger)
            ledger->setGrabbedChords(keys);
        std::lock_guard lock(mutex);
        appliedKeys = keys;
    }

    bool isGrabbed(KeyCode code, std::uint64_t flags) const
    {
        const unsigned int mods = x11keys::grabModifiers(flags, masks);
        for (const x11keys::KeyGrab& g : grabbed)
            if (g.keycode == code && g.modifiers == mods)
                return true;
        return false;
    }

    void trackModifier(KeySym keysym, bool press)
    {
        std::uint64_t bit = 0;
        switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R: bit = modifier::shift; break;
        case XK_Control_L:
        case XK_Control_R: bit = modifier::control; break;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: bit = modifier::option; break;
        case XK_Super_L:
        case XK_Super_R: bit = modifier::command; break;
        default: return;
        }
        heldFlags = press ? (heldFlags | bit) : (heldFlags & ~bit);
    }

    InputEvent keyEvent(KeyCode code, bool press, std::uint64_t flags)
    {
        const KeySym base = XkbKeycodeToKeysym(display, code, 0, 0);
        const KeySym shown = XkbKeycodeToKeysym(display, code, 0, (flags & modifier::shift) ? 1 : 0);
        InputEvent e;
        e.type = press ? EventType::keyDown : EventType::keyUp;
        e.keyCode = x11keys::keyCodeForKeysym(base).value_or(-1);
        e.flags = flags;
        e.text = x11keys::textForKeysym(shown ? shown : base);
        e.timestamp = monotonicSeconds();
        return e;
    }

    void onRawKey(const XIRawEvent& raw, bool press)
    {
        const KeyCode code = KeyCode(raw.detail);
        const KeySym keysym = XkbKeycodeToKeysym(display, code, 0, 0);
        trackModifier(keysym, press);
        const bool grabbedKey = isGrabbed(code, heldFlags);
        InputEvent e = keyEvent(code, press, heldFlags);
        if (IsModifierKey(keysym)) {
            // A modifier alone types nothing: taps see the flags change, never a key press.
            e.type = EventType::flagsChanged;
            e.text.clear();
        }
        if (raw.sourceid == xtestKeyboard && !grabbedKey && ledger && ledger->claim(code, press))
            e.sourceUserData = synthesizedEventSourceTag;
        // Held presses go to the taps as core events (onGrabbedPress); this one is already on its
        // way to the application.
        e.fate = std::make_shared<KeyPressFate>(KeyPressFate::State::passed);
        for (const auto& tap : snapshot())
            if (!grabbedKey || e.type != EventType::keyDown || tap->options.listenOnly)
                tell(*tap, e);
    }

    void onGrabbedPress(XKeyEvent& key)
    {
        // The press activated the grab: keys the system types meanwhile would come here, so its
        // key synthesis waits until the grab is gone (see X11SyntheticKeyLedger).
        if (ledger)
            ledger->setKeyboardGrabbed(true);
        InputEvent e = keyEvent(KeyCode(key.keycode), true, x11keys::flagsForState(key.state, masks));
        if (ledger && ledger->claim(key.keycode, true))
            e.sourceUserData = synthesizedEventSourceTag;
        e.fate = std::make_shared<KeyPressFate>();
        for (const auto& tap : snapshot()) {
            if (tap->options.listenOnly)
                continue;
            const auto answer = ask(*tap, e);
            if (!answer)
                break;
            if (*answer == TapDisposition::consume && e.fate->take())
                break;
        }
        // The fate decides, whatever the answers: a tap that took the press while the budget ran
        // out keeps it; one that answers after this finds the press passed.
        const bool consumed = !e.fate->pass();
        // A consumed press would keep the keyboard grabbed until its release, and what an accept
        // types would reach this grab instead of the application: let it go now, while still
        // frozen, so the keys queued behind the press (the user's next letter, keys the system was
        // typing) are released to the application, not to this grab as thawing first would. A
        // passed press is replayed, which ends the grab the same way. The key's release then goes
        // to the application.
        if (consumed)
            XUngrabKeyboard(display, CurrentTime);
        else
            XAllowEvents(display, ReplayKeyboard, key.time);
        XSync(display, False);
        if (ledger)
            ledger->setKeyboardGrabbed(false);
    }

    void onRawButton(const XIRawEvent& raw)
    {
        EventType type;
        switch (raw.detail) {
        case 1: type = EventType::leftMouseDown; break;
        case 3: type = EventType::rightMouseDown; break;
        case 2:
        case 8:
        case 9: type = EventType::otherMouseDown; break;
        default: return; // wheel steps
        }
        Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        InputEvent e;
        e.type = type;
        e.flags = heldFlags;
        e.location = QPointF(rx, ry);
        e.timestamp = monotonicSeconds();
        e.fate = std::make_shared<KeyPressFate>(KeyPressFate::State::passed);
        for (const auto& tap : snapshot())
            tell(*tap, e);
        std::weak_ptr<Monitor> weak = shared_from_this();
        loop.post([weak, e] {
            auto self = weak.lock();
            if (!self)
                return;
            std::vector<std::function<void(const InputEvent&)>> handlers;
            {
                std::lock_guard lock(self->mutex);
                for (const auto& [id, m] : self->mouseMonitors)
                    if (m.first & eventMaskBit(e.type))
                        handlers.push_back(m.second);
            }
            for (auto& h : handlers)
                h(e);
        });
    }

    // Runs the blocks performed on the monitor's run loop whose loop has started, in order; drops
    // those of a stopped one. Monitor thread.
    void runBlocks()
    {
        while (true) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex);
                const auto due = std::find_if(blocks.begin(), blocks.end(), [](const auto& b) {
                    return b.first->started.load() || b.first->stopped.load();
                });
                if (due == blocks.end())
                    return;
                if (!due->first->stopped)
                    fn = std::move(due->second);
                blocks.erase(due);
            }
            if (fn)
                fn();
        }
    }

    void perform(const std::shared_ptr<TapLoopState>& loopState, std::function<void()> fn)
    {
        {
            std::lock_guard lock(mutex);
            blocks.emplace_back(loopState, std::move(fn));
        }
        notify();
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "qb.x11keys");
        while (!stopping) {
            applyGrabs();
            runBlocks();
            if (!XPending(display)) {
                // Sleeps until the server sends something or the program asks (new keys, stop): an
                // idle desktop costs this thread nothing.
                pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) <= 0)
                    continue;
                if (fds[1].revents & POLLIN) {
                    char buffer[64];
                    (void)::read(wake[0], buffer, sizeof buffer);
                }
            }
            while (XPending(display) && !stopping) {
                XEvent ev;
                XNextEvent(display, &ev);
                if (ev.type == KeyPress) {
                    onGrabbedPress(ev.xkey);
                    continue;
                }
                if (ev.type == MappingNotify) {
                    // A new keymap or modifier mapping moves keycodes and modifier bits: grab again.
                    XRefreshKeyboardMapping(&ev.xmapping);
                    masks = readModifierMasks(display);
                    std::lock_guard lock(mutex);
                    keysChanged = true;
                    continue;
                }
                XGenericEventCookie* cookie = &ev.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(display, cookie))
                    continue;
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)
                    onRawKey(*raw, cookie->evtype == XI_RawKeyPress);
                else if (cookie->evtype == XI_RawButtonPress)
                    onRawButton(*raw);
                XFreeEventData(display, cookie);
            }
        }
        std::lock_guard lock(mutex);
        wantedKeys.clear();
        keysChanged = true;
    }
};

namespace {

// The taps' thread on this desktop is the key monitor's own: blocks performed on it run on the
// monitor thread between the server's events, and a tap attached to it is told of each event and
// asked about each held press right there, in the order the server sent them. A held press is
// then decided while the keyboard waits frozen, with no second thread to be scheduled first (on a
// loaded machine that wait could outrun the budget and the press went to the application).
class MonitorRunLoop final : public EventTapThread {
public:
    explicit MonitorRunLoop(std::weak_ptr<X11EventTaps::Monitor> monitor) : m_monitor(std::move(monitor)) {}
    ~MonitorRunLoop() override { stop(0); }

    void start() override
    {
        if (m_state->stopped)
            return;
        m_state->started = true;
        if (auto m = m_monitor.lock())
            m->notify();
    }
    bool stop(double) override
    {
        m_state->stopped = true;
        return true;
    }
    bool isRunning() const override { return m_state->started && !m_state->stopped; }
    void perform(std::function<void()> fn) override
    {
        if (m_state->stopped)
            return;
        if (auto m = m_monitor.lock())
            m->perform(m_state, std::move(fn));
    }

private:
    std::weak_ptr<X11EventTaps::Monitor> m_monitor;
    std::shared_ptr<TapLoopState> m_state = std::make_shared<TapLoopState>();
};

class X11Tap final : public EventTap {
public:
    X11Tap(std::weak_ptr<X11EventTaps::Monitor> monitor, std::shared_ptr<TapRecord> record)
        : m_monitor(std::move(monitor)), m_record(std::move(record))
    {
    }
    ~X11Tap() override
    {
        m_record->enabled = false;
        if (auto m = m_monitor.lock()) {
            std::lock_guard lock(m->mutex);
            std::erase(m->taps, m_record);
        }
    }
    void attach(EventTapRunLoop& runLoop) override
    {
        m_record->onMonitor = dynamic_cast<MonitorRunLoop*>(&runLoop) != nullptr;
        m_record->runLoop = &runLoop;
    }
    void detach() override
    {
        m_record->runLoop = nullptr;
        m_record->onMonitor = false;
    }
    void setEnabled(bool enabled) override { m_record->enabled = enabled; }
    bool isEnabled() const override { return m_record->enabled; }

private:
    std::weak_ptr<X11EventTaps::Monitor> m_monitor;
    std::shared_ptr<TapRecord> m_record;
};

} // namespace

std::unique_ptr<X11EventTaps> X11EventTaps::open(base::MainLoop& loop, std::shared_ptr<X11SyntheticKeyLedger> ledger,
                                                 const QString& display)
{
    x11::ignoreErrorsFromNowOn();
    Display* d = XOpenDisplay(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
    if (!d)
        return nullptr;
    x11::reportConnectionLoss(d);
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != Success) {
        XCloseDisplay(d);
        return nullptr;
    }
    auto monitor = std::make_shared<Monitor>(loop, std::move(ledger));
    monitor->display = d;
    monitor->masks = readModifierMasks(d);
    monitor->xiOpcode = opcode;
    int count = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count)) {
        for (int i = 0; i < count; ++i)
            if (devices[i].use == XISlaveKeyboard && QString::fromUtf8(devices[i].name).contains(QLatin1String("XTEST")))
                monitor->xtestKeyboard = devices[i].deviceid;
        XIFreeDeviceInfo(devices);
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XFlush(d);
    if (::pipe(monitor->wake) != 0) {
        XCloseDisplay(d);
        return nullptr;
    }
    monitor->thread = std::thread([m = monitor.get()] { m->run(); });
    return std::unique_ptr<X11EventTaps>(new X11EventTaps(std::move(monitor)));
}

X11EventTaps::X11EventTaps(std::shared_ptr<Monitor> monitor) : m_monitor(std::move(monitor)) {}

X11EventTaps::~X11EventTaps()
{
    m_monitor->stopping = true;
    m_monitor->notify();
    m_monitor->thread.join();
    XCloseDisplay(m_monitor->display);
    for (int fd : m_monitor->wake)
        ::close(fd);
}

std::unique_ptr<EventTap> X11EventTaps::createTap(const EventTapOptions& options, TapCallback callback)
{
    auto record = std::make_shared<TapRecord>();
    record->options = options;
    record->callback = std::move(callback);
    {
        std::lock_guard lock(m_monitor->mutex);
        auto& taps = m_monitor->taps;
        taps.insert(options.headInsert ? taps.begin() : taps.end(), record);
    }
    return std::make_unique<X11Tap>(m_monitor, record);
}

EventTapRunLoop& X11EventTaps::mainRunLoop() { return m_monitor->mainLoop; }

std::unique_ptr<EventTapThread> X11EventTaps::createTapThread(const QString& name)
{
    Q_UNUSED(name); // the monitor thread keeps its own name
    return std::make_unique<MonitorRunLoop>(m_monitor);
}

base::Subscription X11EventTaps::addGlobalMouseDownMonitor(std::uint64_t eventMask, std::function<void(const InputEvent&)> handler)
{
    int id = 0;
    {
        std::lock_guard lock(m_monitor->mutex);
        id = m_monitor->nextMonitor++;
        m_monitor->mouseMonitors[id] = {eventMask, std::move(handler)};
    }
    std::weak_ptr<Monitor> weak = m_monitor;
    return base::Subscription([weak, id] {
        if (auto m = weak.lock()) {
            std::lock_guard lock(m->mutex);
            m->mouseMonitors.erase(id);
        }
    });
}

std::vector<KeyChord> X11EventTaps::grabbedKeys() const
{
    std::lock_guard lock(m_monitor->mutex);
    return m_monitor->appliedKeys;
}

X11EventTaps::AnswerTimes X11EventTaps::answerTimes() const
{
    std::lock_guard lock(m_monitor->mutex);
    return m_monitor->answers;
}

void X11EventTaps::setConsumableKeys(std::vector<KeyChord> keys)
{
    {
        std::lock_guard lock(m_monitor->mutex);
        if (m_monitor->wantedKeys == keys)
            return;
        m_monitor->wantedKeys = std::move(keys);
        m_monitor->keysChanged = true;
    }
    m_monitor->notify();
}

} // namespace qb::platform
