// The shortcut recorder: names of shortcuts, the X11 key translation, what recording writes and
// which buttons each mode offers, and the one-recorder-at-a-time rule.
#include "QuillBolt/settings/KeyRecorder.h"

#include "Base/runtime/ManualMainLoop.h"

#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using Action = KeyRecorderModel::TrailingAction;
using State = KeyRecorderModel::PerAppState;
namespace kc = keycodes;

TEST(KeyVocabularyTest, DisplayStrings)
{
    struct Case { qint64 key; qint64 mods; const char* text; };
    const Case cases[] = {
        {48, 0, "Tab"}, {124, 0, "\u2192"}, {53, 0, "Esc"}, {36, kc::shift, "Shift+Return"},
        {0, kc::command, "Super+A"}, {1, 0x1E0000, "Ctrl+Alt+Shift+Super+S"}, {124, 0x120000, "Shift+Super+\u2192"},
        {10, 0, "Key 10"}, {65, 0, "Key 65"}, {76, 0, "Enter"}, {-1, kc::command, "None"}, {-5, 0, "None"},
        {0, 0x10000, "A"},              // Caps Lock alone shows nothing
        {51, kc::control, "Ctrl+Backspace"}, {117, 0, "Delete"}, {122, kc::option, "Alt+F1"},
        {42, 0, "\\"}, {50, 0, "`"}, {111, 0, "F12"},
        {48, -1, "Tab"},                // a negative set from a hand-edited setting shows no modifiers
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyVocabulary::displayString(c.key, c.mods), QString::fromUtf8(c.text)) << c.key << " " << c.mods;
}

TEST(KeyVocabularyTest, X11KeycodesTranslateToVirtualKeyCodes)
{
    struct Case { quint32 x11; std::optional<qint64> vk; const char* name; };
    const Case cases[] = {
        {38, 0, "A"}, {23, 48, "Tab"}, {36, 36, "Return"}, {9, 53, "Esc"}, {65, 49, "Space"},
        {22, 51, "Backspace"}, {119, 117, "Delete"}, {113, 123, "\u2190"}, {114, 124, "\u2192"},
        // function keys
        {67, 122, "F1"}, {71, 96, "F5"}, {95, 103, "F11"}, {96, 111, "F12"}, {191, 105, "Key 105"},
        // keypad
        {90, 82, "Key 82"}, {87, 83, "Key 83"}, {104, 76, "Enter"}, {86, 69, "Key 69"},
        // the ISO key beside left Shift has a code but no name
        {94, 10, "Key 10"},
        // no code in the vocabulary: Print, Menu, a media key
        {107, std::nullopt, ""}, {135, std::nullopt, ""}, {121, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyVocabulary::virtualKeyCode(c.x11), c.vk) << c.x11;
        if (c.vk) {
            EXPECT_EQ(KeyVocabulary::keyName(*c.vk), QString::fromUtf8(c.name)) << c.x11;
        }
    }
}

TEST(KeyVocabularyTest, ModifierKeysAndQtModifiers)
{
    struct Case { quint32 x11; qint64 bit; };
    const Case cases[] = {{37, kc::control}, {105, kc::control}, {50, kc::shift}, {62, kc::shift},
                          {64, kc::option},  {108, kc::option},  {133, kc::command}, {134, kc::command}};
    for (const Case& c : cases) {
        EXPECT_TRUE(KeyVocabulary::isModifierKey(c.x11)) << c.x11;
        EXPECT_EQ(KeyVocabulary::modifierBitOfKey(c.x11), c.bit) << c.x11;
    }
    EXPECT_TRUE(KeyVocabulary::isModifierKey(66)); // Caps Lock: a modifier key with no recorded bit
    EXPECT_EQ(KeyVocabulary::modifierBitOfKey(66), 0);
    EXPECT_FALSE(KeyVocabulary::isModifierKey(38));
    EXPECT_EQ(KeyVocabulary::modifierBits(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier
                                          | Qt::KeypadModifier),
              0x1E0000);
    EXPECT_EQ(KeyVocabulary::modifierBits(Qt::MetaModifier), kc::command);
}

// A recorder bound to two integers, recording every write in order.
struct Bound {
    qint64 key = 48, mods = 0;
    QStringList writes;
    KeyRecorderModel::Inputs inputs(const QString& label = QStringLiteral("Accept Suggestion"))
    {
        KeyRecorderModel::Inputs in;
        in.label = label;
        in.keyCode = [this] { return key; };
        in.setKeyCode = [this](qint64 v) { key = v; writes << QStringLiteral("key %1").arg(v); };
        in.modifiers = [this] { return mods; };
        in.setModifiers = [this](qint64 v) { mods = v; writes << QStringLiteral("mods %1").arg(v); };
        in.defaultKeyCode = 48;
        in.defaultModifiers = 0;
        return in;
    }
};

TEST(KeyRecorderModelTest, RecordingInGlobalMode)
{
    struct Case {
        const char* what;
        std::vector<std::pair<quint32, qint64>> presses; // X11 keycode, flags at the press
        qint64 key, mods;
        bool stillRecording;
    };
    const Case cases[] = {
        {"a letter with Super", {{38, kc::command}}, 0, kc::command, false},
        {"Escape is recorded, not a cancel", {{9, 0}}, 53, 0, false},
        {"Tab", {{23, 0}}, 48, 0, false},
        {"Caps Lock's bit is dropped", {{39, 0x10000 | kc::control}}, 1, kc::control, false},
        {"Backspace alone clears", {{22, 0}}, -1, 0, false},
        {"Delete alone clears", {{119, 0}}, -1, 0, false},
        {"Ctrl+Backspace is a shortcut", {{22, kc::control}}, 51, kc::control, false},
        {"a modifier key alone records nothing", {{37, 0}}, 124, 0, true},
        {"a key without a code is refused", {{107, 0}}, 124, 0, true},
        {"refused, then recorded", {{107, 0}, {67, kc::option}}, 122, kc::option, false},
        {"keypad Enter", {{104, 0}}, 76, 0, false},
    };
    for (const Case& c : cases) {
        Bound b;
        b.key = 124;
        KeyRecorderModel model(b.inputs(), nullptr);
        model.toggleRecording();
        for (const auto& [x11, flags] : c.presses)
            model.x11KeyPress(x11, flags);
        EXPECT_EQ(b.key, c.key) << c.what;
        EXPECT_EQ(b.mods, c.mods) << c.what;
        EXPECT_EQ(model.isRecording(), c.stillRecording) << c.what;
    }
}

TEST(KeyRecorderModelTest, KeyCodeIsWrittenBeforeModifiersAndCommitCallbackReplacesTheBindings)
{
    Bound b;
    KeyRecorderModel model(b.inputs(), nullptr);
    model.startRecording();
    EXPECT_TRUE(model.x11KeyPress(40, kc::shift | kc::command)); // swallowed
    EXPECT_EQ(b.writes, (QStringList{"key 2", "mods 1179648"}));

    Bound c;
    std::vector<std::pair<qint64, qint64>> commits;
    auto in = c.inputs();
    in.onCommit = [&commits](qint64 k, qint64 m) { commits.emplace_back(k, m); };
    KeyRecorderModel withCommit(std::move(in), nullptr);
    withCommit.startRecording();
    withCommit.x11KeyPress(38, 0);
    withCommit.press(Action::clear);
    EXPECT_TRUE(c.writes.isEmpty());
    EXPECT_EQ(commits, (std::vector<std::pair<qint64, qint64>>{{0, 0}, {-1, 0}}));
}

TEST(KeyRecorderModelTest, LiveModifiersShowWhileHeldAndModifierChangesPassOn)
{
    Bound b;
    KeyRecorderModel model(b.inputs(), nullptr);
    model.startRecording();
    EXPECT_EQ(model.pillText(), "Record shortcut");
    EXPECT_FALSE(model.x11KeyPress(133, 0));          // Super down
    EXPECT_FALSE(model.x11KeyPress(50, kc::command)); // Shift down
    EXPECT_EQ(model.pillText(), "Shift+Super+\u2026");
    model.x11KeyRelease(50, kc::shift | kc::command);
    model.x11KeyRelease(133, kc::command);
    EXPECT_EQ(model.pillText(), "Record shortcut");
    EXPECT_TRUE(b.writes.isEmpty());
}

TEST(KeyRecorderModelTest, ButtonsOfEachModeAndState)
{
    const auto actions = [](const KeyRecorderModel& m) {
        std::vector<Action> a;
        for (const auto& b : m.trailingButtons())
            a.push_back(b.action);
        return a;
    };
    Bound b;
    KeyRecorderModel global(b.inputs(), nullptr);
    EXPECT_EQ(actions(global), std::vector<Action>{Action::clear});
    EXPECT_EQ(global.trailingButtons().first().tooltip, "Clear shortcut");
    global.press(Action::clear);
    EXPECT_EQ(global.pillText(), "None");
    EXPECT_EQ(global.pillColor(), KeyRecorderModel::PillColor::secondary);
    EXPECT_EQ(actions(global), std::vector<Action>{Action::resetToDefault});
    b.key = -1;
    global.press(Action::resetToDefault);
    EXPECT_EQ(b.key, 48);
    EXPECT_EQ(b.mods, 0);
    global.startRecording();
    EXPECT_EQ(actions(global), std::vector<Action>{Action::cancelRecording});
    global.press(Action::cancelRecording);
    EXPECT_FALSE(global.isRecording());

    State state = State::usingDefault;
    int useDefault = 0, turnOff = 0;
    Bound p;
    auto in = p.inputs();
    in.perAppState = [&state] { return state; };
    in.onUseDefault = [&useDefault] { ++useDefault; };
    in.onTurnOff = [&turnOff] { ++turnOff; };
    in.onCommit = [](qint64, qint64) { FAIL() << "backspace must not commit in per-application mode"; };
    KeyRecorderModel perApp(std::move(in), nullptr);
    EXPECT_EQ(actions(perApp), std::vector<Action>{Action::turnOff});
    EXPECT_EQ(perApp.pillColor(), KeyRecorderModel::PillColor::secondary); // follows the default: dimmed
    state = State::custom;
    EXPECT_EQ(actions(perApp), (std::vector<Action>{Action::useDefault, Action::turnOff}));
    EXPECT_EQ(perApp.pillColor(), KeyRecorderModel::PillColor::primary);
    state = State::off;
    EXPECT_EQ(actions(perApp), std::vector<Action>{Action::useDefault});
    perApp.press(Action::useDefault);
    EXPECT_EQ(useDefault, 1);
    perApp.startRecording();
    perApp.x11KeyPress(22, 0); // Backspace: turn off, nothing committed
    EXPECT_EQ(turnOff, 1);
    EXPECT_FALSE(perApp.isRecording());
}

TEST(KeyRecorderModelTest, OneRecorderAtATimeByLabel)
{
    base::ManualMainLoop loop;
    base::NotificationCenter center(loop);
    Bound a, d, twin;
    KeyRecorderModel accept(a.inputs("Accept Suggestion"), &center);
    KeyRecorderModel dismiss(d.inputs("Dismiss Suggestion"), &center);
    KeyRecorderModel sameLabel(twin.inputs("Dismiss Suggestion"), &center);
    dismiss.startRecording();
    sameLabel.startRecording();
    loop.runUntilIdle();
    EXPECT_TRUE(dismiss.isRecording()); // equal labels never stop each other
    EXPECT_TRUE(sameLabel.isRecording());
    accept.startRecording();
    loop.runUntilIdle();
    EXPECT_TRUE(accept.isRecording());
    EXPECT_FALSE(dismiss.isRecording());
    EXPECT_FALSE(sameLabel.isRecording());
    EXPECT_TRUE(d.writes.isEmpty());

    center.post(QStringLiteral("KeyRecorderView.recordingStarted")); // no object: ignored
    loop.runUntilIdle();
    EXPECT_TRUE(accept.isRecording());
    center.post(QStringLiteral("QuillBolt.dismissOnboarding"));
    loop.runUntilIdle();
    EXPECT_FALSE(accept.isRecording());
    EXPECT_TRUE(a.writes.isEmpty());
}

TEST(KeyRecorderViewTest, RowShowsTheModelAndStopsWhenHidden)
{
    Bound b;
    auto* view = new KeyRecorderView(b.inputs(), nullptr);
    view->show();
    EXPECT_EQ(view->pill()->text(), "Tab");
    ASSERT_EQ(view->trailingButtons().size(), 1);
    EXPECT_EQ(view->trailingButtons().first()->toolTip(), "Clear shortcut");
    view->pill()->click();
    EXPECT_EQ(view->pill()->text(), "Record shortcut");
    EXPECT_EQ(view->trailingButtons().first()->toolTip(), "Cancel recording");
    view->hide();
    EXPECT_FALSE(view->model().isRecording());
    delete view;
}

} // namespace
} // namespace qb::app
