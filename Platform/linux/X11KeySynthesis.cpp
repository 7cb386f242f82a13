#include "Platform/linux/X11KeySynthesis.h"

#include "Platform/EventTap.h"
#include "Platform/linux/X11KeyMap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <vector>

namespace qb::platform {

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr double kLedgerLifetime = 5.0;

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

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
            return true;
        }
    return false;
}

struct X11KeySynthesis::State {
    Display* display = nullptr;
    std::mutex mutex;
    std::shared_ptr<X11SyntheticKeyLedger> ledger;

    std::optional<int> activePid()
    {
        auto read = [&](Window w, const char* name) -> std::optional<unsigned long> {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            std::optional<unsigned long> out;
            if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1, False, AnyPropertyType, &type, &format,
                                   &count, &after, &data)
                    == Success
                && data && format == 32 && count == 1)
                out = *reinterpret_cast<unsigned long*>(data);
            if (data)
                XFree(data);
            return out;
        };
        const auto active = read(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
        if (!active || !*active)
            return std::nullopt;
        const auto pid = read(Window(*active), "_NET_WM_PID");
        return pid ? std::optional<int>(int(*pid)) : std::nullopt;
    }

    void fake(unsigned int code, bool press)
    {
        ledger->note(code, press);
        XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
    }

    // The keycode and whether Shift is needed for a keysym; 0 when no key has it.
    std::pair<KeyCode, bool> keyFor(KeySym keysym)
    {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        if (!code)
            return {0, false};
        return {code, XKeycodeToKeysymCompat(code, 0) != keysym};
    }

    KeySym XKeycodeToKeysymCompat(KeyCode code, int index)
    {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display, code, 1, &perCode);
        const KeySym s = syms && index < perCode ? syms[index] : NoSymbol;
        if (syms)
            XFree(syms);
        return s;
    }

    // Keycodes with no keysyms, borrowed in turn to type characters the layout lacks. A borrowed
    // code keeps its character until its turn comes again: clients re-read the keymap when told
    // it changed, after the server has moved on, so restoring it at once would lose the key.
    std::vector<KeyCode> spares;
    std::size_t nextSpare = 0;

    KeyCode borrowSpare()
    {
        if (spares.empty()) {
            int low = 0, high = 0;
            XDisplayKeycodes(display, &low, &high);
            int perCode = 0;
            KeySym* syms = XGetKeyboardMapping(display, KeyCode(low), high - low + 1, &perCode);
            for (int c = high; c >= low && syms && spares.size() < 8; --c) {
                bool empty = true;
                for (int i = 0; i < perCode; ++i)
                    empty &= syms[(c - low) * perCode + i] == NoSymbol;
                if (empty)
                    spares.push_back(KeyCode(c));
            }
            if (syms)
                XFree(syms);
        }
        if (spares.empty())
            return 0;
        return spares[nextSpare++ % spares.size()];
    }

    bool typeCodePoint(char32_t cp)
    {
        const KeySym keysym = x11keys::keysymForCodePoint(cp);
        auto [code, shift] = keyFor(keysym);
        if (code) {
            const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
            if (shift)
                fake(shiftCode, true);
            fake(code, true);
            fake(code, false);
            if (shift)
                fake(shiftCode, false);
            return true;
        }
        const KeyCode spare = borrowSpare();
        if (!spare)
            return false;
        KeySym mapping[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, spare, 2, mapping, 1);
        XSync(display, False);
        fake(spare, true);
        fake(spare, false);
        return true;
    }

    // Gives the borrowed keycodes their empty mapping back.
    void restoreSpares()
    {
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (KeyCode c : spares)
            XChangeKeyboardMapping(display, c, 2, none, 1);
        XSync(display, False);
    }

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
};

std::unique_ptr<X11KeySynthesis> X11KeySynthesis::open(std::shared_ptr<X11SyntheticKeyLedger> ledger, const QString& display)
{
    XSetErrorHandler(ignoreXErrors);
    Display* d = XOpenDisplay(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
    if (!d)
        return nullptr;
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
    m_state->restoreSpares();
    XCloseDisplay(m_state->display);
}

bool X11KeySynthesis::postToPid(int pid, const SynthesizedKeyEvent& event)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->activePid() != pid)
        return false;
    bool ok = true;
    if (!event.unicodeString.isEmpty()) {
        if (event.keyDown)
            for (const char32_t cp : event.unicodeString.toUcs4())
                ok &= m_state->typeCodePoint(cp);
    } else {
        const auto keysym = x11keys::keysymForKeyCode(event.keyCode);
        const KeyCode code = keysym ? XKeysymToKeycode(m_state->display, *keysym) : 0;
        if (!code)
            return false;
        const auto modifiers = m_state->modifierCodes(event.flags);
        if (event.keyDown) {
            for (KeyCode m : modifiers)
                m_state->fake(m, true);
            m_state->fake(code, true);
        } else {
            m_state->fake(code, false);
            for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
                m_state->fake(*it, false);
        }
    }
    XSync(m_state->display, False);
    return ok;
}

} // namespace qb::platform
