// The simulated keyboard and pointer: taps, tap run loops, mouse monitors, synthesised events,
// and what a key press does to the focused field.
#include "Platform/sim/SimDesktopImpl.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace qb::platform::sim {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// US layout: the character each key types without and with Shift.
struct KeyRow {
    int keyCode;
    char plain;
    char shifted;
};
constexpr KeyRow keyTable[] = {
    {0, 'a', 'A'},  {1, 's', 'S'},  {2, 'd', 'D'},  {3, 'f', 'F'},  {4, 'h', 'H'},  {5, 'g', 'G'},
    {6, 'z', 'Z'},  {7, 'x', 'X'},  {8, 'c', 'C'},  {9, 'v', 'V'},  {11, 'b', 'B'}, {12, 'q', 'Q'},
    {13, 'w', 'W'}, {14, 'e', 'E'}, {15, 'r', 'R'}, {16, 'y', 'Y'}, {17, 't', 'T'}, {18, '1', '!'},
    {19, '2', '@'}, {20, '3', '#'}, {21, '4', '$'}, {22, '6', '^'}, {23, '5', '%'}, {24, '=', '+'},
    {25, '9', '('}, {26, '7', '&'}, {27, '-', '_'}, {28, '8', '*'}, {29, '0', ')'}, {30, ']', '}'},
    {31, 'o', 'O'}, {32, 'u', 'U'}, {33, '[', '{'}, {34, 'i', 'I'}, {35, 'p', 'P'}, {37, 'l', 'L'},
    {38, 'j', 'J'}, {39, '\'', '"'}, {40, 'k', 'K'}, {41, ';', ':'}, {42, '\\', '|'}, {43, ',', '<'},
    {44, '/', '?'}, {45, 'n', 'N'}, {46, 'm', 'M'}, {47, '.', '>'}, {49, ' ', ' '}, {50, '`', '~'},
};

bool isPrintable(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0xF700 && u <= 0xF8FF))
            return false;
    }
    return true;
}

class SimMainRunLoop final : public EventTapRunLoop {
public:
    explicit SimMainRunLoop(base::ManualMainLoop& loop) : m_loop(loop) {}
    void perform(std::function<void()> fn) override { m_loop.post(std::move(fn)); }

private:
    base::ManualMainLoop& m_loop;
};

} // namespace

// A tap thread whose run loop answers at once: blocks scheduled while it runs execute
// immediately on the caller's thread, blocks scheduled before start() wait for it, blocks
// scheduled after stop() are dropped (as on a run loop that no longer runs). start() and stop()
// are main-thread only.
class SimTapThread final : public EventTapThread {
public:
    explicit SimTapThread(SimulatedDesktop::Impl& d) : m_d(d.shared_from_this()) {}
    ~SimTapThread() override
    {
        if (auto d = m_d.lock()) {
            Lock lock(d->mutex);
            std::erase(d->tapThreads, this);
        }
    }

    void start() override
    {
        if (m_running || m_stopped)
            return;
        m_running = true;
        auto pending = std::exchange(m_pending, {});
        for (auto& fn : pending)
            fn();
    }

    bool stop(double) override
    {
        if (!m_running)
            return true;
        m_running = false;
        m_stopped = true;
        auto d = m_d.lock();
        return !(d && d->tapThreadStopTimesOut);
    }

    bool isRunning() const override { return m_running; }

    void perform(std::function<void()> fn) override
    {
        if (m_running)
            fn();
        else if (!m_stopped)
            m_pending.push_back(std::move(fn));
    }

private:
    std::weak_ptr<SimulatedDesktop::Impl> m_d;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_stopped = false;
    std::vector<std::function<void()>> m_pending;
};

namespace {

class SimTap final : public EventTap {
public:
    SimTap(SimulatedDesktop::Impl& d, std::shared_ptr<SimTapState> state) : m_d(d.shared_from_this()), m_state(std::move(state)) {}
    ~SimTap() override
    {
        if (auto d = m_d.lock()) {
            Lock lock(d->mutex);
            std::erase(d->taps, m_state);
        }
    }
    void attach(EventTapRunLoop& runLoop) override { with([&] { m_state->runLoop = &runLoop; }); }
    void detach() override { with([&] { m_state->runLoop = nullptr; }); }
    void setEnabled(bool enabled) override { with([&] { m_state->enabled = enabled && !m_state->refusesEnable; }); }
    bool isEnabled() const override
    {
        bool enabled = false;
        with([&] { enabled = m_state->enabled; });
        return enabled;
    }
    const std::shared_ptr<SimTapState>& state() const { return m_state; }

private:
    template <class F>
    void with(F f) const
    {
        if (auto d = m_d.lock()) {
            Lock lock(d->mutex);
            f();
        } else {
            f();
        }
    }
    std::weak_ptr<SimulatedDesktop::Impl> m_d;
    std::shared_ptr<SimTapState> m_state;
};

class SimEventTaps final : public EventTaps {
public:
    explicit SimEventTaps(SimulatedDesktop::Impl& d) : d(d), m_main(d.loop) {}

    std::unique_ptr<EventTap> createTap(const EventTapOptions& options, TapCallback callback) override
    {
        Lock lock(d.mutex);
        if (!d.trusted)
            return nullptr;
        auto state = std::make_shared<SimTapState>();
        state->options = options;
        state->callback = std::move(callback);
        if (options.headInsert)
            d.taps.insert(d.taps.begin(), state);
        else
            d.taps.push_back(state);
        return std::make_unique<SimTap>(d, state);
    }

    EventTapRunLoop& mainRunLoop() override { return m_main; }

    std::unique_ptr<EventTapThread> createTapThread(const QString&) override
    {
        auto t = std::make_unique<SimTapThread>(d);
        Lock lock(d.mutex);
        d.tapThreads.push_back(t.get());
        return t;
    }

    void setConsumableKeys(std::vector<KeyChord> keys) override
    {
        Lock lock(d.mutex);
        d.consumableKeys = std::move(keys);
    }

    base::Subscription addGlobalMouseDownMonitor(std::uint64_t eventMask,
                                                 std::function<void(const InputEvent&)> handler) override
    {
        Lock lock(d.mutex);
        const int id = d.nextHandlerId++;
        d.mouseMonitors[id] = {eventMask, std::move(handler)};
        std::weak_ptr<SimulatedDesktop::Impl> weak = d.shared_from_this();
        return base::Subscription([weak, id] {
            if (auto s = weak.lock()) {
                Lock lock(s->mutex);
                s->mouseMonitors.erase(id);
            }
        });
    }

    SimulatedDesktop::Impl& d;
    SimMainRunLoop m_main;
};

class SimKeySynthesis final : public KeySynthesis {
public:
    explicit SimKeySynthesis(SimulatedDesktop::Impl& d) : d(d) {}

    bool keyboardFree() const override
    {
        Lock lock(d.mutex);
        return !d.keyboardGrabbed;
    }

    bool postToPid(int pid, const SynthesizedKeyEvent& e) override
    {
        {
            Lock lock(d.mutex);
            // As on a real desktop, a release is never refused for the grab's sake.
            if (!d.runningApp(pid) || (d.keyboardGrabbed && (e.keyDown || !e.unicodeString.isEmpty())))
                return false;
        }
        if (!e.unicodeString.isEmpty())
            return !e.keyDown || d.typeThroughKeymap(pid, e);
        InputEvent event;
        event.type = e.keyDown ? EventType::keyDown : EventType::keyUp;
        event.keyCode = e.keyCode;
        event.flags = e.flags;
        event.text = e.unicodeString.isEmpty() ? simKeyText(e.keyCode, e.flags) : e.unicodeString;
        event.sourceUserData = e.sourceUserData;
        std::weak_ptr<SimulatedDesktop::Impl> weak = d.shared_from_this();
        d.loop.post([weak, event, pid]() mutable {
            if (auto s = weak.lock()) {
                event.timestamp = s->loop.now();
                s->deliverKey(event, pid);
            }
        });
        return true;
    }

private:
    SimulatedDesktop::Impl& d;
};

} // namespace

QString simKeyText(int keyCode, std::uint64_t flags)
{
    switch (keyCode) {
    case keycode::returnKey: return QStringLiteral("\r");
    case keycode::tab: return QStringLiteral("\t");
    case keycode::escape: return QStringLiteral("\x1b");
    case keycode::deleteBackward: return QStringLiteral("\x7f");
    case keycode::leftArrow: return QString(QChar(0xF702));
    case keycode::rightArrow: return QString(QChar(0xF703));
    case keycode::downArrow: return QString(QChar(0xF701));
    case keycode::upArrow: return QString(QChar(0xF700));
    default: break;
    }
    for (const KeyRow& row : keyTable)
        if (row.keyCode == keyCode)
            return QString(QLatin1Char((flags & modifier::shift) ? row.shifted : row.plain));
    return {};
}

std::pair<int, std::uint64_t> simKeyForCharacter(const QString& character)
{
    if (character == QLatin1String("\n") || character == QLatin1String("\r") || character == QLatin1String("\r\n"))
        return {keycode::returnKey, 0};
    if (character == QLatin1String("\t"))
        return {keycode::tab, 0};
    if (character.size() == 1 && character[0].unicode() < 0x80) {
        const char c = char(character[0].unicode());
        for (const KeyRow& row : keyTable) {
            if (row.plain == c)
                return {row.keyCode, 0};
            if (row.shifted == c)
                return {row.keyCode, modifier::shift};
        }
    }
    return {keycode::a, 0}; // typed through the input method: the text carries the character
}

// --- Impl: input ---------------------------------------------------------------------------------

bool SimulatedDesktop::Impl::tapSees(const SimTapState& tap) const
{
    if (!tap.enabled || !tap.runLoop)
        return false;
    for (const SimTapThread* t : tapThreads)
        if (static_cast<const EventTapRunLoop*>(t) == tap.runLoop)
            return t->isRunning();
    return true; // the main run loop
}

bool SimulatedDesktop::Impl::isConsumable(const InputEvent& event) const
{
    if (event.type != EventType::keyDown)
        return false;
    const KeyChord chord{event.keyCode, event.flags & modifier::mask};
    return std::find(consumableKeys.begin(), consumableKeys.end(), chord) != consumableKeys.end();
}

bool SimulatedDesktop::Impl::passTaps(const InputEvent& event)
{
    std::vector<std::shared_ptr<SimTapState>> order;
    InputEvent offered = event;
    {
        Lock lock(mutex);
        order = taps;
        offered.fate = std::make_shared<KeyPressFate>(isConsumable(event) ? KeyPressFate::State::open
                                                                          : KeyPressFate::State::passed);
    }
    for (const auto& tap : order) {
        EventTaps::TapCallback callback;
        bool listenOnly = false;
        {
            Lock lock(mutex);
            if (std::find(taps.begin(), taps.end(), tap) == taps.end() || !tapSees(*tap)
                || !(tap->options.eventMask & eventMaskBit(offered.type)))
                continue;
            callback = tap->callback;
            listenOnly = tap->options.listenOnly;
        }
        if (callback(offered) == TapDisposition::consume && !listenOnly && offered.fate->take())
            return false;
    }
    return offered.fate->pass();
}

namespace {

bool isModifierKeyCode(int keyCode)
{
    return keyCode >= 54 && keyCode <= 63; // the Command, Shift, Option and Control keys, Caps Lock, Fn
}

} // namespace

void SimulatedDesktop::Impl::deliverKey(const InputEvent& pressed, int targetPid)
{
    InputEvent event = pressed;
    if (isModifierKeyCode(event.keyCode) && event.type != EventType::flagsChanged) {
        // A modifier alone types nothing: it changes the flags.
        event.type = EventType::flagsChanged;
        event.text.clear();
    }
    if (!passTaps(event))
        return;
    Lock lock(mutex);
    SimApplication* target = runningApp(targetPid ? targetPid : frontmostPid);
    if (!target)
        return;
    delivered.push_back(event);
    if (event.type == EventType::keyDown)
        applyKey(*target, event);
}

void SimulatedDesktop::Impl::pasteInto(SimElement& field)
{
    for (const auto& item : pasteboardItems)
        if (auto s = item.string()) {
            replaceSelection(field, *s);
            return;
        }
}

void SimulatedDesktop::Impl::applyKey(SimApplication& app, const InputEvent& event)
{
    SimElement* field = app.focused;
    if (!field || !field->isTextField)
        return;
    const std::uint64_t mods = event.flags & modifier::mask;
    // Insertion: only the application's own paste chord pastes; any other chord on V does nothing.
    if ((mods & (modifier::control | modifier::command)) && event.keyCode == keycode::v) {
        if (mods != app.pasteChordFlags)
            return;
        if (app.pasteLatency <= 0)
            return pasteInto(*field);
        // The application gets to the chord later and pastes what the clipboard holds then, into
        // the field that has the focus then.
        std::weak_ptr<Impl> weak = shared_from_this();
        loop.postAfter(app.pasteLatency, [weak, pid = app.pid(), field] {
            auto s = weak.lock();
            if (!s)
                return;
            Lock lock(s->mutex);
            if (SimApplication* a = s->runningApp(pid); a && a->focused == field)
                s->pasteInto(*field);
        });
        return;
    }
    if (mods & (modifier::command | modifier::control))
        return;
    const QString& text = field->state.text;
    const TextRange sel = field->state.selection;
    auto boundary = [&](qint64 from, bool forward) {
        QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
        f.setPosition(int(from));
        const qsizetype p = forward ? f.toNextBoundary() : f.toPreviousBoundary();
        return p < 0 ? from : qint64(p);
    };
    switch (event.keyCode) {
    case keycode::deleteBackward:
        if (sel.length == 0 && sel.location > 0)
            field->state.selection = TextRange{boundary(sel.location, false), sel.location - boundary(sel.location, false)};
        if (field->state.selection.length > 0)
            replaceSelection(*field, QString());
        return;
    case keycode::leftArrow:
        select(*field, TextRange{sel.length ? sel.location : boundary(sel.location, false), 0});
        return;
    case keycode::rightArrow:
        select(*field, TextRange{sel.length ? sel.end() : boundary(sel.location, true), 0});
        return;
    case keycode::returnKey:
        if (field->multiLine)
            replaceSelection(*field, QStringLiteral("\n"));
        return;
    case keycode::tab:
        if (field->multiLine)
            replaceSelection(*field, QStringLiteral("\t"));
        return;
    default:
        if (isPrintable(event.text)) {
            replaceSelection(*field, event.text);
            if (field->quirks.focusEchoOnKey)
                notify(*field, QString::fromLatin1(ax::focusedUIElementChanged));
        }
        return;
    }
}

void SimulatedDesktop::Impl::deliverMouse(const InputEvent& event)
{
    if (!passTaps(event))
        return;
    std::weak_ptr<Impl> weak = shared_from_this();
    Lock lock(mutex);
    for (const auto& [id, monitor] : mouseMonitors) {
        if (!(monitor.first & eventMaskBit(event.type)))
            continue;
        const int monitorId = id;
        loop.post([weak, monitorId, event] {
            auto s = weak.lock();
            if (!s)
                return;
            std::function<void(const InputEvent&)> handler;
            {
                Lock lock(s->mutex);
                auto it = s->mouseMonitors.find(monitorId);
                if (it == s->mouseMonitors.end())
                    return;
                handler = it->second.second;
            }
            handler(event);
        });
    }
    SimApplication* front = runningApp(frontmostPid);
    if (!front)
        return;
    std::function<SimElement*(SimElement&)> hit = [&](SimElement& e) -> SimElement* {
        for (auto& c : e.children)
            if (SimElement* h = hit(*c))
                return h;
        return e.isTextField && e.frame && e.frame->contains(event.location) ? &e : nullptr;
    };
    for (SimWindow* w : zOrder) {
        if (w->pid != front->pid() || !w->frame.contains(event.location))
            continue;
        if (SimElement* field = hit(*w->element))
            focus(*field);
        return;
    }
}

// --- SimulatedDesktop: input ---------------------------------------------------------------------

void SimulatedDesktop::typeText(const QString& text, double interval)
{
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = f.toNextBoundary(); end != -1; end = f.toNextBoundary()) {
        const QString character = text.mid(start, end - start);
        start = end;
        const auto [keyCode, flags] = simKeyForCharacter(character);
        const bool special = keyCode == keycode::returnKey || keyCode == keycode::tab;
        pressKey(keyCode, flags, special ? std::nullopt : std::optional<QString>(character));
        if (interval > 0)
            m_loop.advance(interval);
    }
}

void SimulatedDesktop::pressKey(int keyCode, std::uint64_t flags, std::optional<QString> text)
{
    InputEvent event;
    event.keyCode = keyCode;
    event.flags = flags;
    event.text = text.value_or(simKeyText(keyCode, flags));
    event.timestamp = m_loop.now();
    event.type = EventType::keyDown;
    d->deliverKey(event, 0);
    event.type = EventType::keyUp;
    d->deliverKey(event, 0);
}

void SimulatedDesktop::click(QPointF point)
{
    InputEvent event;
    event.type = EventType::leftMouseDown;
    event.location = point;
    event.timestamp = m_loop.now();
    d->deliverMouse(event);
}

void SimulatedDesktop::disableTap(EventTap& tap, EventType reason)
{
    auto* simTap = dynamic_cast<SimTap*>(&tap);
    if (!simTap)
        return;
    EventTaps::TapCallback callback;
    {
        Lock lock(d->mutex);
        simTap->state()->enabled = false;
        callback = simTap->state()->callback;
    }
    InputEvent event;
    event.type = reason;
    event.timestamp = m_loop.now();
    callback(event);
}

void SimulatedDesktop::setTapRefusesEnable(EventTap& tap, bool refuses)
{
    if (auto* simTap = dynamic_cast<SimTap*>(&tap)) {
        Lock lock(d->mutex);
        simTap->state()->refusesEnable = refuses;
    }
}

void SimulatedDesktop::setTapThreadStopTimesOut(bool timesOut)
{
    Lock lock(d->mutex);
    d->tapThreadStopTimesOut = timesOut;
}

// --- insertion: typing through the keymap ------------------------------------------------------

void SimulatedDesktop::Impl::setSpareKeycodeCount(int count)
{
    Lock lock(mutex);
    typingKeyboard = {};
    typingKeyboard.spares.assign(std::size_t(std::max(count, 0)), 0);
    spareServer = typingKeyboard.spares;
}

bool SimulatedDesktop::Impl::typeThroughKeymap(int pid, const SynthesizedKeyEvent& e)
{
    std::vector<unsigned long> keysyms;
    for (const char32_t cp : e.unicodeString.toUcs4())
        keysyms.push_back(x11keys::keysymForCodePoint(cp));
    const auto onLayout = [](unsigned long k) { return k >= 0x20 && k <= 0x7e; };
    std::vector<x11keys::SpareTypingStep> steps;
    {
        Lock lock(mutex);
        steps = x11keys::planSpareTyping(keysyms, onLayout, typingKeyboard);
    }
    bool ok = true;
    std::weak_ptr<Impl> weak = shared_from_this();
    for (const auto& step : steps) {
        switch (step.kind) {
        case x11keys::SpareTypingStep::Kind::barrier:
            // Every press posted so far has been read.
            if (loop.isMainThread()) {
                loop.runUntilIdle();
            } else {
                std::unique_lock lock(mutex);
                ok &= typedPressDelivered.wait_for(lock, std::chrono::seconds(5),
                                                   [&] { return typedPressesDelivered >= typedPressesPosted; });
            }
            break;
        case x11keys::SpareTypingStep::Kind::remap: {
            Lock lock(mutex);
            for (const auto& [spare, keysym] : step.remaps)
                spareServer[std::size_t(spare)] = keysym;
            break;
        }
        case x11keys::SpareTypingStep::Kind::press: {
            {
                Lock lock(mutex);
                ++typedPressesPosted;
            }
            loop.post([weak, keysym = step.keysym, spare = step.spare, pid, tag = e.sourceUserData] {
                auto s = weak.lock();
                if (!s)
                    return;
                QString text;
                {
                    Lock lock(s->mutex);
                    text = x11keys::textForKeysym(spare < 0 ? keysym : s->spareServer[std::size_t(spare)]);
                }
                InputEvent event;
                event.keyCode = simKeyForCharacter(text).first;
                event.flags = simKeyForCharacter(text).second;
                event.text = text;
                event.sourceUserData = tag;
                event.timestamp = s->loop.now();
                event.type = EventType::keyDown;
                s->deliverKey(event, pid);
                event.type = EventType::keyUp;
                s->deliverKey(event, pid);
                {
                    Lock lock(s->mutex);
                    ++s->typedPressesDelivered;
                }
                s->typedPressDelivered.notify_all();
            });
            break;
        }
        }
    }
    return ok && std::all_of(keysyms.begin(), keysyms.end(), [&](unsigned long k) {
        return onLayout(k) || !typingKeyboard.spares.empty();
    });
}

void SimulatedDesktop::setSpareKeycodeCount(int count) { d->setSpareKeycodeCount(count); }

std::unique_ptr<EventTaps> makeSimEventTaps(SimulatedDesktop::Impl& d) { return std::make_unique<SimEventTaps>(d); }
std::unique_ptr<KeySynthesis> makeSimKeySynthesis(SimulatedDesktop::Impl& d) { return std::make_unique<SimKeySynthesis>(d); }

} // namespace qb::platform::sim
