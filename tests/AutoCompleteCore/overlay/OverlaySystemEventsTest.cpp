#include "Platform/linux/QtOverlaySystemEvents.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

// Off X11 there is no desktop-wide input to read: every raw-input monitor must come back inactive
// (the coordinator logs that and carries on) and dropping it must be harmless.
TEST(QtOverlaySystemEvents, GlobalMonitorsAreInactiveOffX11)
{
    ASSERT_NE(QGuiApplication::platformName(), QLatin1String("xcb")) << "tests run on the offscreen platform";
    qb::platform::QtOverlaySystemEvents events;
    int calls = 0;
    {
        auto scroll = events.addGlobalScrollMonitor([&](const qb::platform::GlobalScrollEvent&) { ++calls; });
        auto drag = events.addGlobalLeftMouseDragMonitor([&](const qb::platform::GlobalDragEvent&) { ++calls; });
        auto space = events.observeActiveSpaceChange([&] { ++calls; });
        EXPECT_FALSE(scroll.isActive());
        EXPECT_FALSE(drag.isActive());
        EXPECT_FALSE(space.isActive());
    }
    EXPECT_EQ(calls, 0);
}
