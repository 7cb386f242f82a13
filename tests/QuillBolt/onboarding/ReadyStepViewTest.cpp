// The ready page's controls write where they say: each shortcut recorder into its own pair of
// settings (recorded, cleared, reset), the login switch into the login item at once, and the
// updates switch only into the flow's choice.
#include "OnboardingFixture.h"

#include "QuillBolt/onboarding/ReadyStepView.h"
#include "QuillBolt/settings/KeyRecorder.h"
#include "QuillBolt/settings/SettingsControls.h"

namespace qb::app::testing {
namespace {

using P = SettingsManager::Property;

TEST_F(OnboardingFixture, ReadyPageRecordersAndSwitchesWriteTheirOwnSettings)
{
    bool updates = true;
    ReadyStepView page(settings, &center, {[&updates] { return updates; }, [&updates](bool on) { updates = on; }});
    const struct {
        P keyCode;
        P modifiers;
        qint64 defaultKeyCode;
    } rows[] = {{P::acceptAllKeyCode, P::acceptAllModifiers, keycodes::tab},
                {P::acceptWordKeyCode, P::acceptWordModifiers, keycodes::right},
                {P::dismissKeyCode, P::dismissModifiers, keycodes::escape}};
    ASSERT_EQ(page.recorders().size(), std::size(rows));
    const auto stored = [this](P p) { return defaults.integerValue(SettingsManager::key(p)); };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        KeyRecorderModel& recorder = page.recorders()[i]->model();
        recorder.startRecording();
        recorder.keyDown(keycodes::space, keycodes::control);
        EXPECT_EQ(stored(rows[i].keyCode), keycodes::space);
        EXPECT_EQ(stored(rows[i].modifiers), keycodes::control);
        recorder.press(KeyRecorderModel::TrailingAction::clear);
        EXPECT_EQ(stored(rows[i].keyCode), -1);
        EXPECT_EQ(stored(rows[i].modifiers), 0);
        recorder.press(KeyRecorderModel::TrailingAction::resetToDefault);
        EXPECT_EQ(stored(rows[i].keyCode), rows[i].defaultKeyCode);
        EXPECT_EQ(stored(rows[i].modifiers), 0);
    }

    const bool login = settings.startAtLogin();
    page.loginSwitch()->click();
    EXPECT_EQ(settings.startAtLogin(), !login);
    EXPECT_EQ(loginItems.registerCalls + loginItems.unregisterCalls, 1);

    ASSERT_NE(page.updatesSwitch(), nullptr);
    page.updatesSwitch()->click();
    EXPECT_FALSE(updates);
    EXPECT_FALSE(page.updatesSwitch()->isOn());
    EXPECT_FALSE(settings.hasCompletedOnboarding());

    ReadyStepView withoutUpdater(settings, &center, {});
    EXPECT_EQ(withoutUpdater.updatesSwitch(), nullptr);
}

} // namespace
} // namespace qb::app::testing
