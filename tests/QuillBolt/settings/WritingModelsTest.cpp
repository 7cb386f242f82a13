// The writing tab's and the style editor's behaviour over a real writing-configuration store.
#include "StyleScreenFixture.h"

#include "QuillBolt/app/AppState.h"
#include "QuillBolt/settings/StyleEditorModel.h"
#include "QuillBolt/settings/StyleTabFactories.h"
#include "QuillBolt/settings/WritingTab.h"
#include "QuillBolt/settings/WritingTabModel.h"

#include <limits>

namespace qb::app {
namespace {

using core::OverrideValue;
using core::WritingStyle;
using C = SuggestionControl;

class WritingTabModelTest : public testing::StyleScreenFixture {
protected:
    WritingTabModel makeTab(RandomIndex random = [](std::size_t) { return std::size_t(0); })
    {
        return WritingTabModel({*store, notifications, [this](const QString& id) { opened << id; }, std::move(random)});
    }
    QStringList opened;
};

TEST_F(WritingTabModelTest, StartsOnTheDefaultStyleAndListsTheBuiltInStyleFirst)
{
    const auto b = addStyle("B", 5);
    const auto a = addStyle("A", 2);
    store->setActiveStyleID(b.id());
    auto tab = makeTab();
    EXPECT_EQ(tab.selectedID(), b.id());
    QStringList order;
    for (const auto& s : tab.railStyles())
        order << s.name;
    EXPECT_EQ(order, (QStringList{"General", "A", "B"}));
    EXPECT_FALSE(tab.focusNameOnAppear());
}

TEST_F(WritingTabModelTest, NewStylesTakeFreeColoursAndTheNextSortIndex)
{
    auto tab = makeTab();
    const int before = delivered();
    const QUuid first = tab.createStyle();
    const QUuid second = tab.createStyle();
    EXPECT_EQ(delivered() - before, 2);
    const auto one = stored(first), two = stored(second);
    ASSERT_TRUE(one && two);
    for (const auto& s : {*one, *two}) {
        EXPECT_EQ(s.name, "New Style"); // no numbering
        EXPECT_EQ(s.emoji, QString::fromUtf8("✍️"));
        EXPECT_TRUE(s.prompt.isEmpty());
        EXPECT_TRUE(s.language.isInherit() && s.cadence.isInherit() && s.maxWords.isInherit());
        EXPECT_FALSE(s.isDefault);
        EXPECT_EQ(s.origin, core::StyleOrigin::local);
    }
    // The built-in style is slate; the first free colours in palette order come next.
    EXPECT_EQ(one->colorID, "sky");
    EXPECT_EQ(two->colorID, "sage");
    EXPECT_EQ(two->sortIndex, one->sortIndex + 1);
    EXPECT_EQ(tab.railStyles().last().id(), second);
    // The created style is selected and its name field is to take focus, until another is selected.
    EXPECT_EQ(tab.resolvedSelectedID(), second);
    EXPECT_TRUE(tab.focusNameOnAppear());
    tab.selectStyle(first);
    tab.selectStyle(second);
    EXPECT_FALSE(tab.focusNameOnAppear());
}

TEST_F(WritingTabModelTest, SortIndexNeverWrapsRound)
{
    EXPECT_EQ(WritingTabModel::nextSortIndex({}), 1);
    auto tab = makeTab();
    addStyle("Edge", std::numeric_limits<std::int64_t>::max());
    const auto created = stored(tab.createStyle());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->sortIndex, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(tab.railStyles().last().id(), created->id()); // after the edge style, which came first
}

TEST_F(WritingTabModelTest, MakingTheDefaultPostsEveryTimeAndSelects)
{
    const auto work = addStyle("Work", 1);
    auto tab = makeTab();
    int before = delivered();
    tab.makeDefaultStyle(work.id());
    EXPECT_EQ(store->activeStyleID(), work.id());
    EXPECT_EQ(tab.resolvedSelectedID(), work.id());
    EXPECT_EQ(delivered() - before, 1);
    before = delivered();
    tab.makeDefaultStyle(work.id());
    EXPECT_EQ(delivered() - before, 1);
}

TEST_F(WritingTabModelTest, AVanishedSelectionResolvesToTheBuiltInStyle)
{
    const auto work = addStyle("Work", 1);
    auto tab = makeTab();
    tab.selectStyle(work.id());
    ASSERT_TRUE(store->deleteStyle(work.id()));
    EXPECT_EQ(tab.resolvedSelectedID(), WritingStyle::defaultStyleID());
    EXPECT_EQ(tab.selectedID(), work.id()); // kept until the tab shows again
    tab.ensureSelection();
    EXPECT_EQ(tab.selectedID(), WritingStyle::defaultStyleID());
}

TEST_F(WritingTabModelTest, RailWidthIsAQuarterWithinLimits)
{
    const std::pair<int, int> rows[] = {{800, 220}, {1000, 250}, {1280, 320}, {1600, 320}, {0, 220}};
    for (const auto& [tabWidth, rail] : rows)
        EXPECT_EQ(WritingTabModel::railWidth(tabWidth), rail) << tabWidth;
}

TEST_F(WritingTabModelTest, OpeningAnApplicationSwitchesTabsOnlyAfterTheClick)
{
    AppState state;
    std::vector<SettingsTab> switched;
    std::map<SettingsTab, SettingsTabFactory> factories;
    addStyleTabFactories(factories, {services(), loop, state, [&switched](SettingsTab t) { switched.push_back(t); }});
    ASSERT_TRUE(factories.count(SettingsTab::writing) && factories.count(SettingsTab::display));
    std::unique_ptr<QWidget> view(factories[SettingsTab::writing]());
    auto* tab = qobject_cast<WritingTab*>(view.get());
    ASSERT_NE(tab, nullptr);
    tab->model().openAppSettings(QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(state.pendingAppSelection(), QStringLiteral("org.gnome.TextEditor"));
    EXPECT_TRUE(switched.empty()); // the writing tab's view is still handling the click
    loop.runUntilIdle();
    EXPECT_EQ(switched, std::vector<SettingsTab>{SettingsTab::apps});
}

class StyleEditorModelTest : public testing::StyleScreenFixture {
protected:
    StyleEditorModel shown(const QUuid& id)
    {
        StyleEditorModel model(services(), id);
        model.show();
        return model;
    }
};

TEST_F(StyleEditorModelTest, EveryChangeIsSavedAndAnnouncedOnce)
{
    const auto work = addStyle("", 1);
    auto model = shown(work.id());
    EXPECT_EQ(delivered(), 0); // showing an automatic style saves nothing
    for (const char* typed : {"W", "Wr", "Wri", "Writ", "Write"})
        model.setName(typed);
    EXPECT_EQ(delivered(), 5);
    EXPECT_EQ(stored(work.id())->name, "Write");
    model.setName(QStringLiteral("Write")); // no change, no save
    model.setName(QStringLiteral("   "));   // spaces are stored as typed
    EXPECT_EQ(delivered(), 6);
    EXPECT_EQ(stored(work.id())->name, "   ");
    EXPECT_EQ(model.deleteConfirmationTitle(), QString::fromUtf8("Delete “Untitled”?"));
    model.setColorID(QStringLiteral("teal"));
    model.captureEmoji(QString::fromUtf8("x🇳🇱"));
    model.captureEmoji(QString()); // an empty capture leaves the emoji
    EXPECT_EQ(delivered(), 8);
    EXPECT_EQ(stored(work.id())->colorID, "teal");
    EXPECT_EQ(stored(work.id())->emoji, QString::fromUtf8("🇳🇱"));
}

TEST_F(StyleEditorModelTest, AutomaticInstructionIsShownButNeverStored)
{
    const auto work = addStyle("Work", 1);
    auto model = shown(work.id());
    const QString english = model.autoText();
    EXPECT_TRUE(model.isAutomaticPrompt());
    EXPECT_EQ(model.promptText(), english);

    // Changing the language of an automatic style keeps it automatic and shows the new text.
    model.setLanguageSelection(QStringLiteral("de"));
    EXPECT_EQ(stored(work.id())->language, OverrideValue<QString>::value("de"));
    EXPECT_TRUE(stored(work.id())->prompt.isEmpty());
    EXPECT_NE(model.promptText(), english);
    EXPECT_EQ(model.promptText(), model.autoText());
    EXPECT_EQ(delivered(), 1);
    model.setLanguageSelection(QStringLiteral("auto")); // stored as inherit, not as "auto"
    EXPECT_TRUE(stored(work.id())->language.isInherit());
    EXPECT_EQ(model.promptText(), english);

    // The first keystroke stores the whole text; editing back to the generated text undoes that.
    model.setPromptText(english + "!");
    EXPECT_EQ(stored(work.id())->prompt, english + "!");
    EXPECT_FALSE(model.isAutomaticPrompt());
    model.setLanguageSelection(QStringLiteral("fr")); // an own instruction stays
    EXPECT_EQ(model.promptText(), english + "!");
    model.resetToAuto();
    EXPECT_TRUE(stored(work.id())->prompt.isEmpty());
    EXPECT_EQ(model.promptText(), model.autoText());
    // Clearing the box makes it automatic but leaves it empty.
    model.setPromptText(QStringLiteral("Mine"));
    model.setPromptText(QString());
    EXPECT_TRUE(model.isAutomaticPrompt());
    EXPECT_TRUE(model.promptText().isEmpty());
    EXPECT_EQ(shown(work.id()).promptText(), shown(work.id()).autoText()); // filled again when shown
}

TEST_F(StyleEditorModelTest, AnOwnInstructionEqualToTheGeneratedOneBecomesAutomaticWhenShown)
{
    StyleEditorModel probe(services(), WritingStyle::defaultStyleID());
    const auto work = addStyle("Work", 1, "sky", core::StyleOrigin::local, probe.autoText());
    const int before = delivered();
    auto model = shown(work.id());
    EXPECT_TRUE(stored(work.id())->prompt.isEmpty());
    EXPECT_EQ(delivered() - before, 1);
    // Nothing is saved before the editor is shown.
    const auto other = addStyle("Other", 2);
    StyleEditorModel hidden(services(), other.id());
    hidden.setName(QStringLiteral("Changed"));
    EXPECT_EQ(stored(other.id())->name, "Other");
}

TEST_F(StyleEditorModelTest, DeletingAndTheDefaultStyle)
{
    const auto work = addStyle("Work", 1);
    const auto imported = addStyle("Imported", 2, "sky", core::StyleOrigin::imported);
    const auto managed = addStyle("Managed", 3, "sky", core::StyleOrigin::managed);
    EXPECT_FALSE(shown(WritingStyle::defaultStyleID()).isDeletable());
    EXPECT_FALSE(shown(imported.id()).isDeletable());
    EXPECT_FALSE(shown(managed.id()).isDeletable());

    store->updateOverride(QStringLiteral("org.b.app"), QStringLiteral("B"), [&](core::AppOverride& o) { o.assignedStyleID = work.id(); });
    store->updateOverride(QStringLiteral("org.a.app"), QStringLiteral("A"), [&](core::AppOverride& o) {
        o.assignedStyleID = work.id();
        o.allowTerminal = true;
    });
    store->updateOverride(QStringLiteral("Org.c.app"), QStringLiteral("C"), [&](core::AppOverride& o) {
        o.assignedStyleID = work.id();
        o.hidden = true; // hidden overrides count too
    });
    auto model = shown(work.id());
    EXPECT_EQ(model.usedInBundleIDs(), (QStringList{"Org.c.app", "org.a.app", "org.b.app"}));
    EXPECT_FALSE(model.isDefaultStyle());
    const int before = delivered();
    model.setAsDefault();
    EXPECT_TRUE(model.isDefaultStyle());
    EXPECT_TRUE(model.isDeletable()); // the default style can still be deleted
    model.deleteStyle();
    EXPECT_EQ(delivered() - before, 2);
    EXPECT_FALSE(stored(work.id()));
    EXPECT_EQ(store->activeStyleID(), WritingStyle::defaultStyleID());
    EXPECT_EQ(store->appOverrides().count(QStringLiteral("org.b.app")), 0u); // held nothing else
    ASSERT_EQ(store->appOverrides().count(QStringLiteral("org.a.app")), 1u);
    EXPECT_FALSE(store->appOverrides().at(QStringLiteral("org.a.app")).assignedStyleID);
}

TEST_F(StyleEditorModelTest, AnUnknownIdEditsTheBuiltInStyleAsStored)
{
    auto general = builtIn();
    general.name = QStringLiteral("Everyday");
    general.prompt = QStringLiteral("Keep it brief.");
    store->saveStyle(general);
    auto model = shown(QUuid::createUuid());
    EXPECT_EQ(model.draft().id(), WritingStyle::defaultStyleID());
    model.setColorID(QStringLiteral("teal"));
    const auto after = builtIn();
    EXPECT_EQ(after.name, "Everyday");
    EXPECT_EQ(after.prompt, "Keep it brief.");
    EXPECT_EQ(after.colorID, "teal");
}

QStringList options(const StyleEditorModel& model, C control)
{
    for (const auto& row : model.suggestionRows())
        if (row.control == control)
            return row.options;
    return {};
}

SuggestionRow row(const StyleEditorModel& model, C control)
{
    for (const auto& r : model.suggestionRows())
        if (r.control == control)
            return r;
    ADD_FAILURE();
    return {};
}

TEST_F(StyleEditorModelTest, StyleModeOffersInheritNamedAfterTheGlobalValue)
{
    const auto work = addStyle("Work", 1);
    auto model = shown(work.id());
    EXPECT_FALSE(model.isGlobalMode());
    const struct {
        C control;
        const char* inherit;
        const char* caption;
        int optionCount;
    } fresh[] = {
        {C::timing, "Default (Balanced)", "Suggestions appear at a smooth, natural pace.", 4},
        {C::frequency, "Default (Standard)", "A moderate number of suggestions.", 4},
        {C::length, "Default (Medium)", "A few words at a time.", 5},
        {C::continuation, "Default (On)", "Suggestions keep coming after you finish a sentence.", 3},
        {C::trailingSpace, "Default (On)", "Accepted words land with a following space, so you keep typing.", 3},
    };
    for (const auto& f : fresh) {
        const auto r = row(model, f.control);
        EXPECT_FALSE(r.isToggle);
        ASSERT_EQ(r.options.size(), f.optionCount);
        EXPECT_EQ(r.options[0], f.inherit);
        EXPECT_EQ(r.selectedIndex, 0);
        EXPECT_EQ(r.caption, f.caption);
    }
    EXPECT_EQ(options(model, C::length), (QStringList{"Default (Medium)", "Short", "Medium", "Long", "Very Long"}));

    // Own value Short with a global 16: the caption is the style's, the inherit label the global's.
    settings.setCompletionMaxWords(16);
    model.chooseSuggestionOption(C::length, 1);
    EXPECT_EQ(stored(work.id())->maxWords, OverrideValue<std::int64_t>::value(2));
    EXPECT_EQ(row(model, C::length).caption, "A word or two at a time.");
    EXPECT_EQ(row(model, C::length).options[0], "Default (Very Long)");
    // Back to inherit: stored as inherit, the caption follows the global value.
    model.chooseSuggestionOption(C::length, 0);
    EXPECT_TRUE(stored(work.id())->maxWords.isInherit());
    EXPECT_EQ(row(model, C::length).caption, "A full sentence or more.");
    model.chooseSuggestionOption(C::continuation, 2);
    EXPECT_EQ(stored(work.id())->continueAfterSentenceEnd, OverrideValue<bool>::value(false));
    EXPECT_EQ(row(model, C::continuation).caption, "Suggestions wait until you start the next sentence.");
    // A changed global setting shows in the inherit label at once.
    settings.setSuggestionCadence(core::SuggestionCadence::relaxed);
    EXPECT_EQ(row(model, C::timing).options[0], "Default (Relaxed)");
    EXPECT_EQ(row(model, C::timing).caption, "Suggestions appear only when you pause typing.");
}

TEST_F(StyleEditorModelTest, AStoredLengthOutsideTheChoicesSelectsNothing)
{
    auto odd = addStyle("Odd", 1);
    odd.maxWords = OverrideValue<std::int64_t>::value(5);
    store->saveStyle(odd);
    auto model = shown(odd.id());
    EXPECT_EQ(row(model, C::length).selectedIndex, -1);
    EXPECT_EQ(row(model, C::length).caption, "A few words at a time.");
}

TEST_F(StyleEditorModelTest, TheBuiltInStyleEditsTheGlobalSettings)
{
    auto model = shown(WritingStyle::defaultStyleID());
    ASSERT_TRUE(model.isGlobalMode());
    EXPECT_EQ(options(model, C::timing), (QStringList{"Instant", "Balanced", "Relaxed"}));
    EXPECT_TRUE(row(model, C::continuation).isToggle);
    EXPECT_TRUE(row(model, C::trailingSpace).toggleOn);
    const WritingStyle before = builtIn();
    model.chooseSuggestionOption(C::timing, 2);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("quillbolt.suggestionCadence")), QStringLiteral("relaxed"));
    model.setSuggestionToggle(C::trailingSpace, false);
    EXPECT_FALSE(settings.spaceAfterAcceptedWord());
    EXPECT_EQ(row(model, C::trailingSpace).caption, "Accepted words land without a trailing space.");
    EXPECT_EQ(builtIn(), before); // the style itself is neither changed nor saved
    EXPECT_EQ(delivered(), 0);
    // A global length of 0 or less reads as Medium.
    settings.setCompletionMaxWords(0);
    EXPECT_EQ(row(model, C::length).selectedIndex, 1);
    EXPECT_EQ(row(model, C::length).caption, "A few words at a time.");
}

} // namespace
} // namespace qb::app
