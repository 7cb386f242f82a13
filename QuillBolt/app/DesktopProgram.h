#pragma once
// The desktop program: the stores, the interface language, the tray icon with its menu and the
// settings window, run on the Qt event loop until the user quits. Without a display it explains
// how to reach the command-line completion instead. One program runs per user and data folder: a
// later launch hands over to it (SingleInstance) and exits.
#include <QString>

#include <functional>
#include <optional>

namespace qb::app {

// Why no window system can be reached, or nothing when one can: an explicit QT_QPA_PLATFORM or a
// Wayland display is trusted; otherwise DISPLAY must name an X server that accepts a connection.
// `env` reads an environment variable (empty when unset).
std::optional<QString> missingDisplayReason(const std::function<QString(const char*)>& env);

// The message printed when there is no display: the reason, then how to start the command-line
// tool.
QString noDisplayMessage(const QString& reason);

// Runs the program; returns its exit code.
int runDesktopProgram(int argc, char** argv);

} // namespace qb::app
