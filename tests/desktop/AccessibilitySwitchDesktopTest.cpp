// Asking an application to build its accessibility tree turns on the session's accessibility switch
// on the private desktop's accessibility bus launcher, and only ever turns it on.
#include "Platform/linux/AccessibilitySwitch.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

using namespace qb::platform;
using qb::test::DesktopSession;

TEST(AccessibilitySwitchDesktop, AWakeRequestTurnsTheSessionsSwitchOn)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    const AccessibilityElement app = ax.applicationElement(s.gtkApp().pid());
    ASSERT_TRUE(a11yswitch::isEnabled(2000).has_value()) << "the launcher does not answer";

    for (const char* attribute : {"AXManualAccessibility", "AXEnhancedUserInterface"})
        EXPECT_TRUE(ax.setAttributeValue(app, QString::fromLatin1(attribute), true)) << attribute;
    EXPECT_EQ(a11yswitch::isEnabled(2000), true);
    const auto read = ax.attributeValue(app, QStringLiteral("AXEnhancedUserInterface"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toBool(), true);

    EXPECT_FALSE(ax.setAttributeValue(app, QStringLiteral("AXEnhancedUserInterface"), false)) << "never turned off";
    EXPECT_EQ(a11yswitch::isEnabled(2000), true);
    // The applications still answer over the bus.
    EXPECT_TRUE(ax.attributeValue(app, QStringLiteral("AXWindows")));
}
