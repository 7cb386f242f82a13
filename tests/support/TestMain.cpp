// Test entry for non-widget tests: a QCoreApplication exists so Qt-based code (the Qt main loop,
// timers) can run, and GoogleTest drives the cases.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
