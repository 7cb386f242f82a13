// The tray menu model: its shapes (onboarding, pause, frontmost application or none), the status
// rows for each engine health, the per-application entries and what choosing them writes.
#include "ShellFixture.h"

#include "AutoCompleteCore/configuration/AppOverride.h"

namespace qb::app::testing {
namespace {

using Kind = EngineHealth::Kind;
using core::OverlayMode;

class MenuModelTest : public ShellFixture {
protected:
    // The application's override; an override that customises nothing is dropped by the store,
    // so "no override" reads as a fresh one.
    core::AppOverride overrideOf(const QString& bundleID) const
    {
        const auto it = store->appOverrides().find(bundleID);
        return it == store->appOverrides().end() ? core::AppOverride(bundleID) : it->second;
    }
};

const QString kNotes = QStringLiteral("org.gnome.Notes");

TEST_F(MenuModelTest, FreshInstallShowsOnlySetupAndQuit)
{
    settings.setHasCompletedOnboarding(false);
    state.setAxPermissionGranted(false); // no status row before onboarding, even so
    const auto items = menu();
    EXPECT_EQ(lines(items), QStringList({"Continue Setup...", "---", "Quit QuillBolt"}));
    items[0].trigger();
    EXPECT_EQ(actions.calls, QStringList({"showInTaskbar", "onboarding"}));
    EXPECT_EQ(items[2].shortcut, "Ctrl+Q");
}

TEST_F(MenuModelTest, StatusRowFollowsEngineHealth)
{
    struct Case {
        const char* name;
        std::function<void(AppState&)> setup;
        QString row; // empty: no status row
        const char* call;
    };
    const std::vector<Case> cases = {
        {"permission missing", [](AppState& s) { s.setAxPermissionGranted(false); },
         "<exclamationmark.triangle.fill> Accessibility permission needed \u2014 Fix\u2026", "accessibilitySettings"},
        {"no model, detail not shown", [](AppState& s) { s.setIsModelLoaded(false); s.setModelError(QStringLiteral("damaged")); },
         "<exclamationmark.triangle.fill> Model not loaded \u2014 Open Settings", "openSettings(0,model)"},
        {"loading", [](AppState& s) { s.setIsModelLoading(true); }, "(<hourglass> Model loading\u2026)", nullptr},
        {"low memory", [](AppState& s) { s.setModelAutoUnloadReason(core::EngineAutoUnloadReason::memoryPressure); },
         "(<memorychip> Paused \u2014 low memory on this computer)", nullptr},
        {"sleeping", [](AppState& s) { s.setModelAutoUnloadReason(core::EngineAutoUnloadReason::idle); }, {}, nullptr},
        {"paused", [](AppState& s) { s.setIsEngineSuspendedByUser(true); }, {}, nullptr},
        {"healthy", [](AppState&) {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState fresh(loop.clock());
        fresh.setAxPermissionGranted(true);
        fresh.setIsModelLoaded(true);
        c.setup(fresh);
        actions.calls.clear();
        const auto items = buildMenuModel({fresh, settings, *store, actions, notifications, kNow, &textWidth});
        const QStringList shown = lines(items);
        if (c.row.isEmpty()) {
            EXPECT_TRUE(shown[0].startsWith("Style: ")) << shown.join(" | ").toStdString();
            continue;
        }
        ASSERT_GE(shown.size(), 2);
        EXPECT_EQ(shown[0], c.row);
        EXPECT_EQ(shown[1], "---");
        if (c.call) {
            items[0].trigger();
            EXPECT_EQ(actions.calls, QStringList({c.call}));
        }
    }
}

TEST_F(MenuModelTest, TimedPauseShowsResumeInsteadOfTheApplicationBlock)
{
    frontmost(kNotes, QStringLiteral("Notes"));
    state.setPausedUntil(kNow + 1800);
    const auto items = menu();
    EXPECT_EQ(lines(items), QStringList({"Resume  \u00B7  30 min remaining", "---", "Settings...", "---",
                                         "Quit QuillBolt"}));
    items[0].trigger();
    EXPECT_EQ(actions.calls, QStringList({"resume"}));
    EXPECT_EQ(items[2].shortcut, "Ctrl+,");
    items[2].trigger();
    items[4].trigger();
    EXPECT_EQ(actions.calls, QStringList({"resume", "openSettings(0,-)", "quit"}));

    // A pause whose end has passed but that is not cleared yet shows the ordinary block.
    EXPECT_EQ(lines(menu(kNow + 1800))[0], "Notes >");
}

TEST(MenuTitlesTest, ResumeTitleCountsDownInMinutesThenHours)
{
    const double now = 1000;
    const std::vector<std::pair<std::optional<double>, QString>> cases = {
        {std::nullopt, "Resume"},
        {now, "Resume"},
        {now - 5, "Resume"},
        {now + 45, "Resume  \u00B7  <1 min remaining"},
        {now + 90, "Resume  \u00B7  1 min remaining"},
        {now + 3599, "Resume  \u00B7  59 min remaining"},
        {now + 3600, "Resume  \u00B7  1h remaining"},
        {now + 3930, "Resume  \u00B7  1h 5m remaining"},
        {now + 7200, "Resume  \u00B7  2h remaining"},
        {now + 86340, "Resume  \u00B7  23h 59m remaining"},
    };
    for (const auto& [until, expected] : cases)
        EXPECT_EQ(resumeTitle(until, now), expected);
}

TEST(MenuTitlesTest, CheckMarkIsPushedTowardsItsColumn)
{
    const auto width = [](const QString& t) { return 7.0 * t.size(); };
    // (170 − 7 − 7·5) / 7 = 18.3 → 18 spaces.
    EXPECT_EQ(checkmarkedTitle("Inline", width), "Inline" + QString(17, ' ') + "\u2713");
    EXPECT_EQ(checkmarkedTitle("Bubble", width).size(), 6 + 17 + 1);
    // Wider than the column: two spaces.
    EXPECT_EQ(checkmarkedTitle(QString(30, 'x'), width), QString(30, 'x') + "  \u2713");
    // Rounding halves away from zero: (170 − 10 − 139) / 6 = 3.5 → 4.
    const auto odd = [](const QString& t) { return t == " " ? 6.0 : t == "\u2713" ? 10.0 : 139.0; };
    EXPECT_EQ(checkmarkedTitle("t", odd), "t    \u2713");
}

TEST_F(MenuModelTest, NoFrontmostApplicationOffersTheDefaultStyle)
{
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own settings window in front" : "no frontmost application");
        if (own)
            frontmost(AppState::defaultOwnBundleID, QStringLiteral("QuillBolt"));
        const auto items = menu();
        EXPECT_EQ(lines(items), QStringList({"Style: General >", "---", "Pause for 30 Minutes", "Pause for 1 Hour",
                                             "Pause Until Tomorrow", "---", "Settings...", "---",
                                             "Quit QuillBolt"}));
        const MenuItem& styleMenu = items[0];
        // The first configuration's styles, the default first and checked.
        EXPECT_EQ(lines(styleMenu.children).mid(1),
                  QStringList({"Professional", "Friendly", "Concise", "---", "Manage Styles\u2026"}));
        EXPECT_TRUE(styleMenu.children[0].checked);
        EXPECT_TRUE(styleMenu.children[0].title.startsWith("General  "));
        EXPECT_TRUE(styleMenu.children[0].title.endsWith("\u2713"));
        EXPECT_FALSE(styleMenu.children[1].checked);
        EXPECT_FALSE(styleMenu.avatarEmoji.isEmpty());
    }
    const auto items = menu();
    actions.calls.clear();
    for (int i = 2; i <= 4; ++i)
        items[i].trigger();
    EXPECT_EQ(actions.calls, QStringList({"pause(1800)", "pause(3600)", "pauseUntilTomorrow"}));
}

TEST_F(MenuModelTest, ChoosingADefaultStyleStoresItAndAnnouncesTheChange)
{
    const QUuid formal = QUuid::createUuid();
    store->saveStyle(style(formal, QStringLiteral("  Formal\n")));
    const auto before = deliveredPosts();
    const MenuItem styleMenu = menu()[0];
    const MenuItem formalItem = find(styleMenu.children, "Formal");
    EXPECT_EQ(formalItem.title, "Formal"); // trimmed, unchecked
    formalItem.trigger();
    EXPECT_EQ(store->activeStyleID(), formal);
    EXPECT_EQ(deliveredPosts(), before + 1);
    EXPECT_EQ(menu()[0].title, "Style: Formal");
}

TEST_F(MenuModelTest, FrontmostApplicationSubmenu)
{
    frontmost(kNotes, QStringLiteral("Notes"));
    const auto items = menu();
    ASSERT_EQ(items[0].title, "Notes");
    EXPECT_EQ(items[0].appIconBundleID, kNotes);
    EXPECT_FALSE(items[0].dimmed);
    EXPECT_EQ(lines(items[0].children),
              QStringList({"[ ] Disable for Notes", "Manage Notes\u2026", "---", "Style: Auto (General) >", "Manage Styles\u2026",
                           "---", "[x] Include Window Context", "[ ] Include Clipboard Context", "[x] Learn from Notes", "---",
                           "Overlay: Default (Auto) >"}));
    const MenuItem& overlay = items[0].children.back();
    EXPECT_EQ(lines(overlay.children).size(), 5);
    EXPECT_TRUE(overlay.children[0].checked);
    EXPECT_FALSE(overlay.children[2].checked);

    // "Manage …" records the application to select and opens the applications tab.
    items[0].children[1].trigger();
    EXPECT_EQ(state.pendingAppSelection(), kNotes);
    EXPECT_EQ(actions.calls, QStringList({"openSettings(0,apps)"}));
}

TEST_F(MenuModelTest, ApplicationSwitchedOffShowsOnlyItsSwitchAndManageItem)
{
    frontmost(kNotes, QStringLiteral("Notes"));
    menu()[0].children[0].toggled(true); // Disable for Notes
    auto items = menu();
    EXPECT_EQ(items[0].title, "Notes \u00B7 Disabled");
    EXPECT_TRUE(items[0].dimmed);
    EXPECT_EQ(lines(items[0].children), QStringList({"[x] Disable for Notes", "Manage Notes\u2026"}));
    EXPECT_FALSE(store->isSuggestionsEnabled(kNotes));

    items[0].children[0].toggled(false);
    items = menu();
    EXPECT_EQ(items[0].title, "Notes");
    EXPECT_EQ(items[0].children.size(), 11);
}

TEST_F(MenuModelTest, AssignedStyleTitlesTheApplicationAndCanBeRemoved)
{
    const QUuid formal = QUuid::createUuid();
    store->saveStyle(style(formal, QStringLiteral("Formal")));
    frontmost(kNotes, QStringLiteral("Notes"));
    find(menu(), "Formal").trigger(); // in the application's style submenu
    auto items = menu();
    EXPECT_EQ(items[0].title, "Notes \u00B7 Formal");
    const MenuItem& styles = find(items, "Style: ");
    EXPECT_EQ(styles.title, "Style: Formal");
    EXPECT_FALSE(styles.children[0].checked); // the Auto item
    EXPECT_TRUE(find(styles.children, "Formal").checked);

    styles.children[0].trigger();
    EXPECT_FALSE(overrideOf(kNotes).assignedStyleID.has_value());
    EXPECT_EQ(menu()[0].title, "Notes");

    // A style that no longer exists: fallback titles and no check mark at all.
    store->updateOverride(kNotes, "Notes", [](core::AppOverride& o) { o.assignedStyleID = QUuid::createUuid(); });
    items = menu();
    EXPECT_EQ(items[0].title, "Notes");
    const MenuItem& orphan = find(items, "Style: ");
    EXPECT_EQ(orphan.title, "Style: Auto (General)");
    for (const MenuItem& item : orphan.children)
        EXPECT_FALSE(item.checked) << item.title.toStdString();
}

TEST_F(MenuModelTest, ContextSwitchesStoreOverridesAgainstTheGlobalSetting)
{
    frontmost(kNotes, QStringLiteral("Notes"));
    settings.setClipboardContextEnabled(false);
    EXPECT_FALSE(find(menu(), "Include Clipboard Context").checked);
    find(menu(), "Include Clipboard Context").toggled(true);
    EXPECT_TRUE(overrideOf(kNotes).disableClipboardContext.isValue(false));
    EXPECT_TRUE(find(menu(), "Include Clipboard Context").checked);
    find(menu(), "Include Clipboard Context").toggled(false);
    EXPECT_TRUE(overrideOf(kNotes).disableClipboardContext.isInherit());

    // Global learning off: the switch is greyed and shows the application's override, else off.
    settings.setLearningEnabled(false);
    const MenuItem learn = find(menu(), "Learn from Notes");
    EXPECT_FALSE(learn.enabled);
    EXPECT_FALSE(learn.checked);
    store->setOverrideToggle(kNotes, "Notes", WritingConfigStore::ToggleField::disableLearning, true, false);
    EXPECT_TRUE(find(menu(), "Learn from Notes").checked);

    // The application went away before the choice: nothing is written.
    const auto overrides = store->appOverrides();
    const MenuItem window = find(menu(), "Include Window Context");
    state.setCurrentBundleID(std::nullopt);
    window.toggled(false);
    EXPECT_EQ(store->appOverrides(), overrides);
}

TEST_F(MenuModelTest, OverlayChoiceDistinguishesAutoFromTheDefault)
{
    frontmost(kNotes, QStringLiteral("Notes"));
    find(menu(), "Overlay: ").children[2].trigger(); // "Auto", after the default item and a separator
    EXPECT_TRUE(overrideOf(kNotes).overlayModeOverride.isValue(OverlayMode::auto_));
    const MenuItem overlay = find(menu(), "Overlay: ");
    EXPECT_EQ(overlay.title, "Overlay: Auto");
    EXPECT_FALSE(overlay.children[0].checked);
    EXPECT_TRUE(overlay.children[2].checked);
    EXPECT_TRUE(overlay.children[2].title.endsWith("\u2713"));

    overlay.children[0].trigger();
    EXPECT_TRUE(overrideOf(kNotes).overlayModeOverride.isInherit());
    settings.setOverlayMode(QStringLiteral("bubble"));
    EXPECT_EQ(find(menu(), "Overlay: ").title, "Overlay: Default (Bubble)");
    settings.setOverlayMode(QStringLiteral("sideways"));
    EXPECT_EQ(find(menu(), "Overlay: ").title, "Overlay: Default (Auto)");
}

} // namespace
} // namespace qb::app::testing
