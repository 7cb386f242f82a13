#pragma once
// The desktop's own inline predictive text, which could overlap the ghost text. QuillBolt only
// reads that preference and points the user to the place to turn it off; it never changes it.
//
// A Linux desktop keeps no such preference in one place that a program can read (input methods
// keep their own, per engine), so the status reads as unknown here and there is no keyboard-settings
// page to open. Main thread.
#include "QuillBolt/app/AppState.h"

#include <QString>

namespace qb::app {

// The preference as the desktop stores it now; unknown when it is not stored or not a Boolean.
// On Linux always unknown.
InlinePredictionStatus currentInlinePredictionStatus();

// The case name ("enabled", "disabled", "unknown") for the log.
QString inlinePredictionStatusName(InlinePredictionStatus status);

// Reads the preference and, only when it differs from the state's value, stores it and logs
// "[PREDICT] Inline predictive text: <case>". Returns whether it changed.
bool refreshInlinePredictionStatus(AppState& state);

// Opens the desktop's keyboard settings on the screen the user works on; true when a page opened.
// No such page exists on a Linux desktop: nothing opens and the result is false.
bool openKeyboardSettingsOnActiveScreen();

} // namespace qb::app
