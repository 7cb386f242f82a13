#pragma once
// Translation between X11 keysyms and modifier state and the virtual key codes and modifier flag
// bits the engine speaks (US layout positions, as the key codes name physical keys).
//
// Modifiers: Shift → shift, Control → control, Alt (Mod1) → option, Super (Mod4) → command. For
// synthesis, command is sent as Control, since Linux applications take their clipboard and
// editing shortcuts with Control.
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::platform::x11keys {

// The unshifted keysym of a virtual key code; nothing for codes without one.
std::optional<unsigned long> keysymForKeyCode(int keyCode);
// The virtual key code of a keysym (either level of its key); nothing when no key has it.
std::optional<int> keyCodeForKeysym(unsigned long keysym);
// Flag bits for an X modifier state (ShiftMask, ControlMask, Mod1Mask, Mod4Mask).
std::uint64_t flagsForState(unsigned int state);
// The text a keysym types, as the tap's Unicode string: printable Latin-1 and Unicode keysyms,
// and the control characters of Return, Tab, Escape, BackSpace and the arrow keys' private-use
// characters; empty for the rest.
QString textForKeysym(unsigned long keysym);
// The keysym that types one Unicode code point.
unsigned long keysymForCodePoint(char32_t codePoint);

} // namespace qb::platform::x11keys
