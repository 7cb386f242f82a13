// The per-application pane as a widget: which sections it shows, their state while suggestions
// are off, the learned-session load (stale replies dropped), and edits made through its controls.
#include "SettingsTabsFixture.h"

#include "QuillBolt/settings/AppDetailPane.h"
#include "QuillBolt/settings/InstructionsEditor.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace qb::app::testing {
namespace {

class AppDetailPaneTest : public SettingsTabsFixture {
protected:
    std::unique_ptr<AppDetailPane> pane(const QString& id, const QString& name)
    {
        return std::make_unique<AppDetailPane>(AppDetailPane::Inputs{
            *store, settings, appState, &notifications, &learning, id, name, QIcon(),
            [this] { calls << "remove"; }, [this] { calls << "reset"; }, {}});
    }
    QStringList calls;
};

TEST_F(AppDetailPaneTest, SectionsByKindAndTheOffState)
{
    struct Case { QString id; bool codeEditorSection; bool terminalHint; bool on; };
    const Case cases[] = {{"dev.zed.Zed", true, false, true},
                          {"net.kovidgoyal.kitty", false, true, false},
                          {"org.mozilla.firefox", false, false, true}};
    for (const Case& c : cases) {
        auto p = pane(c.id, "App");
        EXPECT_EQ(p->section("Code Editor") != nullptr, c.codeEditorSection) << c.id.toStdString();
        EXPECT_EQ(p->terminalHint()->isVisibleTo(p.get()), c.terminalHint) << c.id.toStdString();
        EXPECT_EQ(p->sections()->isEnabled(), c.on) << c.id.toStdString();
        EXPECT_EQ(p->statusLine()->isVisibleTo(p.get()), !c.on) << c.id.toStdString();
        for (const char* title : {"Writing Style", "Custom Instructions", "Overlay", "Context", "Learning", "Shortcuts"})
            EXPECT_NE(p->section(title), nullptr) << title;
    }
    auto browser = pane("org.mozilla.firefox", "Firefox");
    browser->onOffSwitch()->click();
    EXPECT_FALSE(browser->sections()->isEnabled());
    EXPECT_EQ(browser->statusLine()->text().trimmed().endsWith("QuillBolt is disabled in this app."), true);
    EXPECT_TRUE(browser->resetButton()->isEnabled());
    browser->resetButton()->click();
    EXPECT_EQ(calls, QStringList{"reset"});
}

TEST_F(AppDetailPaneTest, LearnedSessionsLoadAgainOnChangeAndDropStaleReplies)
{
    auto p = pane("org.mozilla.firefox", "Firefox");
    ASSERT_EQ(learning.pendingReplies.size(), 1u);
    EXPECT_EQ(learning.opens, 1);
    EXPECT_FALSE(p->learnedCount()->parentWidget()->isVisibleTo(p.get()));
    learning.announceChange(); // new statistics: a second load, the first is now stale
    ASSERT_EQ(learning.pendingReplies.size(), 2u);
    learning.pendingReplies[0].second(7);
    EXPECT_EQ(p->learnedSessions(), 0);
    learning.pendingReplies[1].second(2);
    EXPECT_EQ(p->learnedSessions(), 2);
    EXPECT_EQ(p->learnedCount()->text(), "Learned from 2 sessions here");
    EXPECT_TRUE(p->forgetButton()->isEnabled());
    EXPECT_FALSE(p->readOnlyNote()->isVisibleTo(p.get()));
    p->forgetButton()->click();
    EXPECT_EQ(learning.cleared, QStringList{"org.mozilla.firefox"});

    learning.readOnly = true;
    p->refresh();
    EXPECT_FALSE(p->forgetButton()->isEnabled());
    EXPECT_EQ(p->forgetButton()->toolTip(),
              "The learned data was saved by a newer version of QuillBolt and can't be changed until you update.");
    EXPECT_TRUE(p->readOnlyNote()->isVisibleTo(p.get()));

    learning.pendingReplies.clear();
    learning.announceChange();
    auto reply = learning.pendingReplies.back().second;
    p.reset();
    reply(5); // the pane is gone: dropped
}

TEST_F(AppDetailPaneTest, ControlsWriteThroughTheStore)
{
    auto p = pane("org.example.Notes", "Notes");
    EXPECT_TRUE(p->badgeNamed("badge.windowContext")->property("badgeShown").toBool());
    p->switchNamed("toggle.windowContext")->click();
    EXPECT_EQ(overrideOf("org.example.Notes").disableWindowContext, core::OverrideValue<bool>::value(true));
    EXPECT_FALSE(p->badgeNamed("badge.windowContext")->property("badgeShown").toBool());
    p->switchNamed("toggle.windowContext")->click();
    EXPECT_FALSE(hasOverride("org.example.Notes"));

    p->instructionsEditor()->insertPlainText(" ");
    EXPECT_EQ(p->instructionsEditor()->text(), ""); // blank instructions customise nothing
    p->instructionsEditor()->insertPlainText("Be kind");
    EXPECT_EQ(overrideOf("org.example.Notes").customInstructions, "Be kind");

    QComboBox* overlay = p->overlayPicker();
    EXPECT_EQ(overlay->itemText(0), "Default (Auto)");
    EXPECT_EQ(overlay->currentIndex(), 0);
    overlay->setCurrentIndex(overlay->findText("Inline"));
    emit overlay->activated(overlay->currentIndex());
    EXPECT_EQ(overrideOf("org.example.Notes").overlayModeOverride,
              core::OverrideValue<core::OverlayMode>::value(core::OverlayMode::inline_));

    settings.setLearningEnabled(false);
    EXPECT_FALSE(p->switchNamed("toggle.learning")->isEnabled());

    auto& keys = p->keyRecorder(0)->model();
    keys.startRecording();
    keys.x11KeyPress(36, keycodes::control);
    EXPECT_EQ(overrideOf("org.example.Notes").acceptKeys, (core::AcceptKeyOverride{36, 0x40000}));
    EXPECT_EQ(p->keyRecorder(0)->pill()->text(), "Ctrl+Return");
    EXPECT_EQ(settings.acceptAllKeyCode(), 48); // the global key is untouched
}

} // namespace
} // namespace qb::app::testing
