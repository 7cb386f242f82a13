#pragma once
// The tray icon and its menu. The icon shows the status image for the current flags; the menu is
// the menu model turned into a QMenu, rebuilt whenever a value the model reads changes and again
// each time it is about to show (the resume title counts down by the clock). Rebuilds caused by a
// store change are deferred to the event loop, so an action that changes a store never deletes the
// QAction that is still delivering it.
//
// A left click on the icon opens the menu as a right click does.
//
// QSystemTrayIcon speaks the StatusNotifierItem protocol where the desktop has it and the X11
// system tray elsewhere. Main thread only.
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/app/MenuModel.h"
#include "QuillBolt/app/StatusImage.h"

#include <QColor>
#include <QIcon>
#include <QObject>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace qb::base { class Clock; }

namespace qb::app {

class TrayController final : public QObject {
    Q_OBJECT
public:
    // Every reference outlives the controller. `iconColor` colours the monochrome status image
    // (invalid: a light grey), which carries an outline in the contrasting tone.
    TrayController(AppState& state, SettingsManager& settings, WritingConfigStore& styles, ShellActions& actions,
                   base::NotificationCenter& notifications, const base::Clock& clock, QColor iconColor = {},
                   QObject* parent = nullptr);
    ~TrayController() override;
    Q_DISABLE_COPY_MOVE(TrayController)

    // Shows the icon in the tray (when the desktop has one).
    void show();
    QSystemTrayIcon& trayIcon() const { return *m_tray; }
    QMenu& menu() const { return *m_menu; }
    StatusFlags flags() const { return m_flags; }
    // The model the menu shows now, built afresh.
    QList<MenuItem> menuModel() const;
    // Recomputes the icon and the menu at once.
    void refresh();

    // The QAction property that marks a title drawn in the secondary colour.
    static constexpr const char* kDimmedProperty = "qbDimmed";
    // Fills `menu` from the model (clearing it first).
    static void populate(QMenu& menu, const QList<MenuItem>& items);
    // The status icon for `flags` at the tray's usual sizes: the glyph in `color` outlined in
    // the contrasting tone, so it shows on dark and light panels, and dimmed as a whole.
    static QIcon statusIcon(StatusFlags flags, const QColor& color);

private:
    void scheduleRefresh();
    void refreshIcon();

    AppState& m_state;
    SettingsManager& m_settings;
    WritingConfigStore& m_styles;
    ShellActions& m_actions;
    base::NotificationCenter& m_notifications;
    const base::Clock& m_clock;
    QColor m_iconColor;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray;
    StatusFlags m_flags;
    bool m_iconShown = false;
    bool m_refreshPending = false;
    std::vector<base::Subscription> m_subscriptions;
};

} // namespace qb::app
