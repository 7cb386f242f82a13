#pragma once
// How soon after a keystroke a suggestion is requested: the two debounce delays of each
// SuggestionCadence and the rule that picks one for a text change. Pure; any thread.
#include "AutoCompleteCore/configuration/ConfigEnums.h"

#include <QString>

#include <optional>

namespace qb::core {

// Seconds. The mid-word delay is always the shorter one.
struct CadenceDelays {
    double defaultDelay = 0;
    double midWord = 0;
    friend bool operator==(const CadenceDelays&, const CadenceDelays&) = default;
};

// instant 0.04 / 0.03, balanced 0.12 / 0.08, relaxed 0.5 / 0.4.
CadenceDelays delays(SuggestionCadence cadence);

// The floor of the debounce on a latched slow surface in inline style.
inline constexpr double slowSurfaceMinimumDebounce = 0.35;

// Whether the character (grapheme cluster) right before the caret is a letter, a number, "'" or
// U+2019, i.e. the user is inside a word. False without text, with the caret at 0 or beyond the
// text. `cursorPosition` counts characters.
bool caretIsMidWord(const std::optional<QString>& text, std::optional<qint64> cursorPosition);

// The delay a text change arms the completion debounce with. `raiseForSlowSurface` holds on a
// latched slow surface (latch authority not disabled) of an application that is not a
// typed-Unicode insertion application, in inline style; the delay is then at least
// slowSurfaceMinimumDebounce. Re-requests the controller makes on its own pass midWord = false.
double completionDebounceDelay(const CadenceDelays& delays, bool midWord, bool raiseForSlowSurface);

} // namespace qb::core
