#pragma once
// The settings window: a toolbar of the ten tabs (icon above label, exclusive, not customisable)
// over the selected tab's view. The window title, the toolbar's checked item and the content always
// name the same tab, because only select() changes the selection.
//
// Each switch to another tab builds that tab's view afresh from its factory (its transient state
// — search text, open confirmations, selections — starts over); selecting the tab already shown
// rebuilds nothing. A tab without a factory shows a placeholder panel with its title and symbol.
// The window starts on General, with a content area of 976 × 880; the content is kept between
// 720 and 1136 wide and at least 480 high. Closing only hides the window and calls
// onWindowWillClose once; showing it again shows the same tab. Main thread only.
//
// By keyboard, as in GTK and Qt applications: the tab bar is in the focus chain (Left/Right,
// Home/End move along it and select), Ctrl+Tab / Ctrl+Page Down and Ctrl+Shift+Tab /
// Ctrl+Page Up select the next and previous tab (wrapping), Alt+1…Alt+9 and Ctrl+1…Ctrl+9 the
// first nine tabs and Alt+0 / Ctrl+0 the tenth; Escape (when no control wanted it) and Ctrl+W
// close the window. The control with the keyboard focus carries a focus ring. A tab switch by a key
// leaves the focus on the selected tab's button when it was in the tab bar or in the tab left.
#include "QuillBolt/settings/SettingsTab.h"

#include <QMainWindow>

#include <functional>
#include <map>

class QActionGroup;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace qb::app {

class SettingsTabSelection final : public QObject {
    Q_OBJECT
public:
    explicit SettingsTabSelection(SettingsTab tab, QObject* parent = nullptr) : QObject(parent), m_tab(tab) {}
    SettingsTab tab() const { return m_tab; }
    // A different tab is stored and announced; the same tab does nothing.
    void setTab(SettingsTab tab)
    {
        if (tab == m_tab)
            return;
        m_tab = tab;
        emit tabChanged(tab);
    }

signals:
    void tabChanged(qb::app::SettingsTab tab);

private:
    SettingsTab m_tab;
};

// Builds a tab's view; the window takes ownership of the widget it returns.
using SettingsTabFactory = std::function<QWidget*()>;

class SettingsWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kInitialContentWidth = 976;
    static constexpr int kInitialContentHeight = 880;
    static constexpr int kMinContentWidth = 720;
    static constexpr int kMaxContentWidth = 1136;
    static constexpr int kMinContentHeight = 480;

    explicit SettingsWindow(std::map<SettingsTab, SettingsTabFactory> factories = {}, QWidget* parent = nullptr);
    ~SettingsWindow() override;
    Q_DISABLE_COPY_MOVE(SettingsWindow)

    // Shows `tab`: sets the selection when it differs (rebuilding the content), then the window
    // title and the toolbar's checked item.
    void select(SettingsTab tab);
    SettingsTab selectedTab() const;
    SettingsTabSelection& selection() const { return *m_selection; }
    // The view of the selected tab.
    QWidget* currentTabView() const { return m_view; }
    QToolBar& toolbar() const { return *m_toolbar; }
    // The toolbar's action of `raw` (a tab's raw value); null for any other text.
    QAction* toolbarAction(const QString& raw) const;
    // The tab bar's button of `tab`.
    QToolButton* tabButton(SettingsTab tab) const;

    // Called when the window is closed by the user or by close(); none by default.
    std::function<void()> onWindowWillClose;
    // The owner centres the window the first time it shows it and then sets this.
    bool hasBeenPositioned = false;

    // The placeholder view of a tab whose own view is not built yet.
    static QWidget* makePlaceholder(SettingsTab tab);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toolbarItemClicked(QAction* action);
    void installKeyboardShortcuts();
    // Selects `tab` for a shortcut key: a focus lost with the view it was in goes to the tab bar.
    void selectByKeyboard(SettingsTab tab);
    // Selects the tab `steps` away from the selected one, wrapping around.
    void selectNeighbour(int steps);
    void rebuildContent();

    std::map<SettingsTab, SettingsTabFactory> m_factories;
    SettingsTabSelection* m_selection;
    QToolBar* m_toolbar;
    QActionGroup* m_group;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
    QWidget* m_view = nullptr;
};

} // namespace qb::app
