#pragma once
// The demo's real-desktop mode (quillbolt-demo --desktop): the engine end to end on a private X11
// desktop with the Qt field application, told step by step, with a screenshot of the ghost text.
// QB_DEMO_LOG=1 echoes the engine's log, with its geometry diagnostics, to standard error.
#include <QString>

namespace qb::demo {

struct DesktopDemoOptions {
    QString screenshotPath; // empty: a new file under the temporary folder
    bool compositor = false; // start xcompmgr, so the ghost is composited rather than shaped
};

// Runs the whole scene; starts (and at its end stops) the desktop itself. Call before any
// QApplication exists. Exit status 0 when every step worked.
int runDesktopDemo(int argc, char** argv, const DesktopDemoOptions& options);

// Prints the element that has the keyboard focus as AT-SPI2 reports it, in a process of its own
// (libatspi allows one connection per process, and the demo's belongs to the engine):
// "focus PID ROLE TITLE FOCUSED" or "focus none".
int runFocusProbe(int argc, char** argv);

} // namespace qb::demo
