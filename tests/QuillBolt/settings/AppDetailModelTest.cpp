// The per-application pane's rules over a real writing-configuration store: on/off by kind, the
// status texts, inherit-or-override switches, instructions, overlay mode, keys, the editor
// allowances and the removal texts.
#include "SettingsTabsFixture.h"

namespace qb::app::testing {
namespace {

using core::AcceptKeyOverride;
using core::OverlayMode;
using Dot = AppDetailModel::DotColor;
using Field = WritingConfigStore::ToggleField;
using KeyState = KeyRecorderModel::PerAppState;

const QString kTerminal = QStringLiteral("net.kovidgoyal.kitty");
const QString kEditor = QStringLiteral("dev.zed.Zed");
const QString kBrowser = QStringLiteral("org.mozilla.firefox");
const QString kPasswords = QStringLiteral("com.1password.1password");
const QString kUnknown = QStringLiteral("org.example.Notes");
const QString kPlainTextEditor = QStringLiteral("org.gnome.gedit");

class AppDetailModelTest : public SettingsTabsFixture {
protected:
    AppDetailModel model(const QString& id, const QString& name = QStringLiteral("Notes"))
    {
        return AppDetailModel({*store, settings, appState, id, name});
    }
};

TEST_F(AppDetailModelTest, OnOffHelpAndStatusByKind)
{
    struct Case {
        QString id;
        bool onWithoutOverride;
        const char* help;
        const char* statusWhenOff; // after switching off
    };
    const Case cases[] = {
        {kUnknown, true, "Turn QuillBolt on or off in this app.", "QuillBolt is disabled in this app."},
        {kBrowser, true, "Turn QuillBolt on or off in this app.", "QuillBolt is disabled in this app."},
        {kPlainTextEditor, true, "Turn QuillBolt on or off in this app.", "QuillBolt is disabled in this app."},
        {kEditor, true, "Turn QuillBolt on or off in this app.", "QuillBolt is disabled in this app."},
        {kTerminal, false, "Show suggestions in this terminal.", "QuillBolt is automatically disabled in this app."},
        {kPasswords, false, "QuillBolt stays off in password managers.", "QuillBolt is automatically disabled in this app."},
    };
    for (const Case& c : cases) {
        AppDetailModel m = model(c.id);
        EXPECT_EQ(m.suggestionsOn(), c.onWithoutOverride) << c.id.toStdString();
        EXPECT_EQ(m.onOffHelpText(), c.help) << c.id.toStdString();
        EXPECT_EQ(m.statusText().has_value(), !c.onWithoutOverride) << c.id.toStdString();
        m.setSuggestionsOn(true);
        EXPECT_TRUE(m.suggestionsOn()) << c.id.toStdString();
        EXPECT_FALSE(m.statusText()) << c.id.toStdString();
        m.setSuggestionsOn(false);
        EXPECT_FALSE(m.suggestionsOn()) << c.id.toStdString();
        EXPECT_EQ(m.statusText(), c.statusWhenOff) << c.id.toStdString();
        EXPECT_EQ(m.showsCodeEditorSection(), c.id == kEditor) << c.id.toStdString();
    }
    // Switching a terminal on gives it the Alt accept keys.
    EXPECT_FALSE(hasOverride(kTerminal));
    model(kTerminal).setSuggestionsOn(true);
    EXPECT_EQ(overrideOf(kTerminal).acceptKeys, WritingConfigStore::terminalAcceptKeys);
}

TEST_F(AppDetailModelTest, StatusDotFollowsPauseAndMasterSwitch)
{
    AppDetailModel m = model(kUnknown);
    EXPECT_EQ(m.statusDotColor(), Dot::green);
    loop.manualClock().setWallSeconds(1000);
    appState.setPausedUntil(1500);
    EXPECT_EQ(m.statusDotColor(), Dot::orange);
    loop.manualClock().setWallSeconds(2000); // the pause's end has passed
    EXPECT_EQ(m.statusDotColor(), Dot::green);
    settings.setIsEnabled(false);
    EXPECT_EQ(m.statusDotColor(), Dot::orange);
    m.setSuggestionsOn(false);
    EXPECT_EQ(m.statusDotColor(), Dot::dimmed);
}

TEST_F(AppDetailModelTest, OverrideTogglesStoreInheritWhenEqualToTheGlobalValue)
{
    struct Case { Field field; bool global; bool switchTo; std::optional<bool> stored; };
    const Case cases[] = {
        {Field::disableWindowContext, true, false, true}, {Field::disableWindowContext, true, true, std::nullopt},
        {Field::disableClipboardContext, false, true, false}, {Field::disableClipboardContext, false, false, std::nullopt},
        {Field::disableLearning, true, false, true}, {Field::disableLearning, false, true, false},
    };
    for (const Case& c : cases) {
        settings.setWindowContextEnabled(c.global);
        settings.setClipboardContextEnabled(c.global);
        settings.setLearningEnabled(c.global);
        AppDetailModel m = model(kUnknown);
        EXPECT_EQ(m.overrideToggle(c.field), (AppDetailModel::ToggleState{c.global, true}));
        m.setOverrideToggle(c.field, c.switchTo);
        const auto state = m.overrideToggle(c.field);
        EXPECT_EQ(state.isOn, c.switchTo);
        EXPECT_EQ(state.followsDefault, !c.stored.has_value());
        // Inherit leaves nothing customised: the override is dropped.
        EXPECT_EQ(hasOverride(kUnknown), c.stored.has_value());
        if (c.stored) {
            const core::AppOverride ov = overrideOf(kUnknown);
            const auto& value = c.field == Field::disableWindowContext      ? ov.disableWindowContext
                                : c.field == Field::disableClipboardContext ? ov.disableClipboardContext
                                                                            : ov.disableLearning;
            EXPECT_EQ(value, core::OverrideValue<bool>::value(*c.stored));
            EXPECT_EQ(ov.displayName, "Notes");
            m.setOverrideToggle(c.field, c.global); // back to the global value: inherit, dropped
            EXPECT_FALSE(hasOverride(kUnknown));
        }
    }
    // A held value keeps the badge hidden when the global setting later agrees with it.
    settings.setWindowContextEnabled(true);
    model(kUnknown).setOverrideToggle(Field::disableWindowContext, false);
    settings.setWindowContextEnabled(false);
    EXPECT_EQ(model(kUnknown).overrideToggle(Field::disableWindowContext), (AppDetailModel::ToggleState{false, false}));
}

TEST_F(AppDetailModelTest, InstructionsAreStoredAsTypedAndAnEmptiedOverrideIsDropped)
{
    AppDetailModel m = model(kUnknown);
    m.setCustomInstructions("B");
    EXPECT_EQ(overrideOf(kUnknown).customInstructions, "B");
    EXPECT_EQ(overrideOf(kUnknown).displayName, "Notes");
    m.setCustomInstructions("");
    EXPECT_FALSE(hasOverride(kUnknown));
    m.setCustomInstructions(" "); // blank customises nothing: dropped at once, the editor reads ""
    EXPECT_FALSE(hasOverride(kUnknown));
    EXPECT_EQ(m.customInstructions(), "");

    m.chooseOverlayMode(OverlayMode::bubble);
    m.setCustomInstructions("  Be brief.\n");
    EXPECT_EQ(m.customInstructions(), "  Be brief.\n");
    m.setCustomInstructions("");
    EXPECT_TRUE(hasOverride(kUnknown)); // something else is customised: kept with empty text
    EXPECT_EQ(overrideOf(kUnknown).customInstructions, "");
}

TEST_F(AppDetailModelTest, OverlayModeFollowsOrHoldsItsOwn)
{
    AppDetailModel m = model(kUnknown);
    EXPECT_EQ(m.overlaySelection(), std::nullopt);
    EXPECT_EQ(m.overlayDefaultEntryText(), "Default (Auto)");
    settings.setOverlayMode("bubble");
    EXPECT_EQ(m.overlayDefaultEntryText(), "Default (Bubble)");
    settings.setOverlayMode("");
    EXPECT_EQ(m.overlayDefaultEntryText(), "Default (Auto)");

    const int before = deliveredPosts();
    m.chooseOverlayMode(OverlayMode::auto_); // equal to the global mode, still stored
    EXPECT_EQ(m.overlaySelection(), OverlayMode::auto_);
    EXPECT_EQ(deliveredPosts(), before + 1);
    m.chooseOverlayMode(OverlayMode::inline_);
    EXPECT_EQ(overrideOf(kUnknown).overlayModeOverride, core::OverrideValue<OverlayMode>::value(OverlayMode::inline_));
    m.chooseOverlayMode(std::nullopt);
    EXPECT_FALSE(hasOverride(kUnknown));
    EXPECT_EQ(AppDetailModel::overlayModeDisplayName(OverlayMode::bubble), "Bubble");
}

TEST_F(AppDetailModelTest, KeyRowsDefaultsStatesAndWrites)
{
    const auto& rows = AppDetailModel::keyRows();
    const AcceptKeyOverride altReturn{36, 0x80000}, altRight{124, 0x80000}, tab{48, 0}, right{124, 0}, esc{53, 0};
    struct Case { QString id; AcceptKeyOverride shown[3]; bool hint; };
    const Case cases[] = {
        {kUnknown, {tab, right, esc}, false}, {kBrowser, {tab, right, esc}, false}, {kPasswords, {tab, right, esc}, false},
        {kTerminal, {altReturn, altRight, esc}, true}, {kEditor, {altReturn, altRight, esc}, false},
    };
    for (const Case& c : cases) {
        AppDetailModel m = model(c.id);
        EXPECT_EQ(m.showsTerminalHint(), c.hint) << c.id.toStdString();
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(m.shownKey(rows[r]), c.shown[r]) << c.id.toStdString() << " row " << r;
            EXPECT_EQ(m.keyState(rows[r]), KeyState::usingDefault) << c.id.toStdString() << " row " << r;
        }
    }

    // A terminal storing its fixed pair still follows the default; Tab is its own key; -1 is off.
    AppDetailModel t = model(kTerminal, "kitty");
    t.commitKey(rows[0], 36, 0x80000);
    EXPECT_EQ(t.keyState(rows[0]), KeyState::usingDefault);
    t.commitKey(rows[0], 48, 0);
    EXPECT_EQ(t.keyState(rows[0]), KeyState::custom);
    t.turnOffKey(rows[2]);
    EXPECT_EQ(t.keyState(rows[2]), KeyState::off);
    EXPECT_EQ(t.shownKey(rows[2]).keyCode, -1);
    t.useDefaultKey(rows[0]); // writes the fixed pair explicitly
    EXPECT_EQ(overrideOf(kTerminal).acceptKeys, altReturn);
    t.useDefaultKey(rows[2]); // the dismiss row clears
    EXPECT_EQ(overrideOf(kTerminal).dismissKeys, std::nullopt);

    // An ordinary app follows the global key live; its only customisation reset drops the override.
    AppDetailModel u = model(kUnknown);
    settings.setAcceptAllKeyCode(36);
    EXPECT_EQ(u.shownKey(rows[0]).keyCode, 36);
    u.commitKey(rows[1], 124, 0); // equal to the global key, still its own
    EXPECT_EQ(u.keyState(rows[1]), KeyState::custom);
    settings.setAcceptWordKeyCode(125);
    EXPECT_EQ(u.shownKey(rows[1]).keyCode, 124);
    u.useDefaultKey(rows[1]);
    EXPECT_FALSE(hasOverride(kUnknown));
}

TEST_F(AppDetailModelTest, AllowancesAddAndRemoveOnlyTheAltKeys)
{
    using A = AppDetailModel::Allowance;
    AppDetailModel m = model(kEditor, "Zed");
    EXPECT_FALSE(m.allowance(A::codeEditor));
    m.setAllowance(A::codeEditor, true);
    EXPECT_EQ(overrideOf(kEditor).acceptKeys, WritingConfigStore::terminalAcceptKeys);
    EXPECT_EQ(overrideOf(kEditor).acceptWordKeys, WritingConfigStore::terminalAcceptWordKeys);
    m.setAllowance(A::terminal, true);
    m.setAllowance(A::codeEditor, false); // the terminal stays allowed: keys stay
    EXPECT_EQ(overrideOf(kEditor).acceptKeys, WritingConfigStore::terminalAcceptKeys);
    m.commitKey(AppDetailModel::keyRows()[1], 2, 0); // a key the user chose survives
    m.setAllowance(A::terminal, false);
    EXPECT_EQ(overrideOf(kEditor).acceptKeys, std::nullopt);
    EXPECT_EQ(overrideOf(kEditor).acceptWordKeys, (AcceptKeyOverride{2, 0}));
    m.useDefaultKey(AppDetailModel::keyRows()[1]); // writes the fixed pair back …
    m.setAllowance(A::terminal, true);
    m.setAllowance(A::terminal, false); // … which the last switch-off removes: nothing left
    EXPECT_FALSE(hasOverride(kEditor));

    core::AppOverride own(kEditor);
    own.acceptKeys = AcceptKeyOverride{48, 0};
    AppDetailModel::applyAllowance(own, A::codeEditor, true, true);
    EXPECT_EQ(own.acceptKeys, (AcceptKeyOverride{48, 0})); // never replaced
    EXPECT_EQ(own.acceptWordKeys, WritingConfigStore::terminalAcceptWordKeys);
    core::AppOverride prose(kEditor);
    AppDetailModel::applyAllowance(prose, A::codeEditor, true, false);
    EXPECT_EQ(prose.acceptKeys, std::nullopt);
}

TEST_F(AppDetailModelTest, RemovalTextsAndLearningTexts)
{
    struct Case { QString id; const char* message; };
    const Case cases[] = {
        {kUnknown, "Notes goes back to your defaults. You can add it again anytime."},
        {kBrowser, "Notes goes back to your defaults. You can add it again anytime."},
        {kPasswords, "QuillBolt will treat Notes like any other app. You can add it back anytime."},
        {kTerminal, "Suggestions stay off in Notes. Add it back anytime to opt in."},
        {kEditor, "Editor and terminal suggestions turn off. Notes keeps your defaults elsewhere."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model(c.id).removeMessage(), c.message) << c.id.toStdString();
    EXPECT_EQ(model(kUnknown).removeTitle(), "Remove \u201CNotes\u201D?");
    EXPECT_EQ(AppDetailModel::learnedSessionsText(0), "");
    EXPECT_EQ(AppDetailModel::learnedSessionsText(1), "Learned from 1 session here");
    EXPECT_EQ(AppDetailModel::learnedSessionsText(2), "Learned from 2 sessions here");
    settings.setLearningEnabled(false);
    EXPECT_EQ(model(kUnknown).learningCaption(), "Learning is off everywhere. Turn it on in the Learning tab.");
}

TEST_F(AppDetailModelTest, StyleAssignmentIsWrittenAndCleared)
{
    AppDetailModel m = model(kUnknown);
    const QUuid id = QUuid::createUuid();
    m.setAssignedStyleID(id);
    EXPECT_EQ(m.assignedStyleID(), id);
    m.setAssignedStyleID(std::nullopt);
    EXPECT_FALSE(hasOverride(kUnknown));
}

} // namespace
} // namespace qb::app::testing
