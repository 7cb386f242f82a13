// The settings window: its ten tabs in order, one selection behind title, toolbar and content,
// a fresh view on every switch, the close callback and the content size limits.
#include "QuillBolt/settings/SettingsWindow.h"

#include <QAction>
#include <QLabel>
#include <QToolBar>

#include <gtest/gtest.h>

namespace qb::app {
namespace {

TEST(SettingsTabTest, RawValuesTitlesAndSymbolsInToolbarOrder)
{
    QStringList raws, titles, symbols;
    for (const SettingsTab tab : kAllSettingsTabs) {
        raws << rawValue(tab);
        titles << title(tab);
        symbols << symbolName(tab);
        EXPECT_EQ(settingsTabFromRawValue(rawValue(tab)), tab);
    }
    EXPECT_EQ(raws, QStringList({"insights", "general", "display", "shortcuts", "model", "writing", "learning", "apps",
                                 "advanced", "status"}));
    EXPECT_EQ(titles, QStringList({"Insights", "General", "Display", "Shortcuts", "Model", "Writing", "Learning", "Apps",
                                   "Advanced", "Status"}));
    EXPECT_EQ(symbols, QStringList({"chart.bar.xaxis", "gear", "paintpalette", "keyboard", "cpu", "pencil.line", "brain",
                                    "square.grid.2x2", "slider.horizontal.3", "info.circle"}));
    for (const char* other : {"General", "GENERAL", "", "settings"})
        EXPECT_FALSE(settingsTabFromRawValue(QString::fromLatin1(other)).has_value()) << other;
}

TEST(SettingsWindowTest, StartsOnGeneralWithTheTenTabsAndPlaceholders)
{
    SettingsWindow window;
    EXPECT_EQ(window.windowTitle(), "General");
    EXPECT_EQ(window.selectedTab(), SettingsTab::general);
    QStringList labels;
    for (const QAction* a : window.toolbar().actions()) {
        labels << a->text();
        EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
        EXPECT_EQ(a->isChecked(), a->text() == "General");
    }
    EXPECT_EQ(labels, QStringList({"Insights", "General", "Display", "Shortcuts", "Model", "Writing", "Learning", "Apps",
                                   "Advanced", "Status"}));
    EXPECT_FALSE(window.toolbar().isMovable());
    EXPECT_EQ(window.toolbar().toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

    QWidget* view = window.currentTabView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName(), "placeholder.general");
    EXPECT_EQ(view->findChild<QLabel*>("title")->text(), "General");
    EXPECT_EQ(view->findChild<QLabel*>("symbol")->property("symbolName").toString(), "gear");
    EXPECT_EQ(window.centralWidget()->minimumWidth(), 720);
    EXPECT_EQ(window.centralWidget()->maximumWidth(), 1136);
    EXPECT_EQ(window.centralWidget()->minimumHeight(), 480);
    EXPECT_EQ(window.centralWidget()->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(SettingsWindowTest, EverySwitchBuildsTheTabAfreshAndReselectingDoesNot)
{
    int built = 0;
    SettingsWindow window({{SettingsTab::model, [&built] {
                                ++built;
                                auto* w = new QWidget;
                                w->setObjectName("model view");
                                return w;
                            }}});
    int changes = 0;
    QObject::connect(&window.selection(), &SettingsTabSelection::tabChanged, [&changes] { ++changes; });

    window.toolbarAction("model")->trigger(); // a toolbar click
    EXPECT_EQ(window.selectedTab(), SettingsTab::model);
    EXPECT_EQ(window.windowTitle(), "Model");
    EXPECT_EQ(window.currentTabView()->objectName(), "model view");
    EXPECT_EQ(built, 1);

    QWidget* first = window.currentTabView();
    window.setWindowTitle("stale");
    window.select(SettingsTab::model); // already selected: no rebuild, but title and toolbar again
    EXPECT_EQ(window.currentTabView(), first);
    EXPECT_EQ(window.windowTitle(), "Model");
    EXPECT_EQ(changes, 1);

    window.toolbarAction("status")->trigger();
    EXPECT_EQ(window.windowTitle(), "Status");
    EXPECT_EQ(window.currentTabView()->objectName(), "placeholder.status");
    EXPECT_TRUE(window.toolbarAction("status")->isChecked());
    EXPECT_FALSE(window.toolbarAction("model")->isChecked());
    window.select(SettingsTab::model);
    EXPECT_EQ(built, 2);
    EXPECT_EQ(window.toolbarAction("Model"), nullptr);
}

TEST(SettingsWindowTest, ClosingHidesAndCallsTheCallbackOnce)
{
    SettingsWindow window;
    window.close(); // no callback: nothing else happens
    int closed = 0;
    window.onWindowWillClose = [&closed] { ++closed; };
    window.select(SettingsTab::apps);
    window.show();
    window.close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(window.isVisible());
    window.show();
    EXPECT_EQ(window.selectedTab(), SettingsTab::apps);
    EXPECT_EQ(window.centralWidget()->width(), 976);
}

} // namespace
} // namespace qb::app
