// Test entry for non-widget tests: a QCoreApplication exists so Qt-based code (the Qt main loop,
// timers) can run, and GoogleTest drives the cases.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "ChildProcessMain.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    if (int code = 0; qb::test::runSelectedChildMain(code))
        return code;
    return RUN_ALL_TESTS();
}
