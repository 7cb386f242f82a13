// The writing tab's widgets: the rail's rows and gestures, the editor's header, delete bar and
// "Used in" rows, all over a real writing-configuration store.
#include "StyleScreenFixture.h"

#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/settings/StyleRail.h"
#include "QuillBolt/settings/WritingTab.h"

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

namespace qb::app {
namespace {

using core::WritingStyle;

class WritingTabTest : public testing::StyleScreenFixture {
protected:
    std::unique_ptr<WritingTab> makeTab()
    {
        WritingTab::Services s{services(), loop, [this](const QString& id) { opened << id; },
                               [](const QString& id) -> std::optional<InstalledApplication> {
                                   if (id == QLatin1String("org.gnome.TextEditor"))
                                       return InstalledApplication{QStringLiteral("Text Editor"), {}};
                                   return std::nullopt;
                               },
                               [](std::size_t) { return std::size_t(0); }};
        auto tab = std::make_unique<WritingTab>(std::move(s));
        tab->resize(1000, 800);
        tab->show();
        return tab;
    }
    static StyleListItem* rowNamed(WritingTab& tab, const QString& name)
    {
        for (StyleListItem* row : tab.rail()->rows())
            if (row->style().name == name)
                return row;
        return nullptr;
    }
    static void doubleClick(QWidget* w)
    {
        const QPointF at(10, 10);
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
            QCoreApplication::sendEvent(w, &e);
        }
    }
    QStringList opened;
};

TEST_F(WritingTabTest, RailMarksTheDefaultStyleAndDoubleClickMakesOne)
{
    const auto work = addStyle("Work", 2);
    addStyle("Home", 1);
    auto tab = makeTab();
    EXPECT_EQ(tab->rail()->width(), 250);
    QStringList names;
    for (StyleListItem* row : tab->rail()->rows()) {
        names << row->style().name;
        EXPECT_EQ(row->toolTip(), "Double-click to set as default");
    }
    EXPECT_EQ(names, (QStringList{"General", "Home", "Work"}));
    StyleListItem* general = rowNamed(*tab, "General");
    EXPECT_TRUE(general->isActive() && general->isSelected());
    EXPECT_EQ(general->accessibleName(), "General, default style");
    EXPECT_EQ(rowNamed(*tab, "Work")->accessibleName(), "Work");
    QAccessibleInterface* home = QAccessible::queryAccessibleInterface(rowNamed(*tab, "Home"));
    ASSERT_NE(home, nullptr);
    ASSERT_NE(home->actionInterface(), nullptr);
    EXPECT_FALSE(home->state().selected);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(general)->state().selected);
    home->actionInterface()->doAction(QStringLiteral("Set as Default"));
    EXPECT_TRUE(rowNamed(*tab, "Home")->isActive());

    int before = delivered();
    rowNamed(*tab, "Work")->click(); // a single click only selects
    EXPECT_EQ(delivered() - before, 0);
    EXPECT_TRUE(rowNamed(*tab, "Home")->isActive());
    before = delivered();
    doubleClick(rowNamed(*tab, "Work"));
    EXPECT_EQ(delivered() - before, 1);
    EXPECT_EQ(store->activeStyleID(), work.id());
    EXPECT_TRUE(rowNamed(*tab, "Work")->isActive() && rowNamed(*tab, "Work")->isSelected());
    EXPECT_FALSE(rowNamed(*tab, "General")->isActive());
    EXPECT_EQ(tab->editor()->styleID(), work.id());
    EXPECT_FALSE(tab->editor()->defaultBadge()->isHidden());
    EXPECT_TRUE(tab->editor()->setDefaultButton()->isHidden());
}

TEST_F(WritingTabTest, NewStyleIsSelectedWithItsNameFieldFocused)
{
    auto tab = makeTab();
    tab->rail()->newStyleButton()->click();
    const QUuid created = tab->model().resolvedSelectedID();
    ASSERT_NE(created, WritingStyle::defaultStyleID());
    EXPECT_EQ(tab->editor()->styleID(), created);
    EXPECT_EQ(tab->editor()->nameField()->text(), "New Style");
    EXPECT_EQ(rowNamed(*tab, "New Style")->isSelected(), true);
    EXPECT_NE(tab->window()->focusWidget(), tab->editor()->nameField());
    loop.runUntilIdle(); // the focus request waits for the next turn of the main loop
    EXPECT_EQ(tab->window()->focusWidget(), tab->editor()->nameField());

    // Coming back to it later shows the editor without that focus.
    rowNamed(*tab, "General")->click();
    rowNamed(*tab, "New Style")->click();
    tab->editor()->nameField()->clearFocus();
    loop.runUntilIdle();
    EXPECT_NE(tab->window()->focusWidget(), tab->editor()->nameField());
}

TEST_F(WritingTabTest, DeletingSelectsTheBuiltInStyleEvenWhenAnotherIsDefault)
{
    const auto home = addStyle("Home", 1);
    const auto work = addStyle("Work", 2);
    store->setActiveStyleID(home.id());
    auto tab = makeTab();
    rowNamed(*tab, "Work")->click();
    ASSERT_EQ(tab->editor()->styleID(), work.id());
    ASSERT_NE(tab->editor()->deleteBar(), nullptr);
    tab->editor()->confirmDelete();
    ASSERT_NE(tab->editor()->deleteConfirmation(), nullptr);
    EXPECT_EQ(tab->editor()->deleteConfirmation()->text(), QString::fromUtf8("Delete “Work”?"));
    QMessageBox* box = tab->editor()->deleteConfirmation();
    EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::RejectRole); // Return cancels
    tab->editor()->deleteConfirmation()->reject(); // cancelling changes nothing
    EXPECT_TRUE(stored(work.id()));

    tab->editor()->performDelete();
    EXPECT_FALSE(stored(work.id()));
    EXPECT_EQ(tab->editor()->styleID(), WritingStyle::defaultStyleID());
    EXPECT_EQ(store->activeStyleID(), home.id());
    EXPECT_EQ(tab->rail()->rows().size(), 2);
    EXPECT_EQ(tab->editor()->deleteBar(), nullptr); // the built-in style cannot be deleted
}

TEST_F(WritingTabTest, EditorEditsSaveAtOnceAndShowInTheRail)
{
    const auto work = addStyle("Work", 1);
    auto tab = makeTab();
    rowNamed(*tab, "Work")->click();
    StyleDetailEditor* editor = tab->editor();

    editor->openAppearancePopup();
    ASSERT_NE(editor->emojiBox(), nullptr);
    emit editor->emojiBox()->emojiPicked(QString::fromUtf8("🦉"));
    editor->colorStrip()->swatches()[6]->click(); // teal
    EXPECT_EQ(stored(work.id())->emoji, QString::fromUtf8("🦉"));
    EXPECT_EQ(stored(work.id())->colorID, "teal");
    EXPECT_EQ(rowNamed(*tab, "Work")->style().emoji, QString::fromUtf8("🦉"));

    editor->nameField()->setFocus();
    editor->nameField()->selectAll();
    editor->nameField()->insert(QStringLiteral("Office"));
    EXPECT_EQ(stored(work.id())->name, "Office");
    EXPECT_NE(rowNamed(*tab, "Office"), nullptr);

    // Typing into an automatic instruction makes it the style's own.
    EXPECT_FALSE(editor->autoLabel()->isHidden());
    EXPECT_FALSE(editor->resetToAutoButton()->isEnabled());
    editor->promptEditor()->moveCursor(QTextCursor::End);
    editor->promptEditor()->insertPlainText(QStringLiteral("!"));
    EXPECT_TRUE(stored(work.id())->prompt.endsWith(u'!'));
    EXPECT_TRUE(editor->autoLabel()->isHidden());
    EXPECT_TRUE(editor->resetToAutoButton()->isEnabled());
    editor->resetToAutoButton()->click();
    EXPECT_TRUE(stored(work.id())->prompt.isEmpty());
    EXPECT_EQ(editor->promptEditor()->accessibleDescription(), QString::fromUtf8("Auto-generated default — edit to make it your own"));

    // Language: the caption switches to the fixed-language text.
    QComboBox* language = editor->languagePicker();
    const int german = language->findData(QStringLiteral("de"));
    ASSERT_GE(german, 0);
    language->setCurrentIndex(german);
    emit language->activated(german);
    EXPECT_EQ(stored(work.id())->language, core::OverrideValue<QString>::value("de"));
    EXPECT_EQ(editor->languageCaption()->text(), "This style always writes in this language, whatever you're typing.");
}

TEST_F(WritingTabTest, UsedInListsAssignedApplicationsAndOpensThem)
{
    const auto work = addStyle("Work", 1);
    const auto other = addStyle("Other", 2);
    auto tab = makeTab();
    rowNamed(*tab, "Work")->click();
    EXPECT_EQ(tab->editor()->usedInSection(), nullptr);

    // Applications are listed by bundle identifier, not by the name shown.
    for (const char* id : {"org.gnome.TextEditor", "com.example.zed"})
        store->updateOverride(QString::fromLatin1(id), QString(), [&](core::AppOverride& o) { o.assignedStyleID = work.id(); });
    auto rows = tab->editor()->usedInRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->bundleID(), "com.example.zed");
    EXPECT_EQ(rows[0]->displayName(), "com.example.zed"); // not installed: its identifier
    EXPECT_EQ(rows[1]->displayName(), "Text Editor");
    EXPECT_EQ(rows[1]->toolTip(), "Open Text Editor settings");
    rows[1]->click();
    EXPECT_EQ(opened, QStringList{"org.gnome.TextEditor"});

    for (const char* id : {"org.gnome.TextEditor", "com.example.zed"})
        store->updateOverride(QString::fromLatin1(id), QString(), [&](core::AppOverride& o) { o.assignedStyleID = other.id(); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tab->editor()->usedInSection(), nullptr);
}

TEST_F(WritingTabTest, BuiltInStyleShowsGlobalSwitchesAndFollowsTheGeneralTab)
{
    const auto work = addStyle("Work", 1);
    auto tab = makeTab();
    EXPECT_NE(tab->editor()->suggestionSwitch(SuggestionControl::continuation), nullptr);
    EXPECT_EQ(tab->editor()->suggestionPicker(SuggestionControl::continuation), nullptr);
    tab->editor()->suggestionSwitch(SuggestionControl::continuation)->click();
    EXPECT_FALSE(settings.continueAfterSentenceEnd());

    rowNamed(*tab, "Work")->click();
    QComboBox* timing = tab->editor()->suggestionPicker(SuggestionControl::timing);
    ASSERT_NE(timing, nullptr);
    EXPECT_EQ(timing->itemText(0), "Default (Balanced)");
    settings.setSuggestionCadence(core::SuggestionCadence::instant); // changed in the general tab
    EXPECT_EQ(timing->itemText(0), "Default (Instant)");
    EXPECT_EQ(tab->editor()->suggestionCaption(SuggestionControl::timing)->text(), "Suggestions appear instantly as you type.");
    EXPECT_EQ(tab->editor()->suggestionCaption(SuggestionControl::continuation)->text(),
              "Suggestions wait until you start the next sentence.");
}

TEST(DesktopEntryTest, NameAndIconComeFromTheMainGroupOnly)
{
    const auto app = parseDesktopEntry("[Desktop Action new]\nName=New Window\n\n[Desktop Entry]\nType=Application\n"
                                       "Name[de]=Texteditor\nName=Text Editor\nIcon=/nonexistent/icon.svg\n");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "Text Editor");
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nType=Application\n"));
    EXPECT_FALSE(parseDesktopEntry("[Other]\nName=Elsewhere\n"));
    EXPECT_EQ(appDisplayName(QStringLiteral("org.example.Missing"), desktopEntryApplications()), "org.example.Missing");
}

} // namespace
} // namespace qb::app
