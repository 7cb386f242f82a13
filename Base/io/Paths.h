#pragma once
// Where QuillBolt keeps its files on Linux. Stores take their root folder as a constructor
// argument; only the application's start-up asks these functions.
#include <QString>

namespace qb::base::io {

// $XDG_DATA_HOME/QuillBolt, default ~/.local/share/QuillBolt. Holds "Learning", "WritingStyles",
// "Insights", "ContextProfiles" and "Models".
QString dataRoot();
// $XDG_CONFIG_HOME/QuillBolt, default ~/.config/QuillBolt. Holds the user-defaults file.
QString configRoot();

} // namespace qb::base::io
