// Test entry for widget tests: widgets run on the offscreen platform so no display is needed.
#include <QApplication>
#include <gtest/gtest.h>

#include "ChildProcessMain.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    if (int code = 0; qb::test::runSelectedChildMain(code))
        return code;
    return RUN_ALL_TESTS();
}
