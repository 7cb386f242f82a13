#include "Platform/linux/X11KeyMap.h"

#include "Platform/EventTap.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>

namespace qb::platform::x11keys {

namespace {

struct Row {
    int keyCode;
    unsigned long plain;
    unsigned long shifted;
};

// US layout; printable keys by the characters on their two levels.
constexpr Row kRows[] = {
    {0, 'a', 'A'},  {1, 's', 'S'},  {2, 'd', 'D'},  {3, 'f', 'F'},  {4, 'h', 'H'},  {5, 'g', 'G'},  {6, 'z', 'Z'},
    {7, 'x', 'X'},  {8, 'c', 'C'},  {9, 'v', 'V'},  {11, 'b', 'B'}, {12, 'q', 'Q'}, {13, 'w', 'W'}, {14, 'e', 'E'},
    {15, 'r', 'R'}, {16, 'y', 'Y'}, {17, 't', 'T'}, {18, '1', '!'}, {19, '2', '@'}, {20, '3', '#'}, {21, '4', '$'},
    {22, '6', '^'}, {23, '5', '%'}, {24, '=', '+'}, {25, '9', '('}, {26, '7', '&'}, {27, '-', '_'}, {28, '8', '*'},
    {29, '0', ')'}, {30, ']', '}'}, {31, 'o', 'O'}, {32, 'u', 'U'}, {33, '[', '{'}, {34, 'i', 'I'}, {35, 'p', 'P'},
    {37, 'l', 'L'}, {38, 'j', 'J'}, {39, '\'', '"'}, {40, 'k', 'K'}, {41, ';', ':'}, {42, '\\', '|'},
    {43, ',', '<'}, {44, '/', '?'}, {45, 'n', 'N'}, {46, 'm', 'M'}, {47, '.', '>'}, {50, '`', '~'},
    {keycode::returnKey, XK_Return, XK_Return},   {keycode::tab, XK_Tab, XK_ISO_Left_Tab},
    {keycode::space, XK_space, XK_space},         {keycode::deleteBackward, XK_BackSpace, XK_BackSpace},
    {keycode::escape, XK_Escape, XK_Escape},      {keycode::leftArrow, XK_Left, XK_Left},
    {keycode::rightArrow, XK_Right, XK_Right},    {keycode::downArrow, XK_Down, XK_Down},
    {keycode::upArrow, XK_Up, XK_Up},             {76, XK_KP_Enter, XK_KP_Enter},
    {117, XK_Delete, XK_Delete},                  {115, XK_Home, XK_Home},
    {119, XK_End, XK_End},                        {116, XK_Prior, XK_Prior},
    {114, XK_Insert, XK_Insert},
    {121, XK_Next, XK_Next},                      {keycode::shift, XK_Shift_L, XK_Shift_L},
    {60, XK_Shift_R, XK_Shift_R},                 {59, XK_Control_L, XK_Control_L},
    {62, XK_Control_R, XK_Control_R},             {keycode::option, XK_Alt_L, XK_Alt_L},
    {61, XK_Alt_R, XK_Alt_R},                     {keycode::command, XK_Super_L, XK_Super_L},
    {54, XK_Super_R, XK_Super_R},                 {122, XK_F1, XK_F1},
    {120, XK_F2, XK_F2},                          {99, XK_F3, XK_F3},
    {118, XK_F4, XK_F4},
};

} // namespace

std::optional<unsigned long> keysymForKeyCode(int keyCode)
{
    for (const Row& r : kRows)
        if (r.keyCode == keyCode)
            return r.plain;
    return std::nullopt;
}

std::optional<int> keyCodeForKeysym(unsigned long keysym)
{
    for (const Row& r : kRows)
        if (r.plain == keysym || r.shifted == keysym)
            return r.keyCode;
    return std::nullopt;
}

ModifierMasks modifierMasksFor(const std::vector<std::vector<unsigned long>>& keysymsOnMod1To5)
{
    ModifierMasks masks;
    bool option = false, command = false, numLock = false;
    for (std::size_t i = 0; i < keysymsOnMod1To5.size() && i < 5; ++i) {
        const unsigned int bit = Mod1Mask << i;
        for (unsigned long keysym : keysymsOnMod1To5[i]) {
            // The first modifier holding a key wins, as X clients read the mapping.
            if (!option && (keysym == XK_Alt_L || keysym == XK_Alt_R)) {
                masks.option = bit;
                option = true;
            } else if (!command && (keysym == XK_Super_L || keysym == XK_Super_R)) {
                masks.command = bit;
                command = true;
            } else if (!numLock && keysym == XK_Num_Lock) {
                masks.numLock = bit;
                numLock = true;
            }
        }
    }
    return masks;
}

std::uint64_t flagsForState(unsigned int state, const ModifierMasks& masks)
{
    std::uint64_t flags = 0;
    if (state & ShiftMask)
        flags |= modifier::shift;
    if (state & ControlMask)
        flags |= modifier::control;
    if (state & masks.option)
        flags |= modifier::option;
    if (state & masks.command)
        flags |= modifier::command;
    return flags;
}

unsigned int grabModifiers(std::uint64_t flags, const ModifierMasks& masks)
{
    unsigned int m = 0;
    if (flags & modifier::shift)
        m |= ShiftMask;
    if (flags & modifier::control)
        m |= ControlMask;
    if (flags & modifier::option)
        m |= masks.option;
    if (flags & modifier::command)
        m |= masks.command;
    return m;
}

std::optional<KeyGrab> grabForChord(int keyCode, std::uint64_t flags,
                                    const std::function<unsigned int(unsigned long keysym)>& keycodeForKeysym,
                                    const ModifierMasks& masks)
{
    const auto keysym = keysymForKeyCode(keyCode);
    const unsigned int code = keysym ? keycodeForKeysym(*keysym) : 0;
    if (!code)
        return std::nullopt;
    KeyGrab grab;
    grab.keycode = code;
    grab.modifiers = grabModifiers(flags, masks);
    for (unsigned int lock : {0u, unsigned(LockMask), masks.numLock, unsigned(LockMask) | masks.numLock})
        grab.variants.push_back(grab.modifiers | lock);
    return grab;
}

QString textForKeysym(unsigned long keysym)
{
    switch (keysym) {
    case XK_Return:
    case XK_KP_Enter: return QStringLiteral("\r");
    case XK_Tab:
    case XK_ISO_Left_Tab: return QStringLiteral("\t");
    case XK_Escape: return QStringLiteral("\x1b");
    case XK_BackSpace: return QStringLiteral("\x7f");
    case XK_Left: return QString(QChar(0xF702));
    case XK_Right: return QString(QChar(0xF703));
    case XK_Down: return QString(QChar(0xF701));
    case XK_Up: return QString(QChar(0xF700));
    default: break;
    }
    char32_t cp = 0;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        cp = char32_t(keysym);
    else if ((keysym & 0xff000000) == 0x01000000)
        cp = char32_t(keysym & 0x00ffffff);
    return cp ? QString::fromUcs4(&cp, 1) : QString();
}

unsigned long keysymForCodePoint(char32_t codePoint)
{
    if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff))
        return codePoint;
    if (codePoint == '\n' || codePoint == '\r')
        return XK_Return;
    if (codePoint == '\t')
        return XK_Tab;
    return 0x01000000 | codePoint;
}

std::vector<SpareTypingStep> planSpareTyping(const std::vector<unsigned long>& keysyms,
                                             const std::function<bool(unsigned long)>& onLayout, SpareKeyboard& keyboard)
{
    std::vector<SpareTypingStep> steps;
    const std::size_t spareCount = keyboard.spares.size();
    keyboard.pressedSinceBarrier.resize(spareCount, false);
    keyboard.lastPress.resize(spareCount, 0);
    auto spareHolding = [&](unsigned long keysym) {
        for (std::size_t i = 0; i < spareCount; ++i)
            if (keyboard.spares[i] == keysym)
                return int(i);
        return -1;
    };
    std::size_t i = 0;
    while (i < keysyms.size()) {
        // The longest run from i whose characters off the layout fit on the spares at once.
        std::vector<unsigned long> needed;
        std::size_t j = i;
        for (; j < keysyms.size(); ++j) {
            const unsigned long k = keysyms[j];
            if (onLayout(k) || std::find(needed.begin(), needed.end(), k) != needed.end())
                continue;
            if (needed.size() == spareCount)
                break;
            needed.push_back(k);
        }
        // Spares already carrying a needed character keep it; the least recently pressed of the
        // others take the rest.
        std::vector<bool> keep(spareCount, false);
        std::vector<unsigned long> missing;
        for (unsigned long k : needed) {
            const int at = spareHolding(k);
            if (at >= 0)
                keep[std::size_t(at)] = true;
            else
                missing.push_back(k);
        }
        if (!missing.empty()) {
            std::vector<std::size_t> free;
            for (std::size_t s = 0; s < spareCount; ++s)
                if (!keep[s])
                    free.push_back(s);
            std::stable_sort(free.begin(), free.end(),
                             [&](std::size_t a, std::size_t b) { return keyboard.lastPress[a] < keyboard.lastPress[b]; });
            SpareTypingStep remap;
            remap.kind = SpareTypingStep::Kind::remap;
            bool needsBarrier = false;
            for (std::size_t m = 0; m < missing.size(); ++m) {
                const std::size_t s = free[m];
                needsBarrier |= keyboard.pressedSinceBarrier[s];
                keyboard.spares[s] = missing[m];
                remap.remaps.emplace_back(int(s), missing[m]);
            }
            if (needsBarrier) {
                steps.push_back({SpareTypingStep::Kind::barrier, {}, 0, -1});
                keyboard.pressedSinceBarrier.assign(spareCount, false);
            }
            steps.push_back(std::move(remap));
        }
        for (std::size_t k = i; k < j; ++k) {
            if (onLayout(keysyms[k])) {
                steps.push_back({SpareTypingStep::Kind::press, {}, keysyms[k], -1});
                continue;
            }
            const int at = spareHolding(keysyms[k]);
            if (at < 0)
                continue; // no spares at all
            steps.push_back({SpareTypingStep::Kind::press, {}, keysyms[k], at});
            keyboard.pressedSinceBarrier[std::size_t(at)] = true;
            keyboard.lastPress[std::size_t(at)] = ++keyboard.presses;
        }
        i = std::max(j, i + 1);
    }
    return steps;
}

} // namespace qb::platform::x11keys
