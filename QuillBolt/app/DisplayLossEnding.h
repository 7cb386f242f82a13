#pragma once
// Ends the program in order when its X display goes away (a logout): it stops the model and its
// threads, saves what the stores hold, and ends the process with kDisplayLostExitStatus without
// returning into the toolkit, which has nothing left to show on. Whichever notices first starts
// it: the toolkit's own X connection (its warning just before it would call exit()) or one of the
// program's own Xlib connections. The ending runs on the main thread, once; another thread that
// notices hands it over and waits for the end.
//
// Process-wide: there is one display and one ending. Its state is kept here, and changed only on
// the main thread.
#include <QString>
#include <QStringList>

namespace qb::app {

class DesktopProgram;
class SingleInstance;

class DisplayLossEnding {
public:
    // starting: no program to save yet, a loss ends the process at once; armed: a loss saves the
    // program, then ends; ending: the save runs; takingApart: the program is taken apart after a
    // quit, no event loop runs any more, and a loss ends the process at once.
    enum class State { starting, armed, ending, takingApart };

    // How long the program may take to save and stop once its display is gone, before it ends anyway.
    static constexpr int kDeadlineMs = 15000;

    // On the main thread, once the toolkit is up: from here on every Xlib connection of the
    // process reports its loss, the toolkit's among them and those opened while the program starts.
    static void install();
    // A loss from now on saves `program`, after `instance` stops taking later launches. Both
    // outlive the arming (disarm() before they go).
    static void arm(DesktopProgram& program, SingleInstance& instance);
    // The program is taken apart: a loss from now on ends the process at once.
    static void disarm();
    static State state();
};

// The log line of a program ending without its display, naming what it saved and what it could not.
QString displayLostSavedLine(const QStringList& saved, const QStringList& failed);

} // namespace qb::app
