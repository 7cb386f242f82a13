// The shared settings controls: the caption texts, the field-policy picker and the switch with its
// binding.
#include "QuillBolt/settings/SettingTexts.h"
#include "QuillBolt/settings/SettingsControls.h"

#include <QHBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using core::InputFieldPolicy;

TEST(SettingTextsTest, CompletionLengthHasThreeOwnTextsAndOneForTheRest)
{
    EXPECT_EQ(completionLengthCaption(2), "A word or two at a time.");
    EXPECT_EQ(completionLengthCaption(8), "Up to a short sentence.");
    EXPECT_EQ(completionLengthCaption(16), "A full sentence or more.");
    for (const qint64 other : {4, 0, 32, -1})
        EXPECT_EQ(completionLengthCaption(other), "A few words at a time.") << other;
    EXPECT_EQ(suggestionFrequencyCaption(core::SuggestionFrequency::fewer), "Fewer suggestions \u2014 only the most confident ones.");
    EXPECT_EQ(suggestionCadenceLabel(core::SuggestionCadence::relaxed), "Relaxed");
    EXPECT_EQ(trailingSpaceCaption(false), "Accepted words land without a trailing space.");
}

TEST(SettingsControlsTest, PolicyPickerWritesTheClickedTileAndExplainsIt)
{
    InputFieldPolicyPicker picker(InputFieldPolicy::balanced);
    picker.resize(600, 120);
    std::vector<InputFieldPolicy> written;
    QObject::connect(&picker, &InputFieldPolicyPicker::selectionChosen, [&written](InputFieldPolicy p) { written.push_back(p); });
    EXPECT_EQ(picker.captionText(), "Hide QuillBolt in small input fields. Recommended.");
    EXPECT_TRUE(picker.tile(InputFieldPolicy::balanced)->isChecked());

    picker.tile(InputFieldPolicy::balanced)->click(); // already selected
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(picker.tile(InputFieldPolicy::balanced)->isChecked());

    picker.tile(InputFieldPolicy::everywhere)->click();
    EXPECT_EQ(written, std::vector<InputFieldPolicy>{InputFieldPolicy::everywhere});
    EXPECT_EQ(picker.selection(), InputFieldPolicy::everywhere);
    EXPECT_EQ(picker.captionText(), "Show QuillBolt in all text areas and input fields.");
    EXPECT_TRUE(picker.tile(InputFieldPolicy::everywhere)->isChecked());
    EXPECT_FALSE(picker.tile(InputFieldPolicy::balanced)->isChecked());
    EXPECT_EQ(picker.tile(InputFieldPolicy::everywhere)->text(), "Everywhere");

    picker.setSelection(InputFieldPolicy::balanced); // changed elsewhere: shown, not written
    EXPECT_EQ(written.size(), 1u);
    EXPECT_TRUE(picker.tile(InputFieldPolicy::balanced)->isChecked());
}

TEST(SettingsControlsTest, SwitchFollowsItsBindingAndFlipsWriteTheNewestOne)
{
    NativeSwitch toggle(QStringLiteral("Learn from what you write"), QStringLiteral("learning.master"));
    EXPECT_EQ(toggle.accessibleName(), "Learn from what you write");
    EXPECT_EQ(toggle.objectName(), "learning.master");

    std::vector<bool> first, second;
    toggle.setBinding(true, [&first](bool v) { first.push_back(v); });
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(toggle.stateChanges(), 1);
    EXPECT_TRUE(first.empty()); // set from outside: nothing written back
    toggle.setBinding(true, [&first](bool v) { first.push_back(v); });
    EXPECT_EQ(toggle.stateChanges(), 1); // unchanged value: the control is left alone

    toggle.setBinding(true, [&second](bool v) { second.push_back(v); }); // the view was rebuilt
    toggle.click();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector<bool>{false});
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&toggle, &press);
    QCoreApplication::sendEvent(&toggle, &release);
    EXPECT_EQ(second, (std::vector<bool>{false, true}));

    // Natural width in rows wider or narrower than the switch.
    for (const int rowWidth : {400, 20}) {
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* s = new NativeSwitch("s", "s", &row);
        layout->addWidget(s);
        row.resize(rowWidth, 30);
        row.show();
        EXPECT_EQ(s->width(), s->sizeHint().width()) << rowWidth;
    }
}

TEST(SettingsControlsTest, CaptionedRowStacksControlOverItsCaption)
{
    auto* control = new QLabel("Control");
    CaptionedRow row(QStringLiteral("What it does."), control);
    row.resize(300, 100);
    row.show();
    EXPECT_EQ(row.control(), control);
    EXPECT_EQ(row.caption()->text(), "What it does.");
    EXPECT_TRUE(row.caption()->wordWrap());
    EXPECT_EQ(control->y(), 3);
    EXPECT_EQ(row.caption()->y(), control->geometry().bottom() + 1 + 4);
}

TEST(SettingsControlsTest, SidebarRowFillPrefersSelectionThenPressThenHover)
{
    using C = SidebarRowFill::Color;
    struct Case {
        bool selected, active, pressed, hovering;
        SidebarRowFill fill;
    };
    const std::vector<Case> cases = {
        {true, false, true, false, {C::systemGrey, 0.22}},
        {true, false, false, true, {C::systemGrey, 0.14}},
        {true, true, true, true, {C::accent, 0.22}},
        {true, true, false, true, {C::accent, 0.14}},
        {false, false, true, true, {C::primary, 0.09}},
        {false, true, false, true, {C::primary, 0.05}},
        {false, true, false, false, {C::clear, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sidebarRowFill(c.selected, c.active, c.pressed, c.hovering), c.fill)
            << c.selected << c.active << c.pressed << c.hovering;
}

} // namespace
} // namespace qb::app
