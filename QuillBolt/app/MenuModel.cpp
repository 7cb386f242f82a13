#include "QuillBolt/app/MenuModel.h"

#include "AutoCompleteCore/configuration/AppOverride.h"
#include "AutoCompleteCore/configuration/WritingStyle.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/ShellActions.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <algorithm>
#include <cmath>

namespace qb::app {

using core::OverlayMode;
using ToggleField = WritingConfigStore::ToggleField;

QString resumeTitle(std::optional<double> pausedUntil, double now)
{
    const QString resume = localized("Resume");
    if (!pausedUntil || *pausedUntil - now <= 0)
        return resume;
    const auto minutes = static_cast<long long>(std::trunc((*pausedUntil - now) / 60.0));
    const QString prefix = localized("Resume  \u00B7  ");
    if (minutes < 1)
        return prefix + localized("<1 min remaining");
    if (minutes <= 59)
        return prefix + localized("%1 min remaining").arg(minutes);
    const long long hours = minutes / 60;
    const long long rest = minutes % 60;
    if (rest == 0)
        return prefix + localized("%1h remaining").arg(hours);
    return prefix + localized("%1h %2m remaining").arg(hours).arg(rest);
}

QString checkmarkedTitle(const QString& title, const std::function<qreal(const QString&)>& textWidth)
{
    const QString mark = QStringLiteral("\u2713");
    const qreal space = std::max<qreal>(textWidth(QStringLiteral(" ")), 1);
    const auto n = static_cast<long long>(std::round((kCheckmarkColumn - textWidth(mark) - textWidth(title)) / space));
    return title + QString(n >= 3 ? int(n) : 2, QLatin1Char(' ')) + mark;
}

QString styleDisplayName(const core::WritingStyle& style)
{
    const QString name = style.name.trimmed();
    return name.isEmpty() ? localized("Untitled") : name;
}

QString overlayModeDisplayName(OverlayMode mode)
{
    switch (mode) {
    case OverlayMode::inline_: return localized("Inline");
    case OverlayMode::bubble: return localized("Bubble");
    case OverlayMode::auto_: break;
    }
    return localized("Auto");
}

void sortStylesDefaultFirst(QList<core::WritingStyle>& styles)
{
    std::stable_sort(styles.begin(), styles.end(), [](const core::WritingStyle& a, const core::WritingStyle& b) {
        if (a.isDefault != b.isDefault)
            return a.isDefault;
        return a.sortIndex < b.sortIndex;
    });
}

namespace {

MenuItem action(QString title, std::function<void()> trigger)
{
    MenuItem item;
    item.title = std::move(title);
    item.trigger = std::move(trigger);
    return item;
}

MenuItem toggle(QString title, bool on, std::function<void(bool)> toggled)
{
    MenuItem item;
    item.kind = MenuItem::Kind::toggle;
    item.title = std::move(title);
    item.checked = on;
    item.toggled = std::move(toggled);
    return item;
}

MenuItem submenu(QString title, QList<MenuItem> children)
{
    MenuItem item;
    item.kind = MenuItem::Kind::submenu;
    item.title = std::move(title);
    item.children = std::move(children);
    return item;
}

void setAvatar(MenuItem& item, const core::WritingStyle& style)
{
    item.avatarEmoji = style.emoji;
    item.avatarColorID = style.colorID;
}

class Builder {
public:
    explicit Builder(const MenuContext& c) : m_c(c) {}

    QList<MenuItem> build()
    {
        QList<MenuItem> menu;
        const bool onboarded = m_c.settings.hasCompletedOnboarding();
        if (onboarded)
            appendStatusRow(menu);
        if (!onboarded) {
            ShellActions& actions = m_c.actions;
            menu << action(localized("Continue Setup..."), [&actions] {
                actions.showInTaskbar();
                actions.showOnboardingPanel();
            });
            menu << MenuItem::separator();
        } else if (m_c.state.pausedUntil() && *m_c.state.pausedUntil() > m_c.now) {
            ShellActions& actions = m_c.actions;
            menu << action(resumeTitle(m_c.state.pausedUntil(), m_c.now), [&actions] { actions.resumeFromPause(); });
            menu << MenuItem::separator();
        } else {
            menu << (hasFrontmostApp() ? frontmostAppMenu() : defaultStyleMenu());
            menu << MenuItem::separator();
            ShellActions& actions = m_c.actions;
            menu << action(localized("Pause for 30 Minutes"), [&actions] { actions.schedulePauseResumeTimer(1800); });
            menu << action(localized("Pause for 1 Hour"), [&actions] { actions.schedulePauseResumeTimer(3600); });
            menu << action(localized("Pause Until Tomorrow"), [&actions] { actions.pauseUntilTomorrow(); });
            menu << MenuItem::separator();
        }
        if (onboarded) {
            ShellActions& actions = m_c.actions;
            MenuItem settings = action(localized("Settings..."), [&actions] { actions.openSettingsWindow(false, std::nullopt); });
            settings.shortcut = QStringLiteral("Ctrl+,");
            menu << settings;
            menu << MenuItem::separator();
        }
        ShellActions& actions = m_c.actions;
        MenuItem quit = action(localized("Quit QuillBolt"), [&actions] { actions.quit(); });
        quit.shortcut = QStringLiteral("Ctrl+Q");
        menu << quit;
        return menu;
    }

private:
    void appendStatusRow(QList<MenuItem>& menu) const
    {
        using Kind = EngineHealth::Kind;
        ShellActions& actions = m_c.actions;
        MenuItem row;
        switch (m_c.state.engineHealth().kind) {
        case Kind::accessibilityRevoked:
            row = action(localized("Accessibility permission needed \u2014 Fix\u2026"),
                         [&actions] { actions.openAccessibilitySettings(); });
            row.symbol = QStringLiteral("exclamationmark.triangle.fill");
            break;
        case Kind::modelNotLoaded:
            row = action(localized("Model not loaded \u2014 Open Settings"),
                         [&actions] { actions.openSettingsWindow(false, SettingsTab::model); });
            row.symbol = QStringLiteral("exclamationmark.triangle.fill");
            break;
        case Kind::modelLoading:
            row = action(localized("Model loading\u2026"), {});
            row.symbol = QStringLiteral("hourglass");
            row.enabled = false;
            break;
        case Kind::lowMemory:
            row = action(localized("Paused \u2014 low memory on this computer"), {});
            row.symbol = QStringLiteral("memorychip");
            row.enabled = false;
            break;
        case Kind::paused:
        case Kind::modelSleeping:
        case Kind::healthy:
            return;
        }
        menu << row << MenuItem::separator();
    }

    bool hasFrontmostApp() const
    {
        const auto& id = m_c.state.currentBundleID();
        const auto& own = m_c.state.ownBundleID();
        return id && m_c.state.currentAppName() && (!own || *own != *id);
    }

    QString frontmostAppName() const { return m_c.state.currentAppName().value_or(localized("this app")); }

    const core::AppOverride* frontmostOverride() const
    {
        const auto& id = m_c.state.currentBundleID();
        if (!id)
            return nullptr;
        const auto it = m_c.styles.appOverrides().find(*id);
        return it == m_c.styles.appOverrides().end() ? nullptr : &it->second;
    }

    std::optional<QUuid> frontmostStyleID() const
    {
        const core::AppOverride* ov = frontmostOverride();
        return ov ? ov->assignedStyleID : std::nullopt;
    }

    std::optional<core::WritingStyle> frontmostStyle() const
    {
        const auto id = frontmostStyleID();
        if (!id)
            return std::nullopt;
        for (const core::WritingStyle& s : m_c.styles.styles())
            if (s.id() == *id)
                return s;
        return std::nullopt;
    }

    QList<core::WritingStyle> sortedStyles() const
    {
        QList<core::WritingStyle> styles = m_c.styles.styles();
        sortStylesDefaultFirst(styles);
        return styles;
    }

    QString autoStyleTitle() const
    {
        return localized("Auto (") + styleDisplayName(m_c.styles.activeStyle()) + QStringLiteral(")");
    }

    OverlayMode globalOverlayMode() const
    {
        const QString raw = m_c.settings.overlayMode();
        if (raw == QLatin1String("inline"))
            return OverlayMode::inline_;
        if (raw == QLatin1String("bubble"))
            return OverlayMode::bubble;
        return OverlayMode::auto_;
    }

    QString defaultOverlayTitle() const
    {
        return localized("Default (") + overlayModeDisplayName(globalOverlayMode()) + QStringLiteral(")");
    }

    QString titled(const QString& title, bool checked) const
    {
        return checked ? checkmarkedTitle(title, m_c.textWidth) : title;
    }

    // Runs `edit` with the frontmost application's identifier and the display name store edits
    // carry, both read when the item is chosen; nothing without an identifier.
    std::function<void()> forFrontmostApp(std::function<void(WritingConfigStore&, const QString&, const QString&)> edit) const
    {
        const AppState& state = m_c.state;
        WritingConfigStore& store = m_c.styles;
        return [&state, &store, edit = std::move(edit)] {
            if (const auto& id = state.currentBundleID())
                edit(store, *id, state.currentAppName().value_or(localized("this app")));
        };
    }

    MenuItem frontmostAppMenu() const
    {
        const QString name = frontmostAppName();
        const auto& bundleID = m_c.state.currentBundleID();
        const bool suggestionsOn = !bundleID || m_c.styles.isSuggestionsEnabled(*bundleID);
        const auto style = frontmostStyle();

        QList<MenuItem> children;
        const AppState& state = m_c.state;
        WritingConfigStore& store = m_c.styles;
        children << toggle(localized("Disable for ") + name, !suggestionsOn, [&state, &store](bool on) {
            if (const auto& id = state.currentBundleID())
                store.setSuggestionsEnabled(*id, state.currentAppName().value_or(QString()), !on);
        });
        AppState& mutableState = m_c.state;
        ShellActions& actions = m_c.actions;
        children << action(localized("Manage ") + name + QStringLiteral("\u2026"), [&mutableState, &actions] {
            if (const auto id = mutableState.currentBundleID())
                mutableState.setPendingAppSelection(*id);
            actions.openSettingsWindow(false, SettingsTab::apps);
        });
        if (suggestionsOn) {
            children << MenuItem::separator() << appStyleMenu(style);
            children << action(localized("Manage Styles\u2026"),
                                [&actions] { actions.openSettingsWindow(false, SettingsTab::writing); });
            children << MenuItem::separator();
            children << contextToggle(localized("Include Window Context"), ToggleField::disableWindowContext,
                                      m_c.settings.windowContextEnabled());
            children << contextToggle(localized("Include Clipboard Context"), ToggleField::disableClipboardContext,
                                      m_c.settings.clipboardContextEnabled());
            MenuItem learn = contextToggle(localized("Learn from ") + name, ToggleField::disableLearning,
                                           m_c.settings.learningEnabled());
            learn.enabled = m_c.settings.learningEnabled();
            children << learn << MenuItem::separator() << overlayMenu();
        }

        QString title = name;
        if (!suggestionsOn)
            title += localized(" \u00B7 Disabled");
        else if (style)
            title += QStringLiteral(" \u00B7 ") + styleDisplayName(*style);
        MenuItem menu = submenu(title, children);
        menu.dimmed = !suggestionsOn;
        menu.appIconBundleID = bundleID.value_or(QString());
        return menu;
    }

    MenuItem appStyleMenu(const std::optional<core::WritingStyle>& style) const
    {
        const auto assigned = frontmostStyleID();
        QList<MenuItem> children;
        children << action(titled(autoStyleTitle(), !assigned), forFrontmostApp([](WritingConfigStore& s, const QString& id, const QString& name) {
                               s.updateOverride(id, name, [](core::AppOverride& o) { o.assignedStyleID.reset(); });
                           }));
        children.back().checked = !assigned;
        children << MenuItem::separator();
        for (const core::WritingStyle& s : sortedStyles()) {
            const bool checked = assigned && *assigned == s.id();
            const QUuid styleID = s.id();
            MenuItem item = action(titled(styleDisplayName(s), checked),
                                   forFrontmostApp([styleID](WritingConfigStore& store, const QString& id, const QString& name) {
                                       store.updateOverride(id, name, [styleID](core::AppOverride& o) { o.assignedStyleID = styleID; });
                                   }));
            item.checked = checked;
            setAvatar(item, s);
            children << item;
        }
        MenuItem menu = submenu(localized("Style: ") + (style ? styleDisplayName(*style) : autoStyleTitle()), children);
        if (style)
            setAvatar(menu, *style);
        return menu;
    }

    MenuItem defaultStyleMenu() const
    {
        const core::WritingStyle active = m_c.styles.activeStyle();
        QList<MenuItem> children;
        WritingConfigStore& store = m_c.styles;
        base::NotificationCenter& notifications = m_c.notifications;
        for (const core::WritingStyle& s : sortedStyles()) {
            const bool checked = s.id() == m_c.styles.activeStyleID();
            const QUuid styleID = s.id();
            MenuItem item = action(titled(styleDisplayName(s), checked), [&store, &notifications, styleID] {
                store.setActiveStyleID(styleID);
                notifications.post(WritingConfigStore::writingConfigDidChangeName);
            });
            item.checked = checked;
            setAvatar(item, s);
            children << item;
        }
        ShellActions& actions = m_c.actions;
        children << MenuItem::separator()
                 << action(localized("Manage Styles\u2026"), [&actions] { actions.openSettingsWindow(false, SettingsTab::writing); });
        MenuItem menu = submenu(localized("Style: ") + styleDisplayName(active), children);
        setAvatar(menu, active);
        return menu;
    }

    MenuItem contextToggle(const QString& title, ToggleField field, bool globalOn) const
    {
        bool shown = globalOn;
        if (const core::AppOverride* ov = frontmostOverride()) {
            const core::OverrideValue<bool>& value = field == ToggleField::disableWindowContext ? ov->disableWindowContext
                                                   : field == ToggleField::disableClipboardContext ? ov->disableClipboardContext
                                                                                                    : ov->disableLearning;
            if (value.isValue())
                shown = !value.valueOr(false);
        }
        const AppState& state = m_c.state;
        WritingConfigStore& store = m_c.styles;
        return toggle(title, shown, [&state, &store, field, globalOn](bool on) {
            if (const auto& id = state.currentBundleID())
                store.setOverrideToggle(*id, state.currentAppName().value_or(localized("this app")), field, on, globalOn);
        });
    }

    MenuItem overlayMenu() const
    {
        const core::AppOverride* ov = frontmostOverride();
        const core::OverrideValue<OverlayMode> current = ov ? ov->overlayModeOverride : core::OverrideValue<OverlayMode>::inherit();
        QList<MenuItem> children;
        const auto set = [this](core::OverrideValue<OverlayMode> value) {
            return forFrontmostApp([value](WritingConfigStore& s, const QString& id, const QString& name) {
                s.setOverlayModeOverride(id, name, value);
            });
        };
        children << action(titled(defaultOverlayTitle(), current.isInherit()), set(core::OverrideValue<OverlayMode>::inherit()));
        children.back().checked = current.isInherit();
        children << MenuItem::separator();
        for (const OverlayMode mode : core::allCases<OverlayMode>()) {
            const bool checked = current.isValue(mode);
            children << action(titled(overlayModeDisplayName(mode), checked), set(core::OverrideValue<OverlayMode>::value(mode)));
            children.back().checked = checked;
        }
        const QString label = current.isInherit() ? defaultOverlayTitle() : overlayModeDisplayName(current.valueOr(OverlayMode::auto_));
        return submenu(localized("Overlay: ") + label, children);
    }

    const MenuContext& m_c;
};

} // namespace

QList<MenuItem> buildMenuModel(const MenuContext& context)
{
    return Builder(context).build();
}

} // namespace qb::app
