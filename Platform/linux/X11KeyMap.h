#pragma once
// Translation between X11 keysyms and modifier state and the virtual key codes and modifier flag
// bits the engine speaks (US layout positions, as the key codes name physical keys).
//
// Modifiers: Shift → shift, Control → control, Alt → option, Super → command (Alt and Super on the
// modifier bits the server's mapping gives them, Mod1 and Mod4 by default). For
// synthesis, command is sent as Control, since Linux applications take their clipboard and
// editing shortcuts with Control.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qb::platform::x11keys {

// The unshifted keysym of a virtual key code; nothing for codes without one.
std::optional<unsigned long> keysymForKeyCode(int keyCode);
// The virtual key code of a keysym (either level of its key); nothing when no key has it.
std::optional<int> keyCodeForKeysym(unsigned long keysym);
// Which X modifier bits carry the engine's modifiers on a server. Shift and Control are fixed;
// Alt (option), Super (command) and Num Lock sit on whichever of Mod1..Mod5 the server's modifier
// mapping puts their keys; the defaults are the common layout (Mod1, Mod4, Mod2).
struct ModifierMasks {
    unsigned int option = 1u << 3;  // Mod1Mask
    unsigned int command = 1u << 6; // Mod4Mask
    unsigned int numLock = 1u << 4; // Mod2Mask
    friend bool operator==(const ModifierMasks&, const ModifierMasks&) = default;
};
// The masks for a modifier mapping given as the keysyms on each of Mod1..Mod5 (index 0 is Mod1);
// a modifier whose keys are on none keeps its default.
ModifierMasks modifierMasksFor(const std::vector<std::vector<unsigned long>>& keysymsOnMod1To5);

// Flag bits for an X modifier state (ShiftMask, ControlMask and the option and command masks).
std::uint64_t flagsForState(unsigned int state, const ModifierMasks& masks = {});
// The X modifiers a chord's flag bits ask for; bits other than the four modifiers (Caps Lock, the
// keypad and function-key marks a stored chord may carry) ask for nothing.
unsigned int grabModifiers(std::uint64_t flags, const ModifierMasks& masks = {});

// The passive grabs that take a chord whatever Caps Lock and Num Lock are: one X keycode with
// its modifiers and each lock variant of them.
struct KeyGrab {
    unsigned int keycode = 0;
    unsigned int modifiers = 0;
    std::vector<unsigned int> variants; // modifiers | each combination of LockMask and Num Lock
    friend bool operator==(const KeyGrab&, const KeyGrab&) = default;
};
// Nothing when the chord's key has no keysym here or the server has no key for it
// (`keycodeForKeysym` answers 0).
std::optional<KeyGrab> grabForChord(int keyCode, std::uint64_t flags,
                                    const std::function<unsigned int(unsigned long keysym)>& keycodeForKeysym,
                                    const ModifierMasks& masks = {});
// The text a keysym types, as the tap's Unicode string: printable Latin-1 and Unicode keysyms,
// and the control characters of Return, Tab, Escape, BackSpace and the arrow keys' private-use
// characters; empty for the rest.
QString textForKeysym(unsigned long keysym);
// The keysym that types one Unicode code point.
unsigned long keysymForCodePoint(char32_t codePoint);

// Typing text whose characters the layout lacks through a few spare keycodes. A client reads a
// key press with the keymap it fetched after the last mapping change it processed, which can be
// later than the press: a spare remapped while a press on it is still queued at a client is read
// with its new character. So spares are remapped a chunk at a time, and once a spare has been
// pressed, no spare is remapped before a barrier (a wait for the client to have read the presses).
struct SpareTypingStep {
    enum class Kind { remap, barrier, press };
    Kind kind = Kind::press;
    // remap: the (spare index, keysym) pairs to set, in one change.
    std::vector<std::pair<int, unsigned long>> remaps;
    // press: the keysym, and the spare it is typed on (-1: a key of the layout).
    unsigned long keysym = 0;
    int spare = -1;
};
// State carried from one piece of text to the next on the same keyboard. Characters go to the
// spares used least recently, so a barrier is only needed once every spare is in use.
struct SpareKeyboard {
    std::vector<unsigned long> spares; // the keysym each spare keycode carries now (0: none)
    // Per spare, sized to `spares` on first use: pressed since the last barrier, and when last
    // pressed (a count of presses).
    std::vector<bool> pressedSinceBarrier;
    std::vector<std::uint64_t> lastPress;
    std::uint64_t presses = 0;
};
// The steps that type `keysyms` (in order); `onLayout` says whether a keysym has a key of the
// layout. Updates `keyboard`. With no spares, characters off the layout are left out.
std::vector<SpareTypingStep> planSpareTyping(const std::vector<unsigned long>& keysyms,
                                             const std::function<bool(unsigned long)>& onLayout, SpareKeyboard& keyboard);

} // namespace qb::platform::x11keys
