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
// $XDG_CACHE_HOME/QuillBolt, default ~/.cache/QuillBolt. Holds what can be rebuilt when lost
// (the memory of model files that loaded before).
QString cacheRoot();

} // namespace qb::base::io
