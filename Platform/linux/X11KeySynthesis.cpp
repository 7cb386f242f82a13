#include "Platform/linux/X11KeySynthesis.h"

// Before Xlib: its macros (None, KeyPress, ...) clash with Qt's names.
#include <QCoreApplication>
#include <QThread>

#include "Base/log/Logger.h"
#include "Platform/EventTap.h"
#include "Platform/linux/X11KeyMap.h"
#include "Platform/linux/X11ConnectionLoss.h"
#include "Platform/linux/X11ErrorTrap.h"
#include "Platform/linux/X11KeyboardFocus.h"
#include "Platform/linux/X11Properties.h"
#include "Platform/linux/X11ServerGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <poll.h>
#include <thread>
#include <vector>

namespace qb::platform {

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr double kLedgerLifetime = 5.0;

} // namespace

void X11SyntheticKeyLedger::note(unsigned int xKeyCode, bool press)
{
    std::lock_guard lock(m_mutex);
    const double now = monotonicSeconds();
    while (!m_entries.empty() && now - m_entries.front().at > kLedgerLifetime)
        m_entries.pop_front();
    m_entries.push_back({xKeyCode, press, now});
}

bool X11SyntheticKeyLedger::claim(unsigned int xKeyCode, bool press)
{
    std::lock_guard lock(m_mutex);
    const double now = monotonicSeconds();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->keyCode == xKeyCode && it->press == press && now - it->at <= kLedgerLifetime) {
            m_entries.erase(it);
            m_grabReleased.notify_all();
            return true;
        }
    return false;
}

void X11SyntheticKeyLedger::setGrabbedChords(std::vector<KeyChord> chords)
{
    std::lock_guard lock(m_mutex);
    m_grabbedChords = std::move(chords);
}

std::vector<KeyChord> X11SyntheticKeyLedger::grabbedChords()
{
    std::lock_guard lock(m_mutex);
    return m_grabbedChords;
}

bool X11SyntheticKeyLedger::waitUntilPressPassedThroughGrab(unsigned int xKeyCode, double timeoutSeconds)
{
    std::unique_lock lock(m_mutex);
    return m_grabReleased.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        const double now = monotonicSeconds();
        const bool pending = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return e.keyCode == xKeyCode && e.press && now - e.at <= kLedgerLifetime;
        });
        return !pending && m_grabs == 0;
    });
}

void X11SyntheticKeyLedger::setKeyboardGrabbed(bool grabbed)
{
    {
        std::lock_guard lock(m_mutex);
        m_grabs = std::max(0, m_grabs + (grabbed ? 1 : -1));
    }
    if (!grabbed)
        m_grabReleased.notify_all();
}

bool X11SyntheticKeyLedger::keyboardFree()
{
    std::lock_guard lock(m_mutex);
    return m_grabs == 0;
}

bool X11SyntheticKeyLedger::waitUntilKeyboardFree(double timeoutSeconds)
{
    std::unique_lock lock(m_mutex);
    return m_grabReleased.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return m_grabs == 0; });
}

namespace {

// How long typing waits for the taps' grab to go.
constexpr double kGrabWait = 1.0;
// How old the last press on a spare must be before a spare is mapped again, in a window that
// does not answer pings.
constexpr auto kSpareSettle = std::chrono::milliseconds(50);
// How long a window may take to answer a ping before the settle time stands in for it.
constexpr auto kPingWait = std::chrono::milliseconds(5000);
// At most this many spare keycodes are borrowed: the more, the fewer waits.
constexpr std::size_t kMaxSpares = 96;

bool isModifierKeysym(KeySym k)
{
    switch (k) {
    case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R: case XK_Alt_L: case XK_Alt_R:
    case XK_Meta_L: case XK_Meta_R: case XK_Super_L: case XK_Super_R:
        return true;
    default:
        return false;
    }
}

} // namespace

struct X11KeySynthesis::State {
    Display* display = nullptr;
    std::mutex mutex;
    std::shared_ptr<X11SyntheticKeyLedger> ledger;

    // The one rule for the taps' grab. While the taps hold the keyboard to decide on a press, a
    // key pressed would reach their grab, not the application: a press waits for the grab to end,
    // at most kGrabWait, and fails when it does not. The main thread never waits (the taps may be
    // deciding on its loop); there a press is refused at once. A release is never held back or
    // refused: every key this synthesis pressed comes up again, grab or not.
    bool mayPress()
    {
        if (ledger->keyboardFree())
            return true;
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            return false;
        XSync(display, False);
        return ledger->waitUntilKeyboardFree(kGrabWait);
    }

    // The first 32-bit value of a window's property; none when it has none or the window is gone.
    std::optional<unsigned long> readCardinal(Window w, const char* name)
    {
        const std::vector<unsigned long> values = x11::cardinals(display, w, name);
        return values.empty() ? std::nullopt : std::optional<unsigned long>(values.front());
    }

    // The client window the keys go to and the pid that owns it: the one holding the keyboard
    // focus, the window manager's active window when no client holds it.
    std::optional<std::pair<Window, int>> active()
    {
        const auto named = readCardinal(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
        Window window = x11::keyboardClient(display, named ? Window(*named) : None);
        if (window == None && named)
            window = Window(*named);
        if (window == None)
            return std::nullopt;
        const auto pid = readCardinal(window, "_NET_WM_PID");
        if (!pid)
            return std::nullopt;
        return std::make_pair(window, int(*pid));
    }

    void fake(unsigned int code, bool press)
    {
        ledger->note(code, press);
        XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
    }

    KeySym keysymAt(KeyCode code, int index)
    {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display, code, 1, &perCode);
        const KeySym s = syms && index < perCode ? syms[index] : NoSymbol;
        if (syms)
            XFree(syms);
        return s;
    }

    // The layout's key for a keysym on its first or (with Shift) second level; 0 when none.
    // Keysyms the layout has only on other levels (AltGr, another group) count as missing.
    std::pair<KeyCode, bool> keyFor(KeySym keysym)
    {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        if (!code || isSpare(code))
            return {0, false};
        if (keysymAt(code, 0) == keysym)
            return {code, false};
        if (keysymAt(code, 1) == keysym)
            return {code, true};
        return {0, false};
    }

    // Keycodes with no keysyms at all, borrowed to type characters the layout lacks, and what
    // each carries now. Found once; given back their empty mapping when the synthesis closes.
    std::vector<KeyCode> spareCodes;
    x11keys::SpareKeyboard spareState;
    bool sparesFound = false;

    bool isSpare(KeyCode code) const { return std::find(spareCodes.begin(), spareCodes.end(), code) != spareCodes.end(); }

    void findSpares()
    {
        if (sparesFound)
            return;
        sparesFound = true;
        int low = 0, high = 0;
        XDisplayKeycodes(display, &low, &high);
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display, KeyCode(low), high - low + 1, &perCode);
        for (int c = high; c >= low && syms && spareCodes.size() < kMaxSpares; --c) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty &= syms[(c - low) * perCode + i] == NoSymbol;
            if (empty)
                spareCodes.push_back(KeyCode(c));
        }
        if (syms)
            XFree(syms);
        // Ascending, so neighbouring spares change in one request.
        std::sort(spareCodes.begin(), spareCodes.end());
        spareState.spares.assign(spareCodes.size(), 0);
    }

    // Sets the spares' keysyms, one request per run of neighbouring keycodes.
    void remap(const std::vector<std::pair<int, unsigned long>>& changes)
    {
        std::vector<std::pair<KeyCode, KeySym>> codes;
        for (const auto& [spare, keysym] : changes)
            codes.emplace_back(spareCodes[std::size_t(spare)], KeySym(keysym));
        std::sort(codes.begin(), codes.end());
        for (std::size_t i = 0; i < codes.size();) {
            std::size_t j = i + 1;
            while (j < codes.size() && codes[j].first == codes[j - 1].first + 1)
                ++j;
            std::vector<KeySym> map;
            for (std::size_t k = i; k < j; ++k)
                map.insert(map.end(), {codes[k].second, codes[k].second});
            XChangeKeyboardMapping(display, codes[i].first, 2, map.data(), int(j - i));
            i = j;
        }
        XSync(display, False);
    }

    // A client reads a press on a spare with the keymap it holds when it gets to the press, and it
    // fetches a changed keymap only when it gets to the change's notification (or to its next key).
    // X offers no way to see how far another client has read, but the window manager's ping is an
    // event too: a client answers it when it gets to it, after everything queued before it. So
    // before a spare pressed since the last barrier is mapped again, the window typed into is
    // pinged and the answer awaited. A window that does not answer pings gets a settle time
    // instead (kSpareSettle after the last press), ample for a client that is not stalled; one
    // that is can still read a later character, and the inserter's read-back then reports the
    // insertion as failed, never as done.
    std::chrono::steady_clock::time_point lastSparePress{};
    Window typingInto = None;
    long pingToken = 0;

    Atom atom(const char* name) { return XInternAtom(display, name, False); }

    bool answersPings(Window w)
    {
        Atom* protocols = nullptr;
        int count = 0;
        bool answers = false;
        if (XGetWMProtocols(display, w, &protocols, &count)) {
            const Atom ping = atom("_NET_WM_PING");
            answers = std::find(protocols, protocols + count, ping) != protocols + count;
            XFree(protocols);
        }
        return answers;
    }

    // Discards the events this connection queued (only the ping's answer is of interest here).
    void dropEvents()
    {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
        }
    }

    // Pings `w` and waits for its answer; false when none came in time.
    bool pingRoundTrip(Window w)
    {
        const Window root = DefaultRootWindow(display);
        const Atom protocols = atom("WM_PROTOCOLS");
        const Atom ping = atom("_NET_WM_PING");
        // The answer is sent to the root window, for its structure or substructure listeners
        // (toolkits differ).
        XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(ping);
        event.xclient.data.l[1] = ++pingToken;
        event.xclient.data.l[2] = long(w);
        XSendEvent(display, w, False, NoEventMask, &event);
        XFlush(display);
        bool answered = false;
        const auto deadline = std::chrono::steady_clock::now() + kPingWait;
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            if (!XPending(display)) {
                pollfd fd{ConnectionNumber(display), POLLIN, 0};
                ::poll(&fd, 1, 10);
                continue;
            }
            XEvent reply;
            XNextEvent(display, &reply);
            if (reply.type == MappingNotify)
                XRefreshKeyboardMapping(&reply.xmapping);
            answered = reply.type == ClientMessage && reply.xclient.message_type == protocols
                       && reply.xclient.format == 32 && Atom(reply.xclient.data.l[0]) == ping
                       && reply.xclient.data.l[1] == pingToken && Window(reply.xclient.data.l[2]) == w;
        }
        XSelectInput(display, root, NoEventMask);
        XSync(display, False);
        dropEvents();
        return answered;
    }

    void barrier()
    {
        XSync(display, False);
        if (typingInto != None && answersPings(typingInto) && pingRoundTrip(typingInto))
            return;
        std::this_thread::sleep_until(lastSparePress + kSpareSettle);
    }

    void typeOnKey(KeyCode code, bool shift)
    {
        const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
        // No other program's key between Shift and its release: it would be typed shifted.
        std::optional<x11::ServerGrab> grab;
        if (shift) {
            grab.emplace(display);
            fake(shiftCode, true);
        }
        fake(code, true);
        fake(code, false);
        if (shift)
            fake(shiftCode, false);
    }

    bool typeText(const QString& text)
    {
        findSpares();
        std::vector<unsigned long> keysyms;
        for (const char32_t cp : text.toUcs4())
            keysyms.push_back(x11keys::keysymForCodePoint(cp));
        std::map<unsigned long, std::pair<KeyCode, bool>> keys;
        const auto onLayout = [&](unsigned long k) {
            auto it = keys.find(k);
            if (it == keys.end())
                it = keys.emplace(k, keyFor(KeySym(k))).first;
            return it->second.first != 0;
        };
        bool ok = std::all_of(keysyms.begin(), keysyms.end(), onLayout) || !spareCodes.empty();
        for (const auto& step : x11keys::planSpareTyping(keysyms, onLayout, spareState)) {
            switch (step.kind) {
            case x11keys::SpareTypingStep::Kind::barrier:
                barrier();
                break;
            case x11keys::SpareTypingStep::Kind::remap:
                remap(step.remaps);
                break;
            case x11keys::SpareTypingStep::Kind::press:
                // A grab that began since the last key: what is typed now would reach it.
                if (!mayPress())
                    return false;
                if (step.spare >= 0) {
                    typeOnKey(spareCodes[std::size_t(step.spare)], false);
                    lastSparePress = std::chrono::steady_clock::now();
                } else
                    typeOnKey(keys[step.keysym].first, keys[step.keysym].second);
                break;
            }
        }
        return ok;
    }

    // Modifier keys this synthesis holds down through explicit modifier key events.
    std::vector<KeyCode> heldModifiers;
    // Modifiers pressed around one key because its event's flags asked for them.
    std::map<KeyCode, std::vector<KeyCode>> pressedFor;

    std::vector<KeyCode> modifierCodes(std::uint64_t flags)
    {
        std::vector<KeyCode> codes;
        if (flags & modifier::shift)
            codes.push_back(XKeysymToKeycode(display, XK_Shift_L));
        if (flags & (modifier::control | modifier::command))
            codes.push_back(XKeysymToKeycode(display, XK_Control_L));
        if (flags & modifier::option)
            codes.push_back(XKeysymToKeycode(display, XK_Alt_L));
        std::erase(codes, KeyCode(0));
        return codes;
    }

    // A key down or up. A modifier key is pressed or released as itself; any other key gets the
    // modifiers its flags name that are not held already, pressed before it and released after.
    bool postKey(const SynthesizedKeyEvent& event)
    {
        const auto keysym = x11keys::keysymForKeyCode(event.keyCode);
        // Command is sent as Control (see X11KeyMap.h).
        const KeySym sym = keysym && (*keysym == XK_Super_L || *keysym == XK_Super_R) ? XK_Control_L : KeySym(keysym.value_or(0));
        const KeyCode code = sym ? XKeysymToKeycode(display, sym) : 0;
        if (!code)
            return false;
        if (isModifierKeysym(sym)) {
            fake(code, event.keyDown);
            if (event.keyDown) {
                if (!std::count(heldModifiers.begin(), heldModifiers.end(), code))
                    heldModifiers.push_back(code);
            } else {
                std::erase(heldModifiers, code);
            }
            return true;
        }
        if (event.keyDown) {
            std::vector<KeyCode> added;
            for (KeyCode m : modifierCodes(event.flags))
                if (!std::count(heldModifiers.begin(), heldModifiers.end(), m)) {
                    fake(m, true);
                    added.push_back(m);
                }
            fake(code, true);
            pressedFor[code] = std::move(added);
        } else {
            fake(code, false);
            auto it = pressedFor.find(code);
            if (it != pressedFor.end()) {
                for (auto m = it->second.rbegin(); m != it->second.rend(); ++m)
                    fake(*m, false);
                pressedFor.erase(it);
            }
        }
        return true;
    }

    static bool isDown(const char keymap[32], KeyCode code) { return keymap[code / 8] & (1 << (code % 8)); }

    KeyCode xKeyCode(int keyCode)
    {
        const auto keysym = x11keys::keysymForKeyCode(keyCode);
        return keysym ? XKeysymToKeycode(display, KeySym(*keysym)) : 0;
    }

    // A key the taps grab is down that this synthesis did not press: the user's press of it has
    // reached the taps' grab (the keyboard frozen while they decide) or is held. A key posted now
    // would land in that grab, behind the user's press, or inside it.
    bool grabbedKeyDown(const char keymap[32])
    {
        for (const KeyChord& c : ledger->grabbedChords())
            if (const KeyCode code = xKeyCode(c.keyCode); code && isDown(keymap, code) && !pressedFor.count(code))
                return true;
        return false;
    }

    bool userGrabbedKeyDown()
    {
        char keymap[32] = {};
        XQueryKeymap(display, keymap);
        return grabbedKeyDown(keymap);
    }

    // A key with the modifiers of `flags` that are not held already, pressed and released as one
    // piece: the server serves no other client from the check of the active window to the last
    // release, so no key of another program lands while a modifier of the chord is down, and the
    // focus cannot move in between. Nothing is posted while a key the taps grab is down (the user's
    // accept key on its way through their grab): the chord is refused whole, and the keyboard reads
    // busy until the taps are done with it. The keyboard's state is read back before and after:
    // true only when every key the chord pressed is up again (one still down is released at once).
    // A chord the taps grab themselves (a press handed back to the application while a suggestion
    // shows) goes through their grab, which holds its release until they pass it on: it is read
    // back once they have.
    bool chord(int pid, int keyCode, std::uint64_t flags)
    {
        const KeyCode code = xKeyCode(keyCode);
        if (!code)
            return false;
        const std::vector<KeyChord> grabbed = ledger->grabbedChords();
        const bool throughGrab = std::count(grabbed.begin(), grabbed.end(), KeyChord{keyCode, flags & modifier::mask}) > 0;
        std::vector<KeyCode> pressed;
        for (KeyCode m : modifierCodes(flags))
            if (!std::count(heldModifiers.begin(), heldModifiers.end(), m))
                pressed.push_back(m);
        pressed.push_back(code);
        char before[32] = {}, after[32] = {};
        bool posted = false, busy = false;
        {
            x11::ServerGrab grab(display);
            const auto target = active();
            posted = target && target->second == pid;
            if (posted) {
                XQueryKeymap(display, before);
                busy = grabbedKeyDown(before);
                posted = !busy;
            }
            if (posted) {
                for (KeyCode c : pressed)
                    fake(c, true);
                for (auto c = pressed.rbegin(); c != pressed.rend(); ++c)
                    fake(*c, false);
                XQueryKeymap(display, after);
            }
        }
        XSync(display, False);
        if (busy)
            base::Logger::info(QStringLiteral("[KEY] Chord (keyCode=%1) not posted - a key the taps grab is down (the user's press is being decided); nothing was sent")
                                   .arg(keyCode));
        if (!posted)
            return false;
        const auto stillDown = [&] {
            return std::any_of(pressed.begin(), pressed.end(), [&](KeyCode c) { return isDown(after, c) && !isDown(before, c); });
        };
        if (throughGrab && stillDown()) {
            if (!ledger->waitUntilPressPassedThroughGrab(code, kGrabWait))
                base::Logger::warn(QStringLiteral("[KEY] Chord (keyCode=%1) went to the taps' grab, which did not pass it on within %2 s")
                                       .arg(keyCode)
                                       .arg(kGrabWait));
            XQueryKeymap(display, after);
        }
        bool allUp = true;
        for (KeyCode c : pressed)
            if (isDown(after, c) && !isDown(before, c)) {
                fake(c, false);
                allUp = false;
            }
        if (!allUp)
            XSync(display, False);
        return allUp;
    }

    // Lets up every key this synthesis still holds down.
    void releaseHeld()
    {
        for (auto& [code, modifiers] : pressedFor) {
            fake(code, false);
            for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
                fake(*m, false);
        }
        pressedFor.clear();
        for (auto m = heldModifiers.rbegin(); m != heldModifiers.rend(); ++m)
            fake(*m, false);
        heldModifiers.clear();
        XSync(display, False);
    }

    // Gives the borrowed keycodes their empty mapping back.
    void restoreSpares()
    {
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (KeyCode c : spareCodes)
            XChangeKeyboardMapping(display, c, 2, none, 1);
        XSync(display, False);
    }
};

std::unique_ptr<X11KeySynthesis> X11KeySynthesis::open(std::shared_ptr<X11SyntheticKeyLedger> ledger, const QString& display)
{
    x11::ignoreErrorsFromNowOn();
    Display* d = XOpenDisplay(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
    if (!d)
        return nullptr;
    x11::reportConnectionLoss(d);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->display = d;
    state->ledger = ledger ? std::move(ledger) : std::make_shared<X11SyntheticKeyLedger>();
    return std::unique_ptr<X11KeySynthesis>(new X11KeySynthesis(std::move(state)));
}

X11KeySynthesis::X11KeySynthesis(std::unique_ptr<State> state) : m_state(std::move(state)) {}

X11KeySynthesis::~X11KeySynthesis()
{
    m_state->releaseHeld();
    m_state->restoreSpares();
    XCloseDisplay(m_state->display);
}

bool X11KeySynthesis::postToPid(int pid, const SynthesizedKeyEvent& event)
{
    std::lock_guard lock(m_state->mutex);
    if (!event.keyDown && event.unicodeString.isEmpty()) {
        // Whatever holds the keyboard or the focus now, a key that went down comes up (X drops
        // the release of a key that is not down).
        m_state->postKey(event);
        XSync(m_state->display, False);
        return true;
    }
    if (!m_state->mayPress())
        return false;
    const auto target = m_state->active();
    if (!target || target->second != pid)
        return false;
    bool ok = true;
    if (!event.unicodeString.isEmpty()) {
        m_state->typingInto = target->first;
        if (event.keyDown)
            ok = m_state->typeText(event.unicodeString);
    } else {
        ok = m_state->postKey(event);
    }
    XSync(m_state->display, False);
    return ok;
}

bool X11KeySynthesis::postChord(int pid, int keyCode, std::uint64_t flags)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->mayPress() && m_state->chord(pid, keyCode, flags);
}

bool X11KeySynthesis::keyboardFree() const
{
    if (!m_state->ledger->keyboardFree())
        return false;
    // While a typing run holds the connection the ledger alone answers: this never waits.
    std::unique_lock lock(m_state->mutex, std::try_to_lock);
    return !lock.owns_lock() || !m_state->userGrabbedKeyDown();
}

} // namespace qb::platform
