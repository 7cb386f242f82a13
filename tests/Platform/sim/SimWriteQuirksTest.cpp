#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

namespace qb::platform::sim {
namespace {

TEST(SimWriteQuirksTest, LyingAndFailingSettersAndOwnApplication)
{
    base::ManualMainLoop loop;
    SimulatedDesktop desk(loop);
    SimFieldSpec spec;
    spec.text = QStringLiteral("ab");
    spec.quirks.ignoredWrites = {QStringLiteral("AXSelectedText")};
    spec.quirks.failingWrites = {QStringLiteral("AXValue")};
    spec.quirks.failWith = AccessibilityError::cannotComplete;
    SimElement& field = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), spec);
    const auto ref = desk.elementRef(field);

    EXPECT_TRUE(desk.accessibility().setAttributeValue(ref, QStringLiteral("AXSelectedText"), AccessibilityValue(QStringLiteral("x"))));
    const auto failed = desk.accessibility().setAttributeValue(ref, QStringLiteral("AXValue"), AccessibilityValue(QStringLiteral("x")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AccessibilityError::cannotComplete);
    EXPECT_EQ(desk.fieldState(field).text, QStringLiteral("ab"));
    // Writes the quirks do not name still work.
    EXPECT_TRUE(desk.accessibility().setAttributeValue(ref, QStringLiteral("AXSelectedTextRange"), AccessibilityValue(TextRange{1, 0})));
    EXPECT_EQ(desk.fieldState(field).selection, (TextRange{1, 0}));

    SimApplication& own = desk.addOwnApplication(QStringLiteral("QuillBolt"));
    EXPECT_EQ(own.pid(), desk.ownPid());
    desk.activate(own);
    ASSERT_TRUE(desk.workspace().frontmostApplication());
    EXPECT_EQ(desk.workspace().frontmostApplication()->pid, desk.workspace().currentProcessId());
}

} // namespace
} // namespace qb::platform::sim
