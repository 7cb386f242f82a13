// The QuillBolt desktop program: a tray icon with its menu and the settings window. The
// command-line completion is its own program, quillbolt-complete (tools/completion).
#include "QuillBolt/app/DesktopProgram.h"

int main(int argc, char** argv)
{
    return qb::app::runDesktopProgram(argc, argv);
}
