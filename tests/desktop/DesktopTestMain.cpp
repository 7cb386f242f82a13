// Test entry for the desktop tests: no application object up front. The private desktop makes a
// GUI application on its own X display when a test first asks for it (the engine's overlay windows
// then are real X11 windows there), and is stopped here before the program ends.
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    qb::test::DesktopSession::stopShared();
    return result;
}
