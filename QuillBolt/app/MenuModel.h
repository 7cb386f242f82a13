#pragma once
// The tray menu as data: every item's title (the exact characters shown), symbol, check state,
// enabled state, shortcut and action, computed from the application state, the settings store and
// the writing-configuration store at the moment it is built. The tray controller turns it into a
// QMenu; tests read it without a screen.
//
// The menu keeps no state of its own: it is rebuilt whenever a value it read changes and whenever
// it is about to show. Every action runs at once against the store or the shell actions and reads
// the frontmost application when it runs, so an action whose application has gone away meanwhile
// does nothing. Main thread only.
#include "AutoCompleteCore/configuration/ConfigEnums.h"

#include <QList>
#include <QString>

#include <functional>

namespace qb::base { class NotificationCenter; }
namespace qb::core { class WritingStyle; }

namespace qb::app {

class AppState;
class SettingsManager;
class ShellActions;
class WritingConfigStore;

struct MenuItem {
    enum class Kind { action, toggle, submenu, separator };

    Kind kind = Kind::action;
    QString title;
    QString symbol;             // name of a bundled symbol drawn before the title; empty: none
    QString appIconBundleID;    // the icon of this running application before the title
    QString avatarEmoji;        // a writing style's avatar before the title
    QString avatarColorID;
    bool checked = false;       // a toggle's state
    bool enabled = true;
    bool dimmed = false;        // title drawn in the secondary colour
    QString shortcut;           // portable key sequence text ("Ctrl+,"); empty: none
    std::function<void()> trigger;          // action items
    std::function<void(bool)> toggled;      // toggle items, with the new state
    QList<MenuItem> children;               // submenus

    static MenuItem separator()
    {
        MenuItem item;
        item.kind = Kind::separator;
        return item;
    }
};

struct MenuContext {
    AppState& state; // written only by the "Manage …" item (the application to select)
    const SettingsManager& settings;
    WritingConfigStore& styles;
    ShellActions& actions;
    base::NotificationCenter& notifications;
    double now;                                        // wall-clock seconds
    std::function<qreal(const QString&)> textWidth;   // width in the menu font
};

QList<MenuItem> buildMenuModel(const MenuContext& context);

// --- Titles --------------------------------------------------------------------------------------
// "Resume", or "Resume  ·  " with the time left (under a minute, minutes, or hours and minutes).
QString resumeTitle(std::optional<double> pausedUntil, double now);
// `title` followed by spaces and "✓", the check mark pushed towards a column 170 points from the
// start of the title (at least two spaces).
QString checkmarkedTitle(const QString& title, const std::function<qreal(const QString&)>& textWidth);
// The style's name without surrounding white space; "Untitled" when that leaves nothing.
QString styleDisplayName(const core::WritingStyle& style);
// "Auto", "Inline", "Bubble".
QString overlayModeDisplayName(core::OverlayMode mode);
// Stable: default-flagged styles first, then ascending sort index.
void sortStylesDefaultFirst(QList<core::WritingStyle>& styles);

inline constexpr qreal kCheckmarkColumn = 170;

} // namespace qb::app
