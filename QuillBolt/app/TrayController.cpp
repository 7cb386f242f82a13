#include "QuillBolt/app/TrayController.h"

#include "Base/runtime/Clock.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/SymbolImages.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/StyleAvatarView.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QAction>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QStyleOptionMenuItem>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

namespace qb::app {
namespace {

// A menu whose items marked "dimmed" draw their title in the secondary (placeholder) colour.
class DimmableMenu final : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        QMenu::initStyleOption(option, action);
        if (!action->property(TrayController::kDimmedProperty).toBool())
            return;
        const QColor secondary = option->palette.color(QPalette::PlaceholderText);
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            option->palette.setColor(role, secondary);
    }
};

// A writing style's avatar as the settings window draws it: its emoji on a disc of its colour.
QIcon avatarIcon(const QString& emoji, const QString& colorID, const QPalette& palette)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintStyleAvatar(painter, QPointF(0, 0), 32, emoji, styleColorOrSlate(colorID), palette);
    painter.end();
    return QIcon(pixmap);
}

// Light, because most panels are dark; the outline keeps it legible on a light one.
QColor defaultIconColor()
{
    return QColor(0xf5, 0xf5, 0xf5);
}

// `glyph` (only its alpha counts) in `color` over an outline one pixel wide in the colour that
// contrasts with it: the icon reads on a dark panel and on a light one alike, and a dimmed glyph
// dims its outline with it.
QImage outlinedGlyph(const QImage& glyph, const QColor& color)
{
    const QImage source = glyph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QColor edge = color.lightnessF() >= 0.5 ? QColor(0x1a, 0x1a, 0x1a) : QColor(0xf5, 0xf5, 0xf5);
    QImage outline(source.size(), QImage::Format_ARGB32_Premultiplied);
    outline.fill(Qt::transparent);
    // The glyph's alpha grown by one pixel in every direction.
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            int alpha = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (source.valid(x + dx, y + dy))
                        alpha = std::max(alpha, qAlpha(source.pixel(x + dx, y + dy)));
            QColor c = edge;
            c.setAlpha(alpha);
            outline.setPixelColor(x, y, c);
        }
    }
    QPainter painter(&outline);
    painter.drawImage(0, 0, tinted(source, color));
    painter.end();
    outline.setDevicePixelRatio(glyph.devicePixelRatio());
    return outline;
}

} // namespace

TrayController::TrayController(AppState& state, SettingsManager& settings, WritingConfigStore& styles,
                               ShellActions& actions, base::NotificationCenter& notifications, const base::Clock& clock,
                               QColor iconColor, QObject* parent)
    : QObject(parent), m_state(state), m_settings(settings), m_styles(styles), m_actions(actions),
      m_notifications(notifications), m_clock(clock), m_iconColor(iconColor.isValid() ? iconColor : defaultIconColor()),
      m_menu(std::make_unique<DimmableMenu>()), m_tray(new QSystemTrayIcon(this))
{
    m_tray->setToolTip(kProgramName);
    m_tray->setContextMenu(m_menu.get());
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { populate(*m_menu, menuModel()); });
    // A left click opens the same menu as a right click, where the pointer is, as tray icons do.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible())
            m_menu->popup(QCursor::pos());
    });

    using P = AppState::Property;
    for (const P p : {P::currentBundleID, P::currentAppName, P::pausedUntil, P::engineHealth})
        m_subscriptions.push_back(m_state.observe(p, [this] { scheduleRefresh(); }));
    using S = SettingsManager::Property;
    for (const S p : {S::hasCompletedOnboarding, S::overlayMode, S::windowContextEnabled, S::clipboardContextEnabled,
                      S::learningEnabled})
        m_subscriptions.push_back(m_settings.observe(p, [this] { scheduleRefresh(); }));
    using W = WritingConfigStore::Property;
    for (const W p : {W::styles, W::appOverrides, W::activeStyleID})
        m_subscriptions.push_back(m_styles.observe(p, [this] { scheduleRefresh(); }));
    refresh();
}

TrayController::~TrayController() = default;

void TrayController::show()
{
    m_tray->show();
}

QList<MenuItem> TrayController::menuModel() const
{
    const QFontMetricsF metrics(m_menu->font());
    return buildMenuModel({m_state, m_settings, m_styles, m_actions, m_notifications, m_clock.wallSeconds(),
                           [metrics](const QString& text) { return metrics.horizontalAdvance(text); }});
}

void TrayController::refresh()
{
    m_refreshPending = false;
    refreshIcon();
    populate(*m_menu, menuModel());
}

void TrayController::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshPending)
            refresh();
    });
}

void TrayController::refreshIcon()
{
    const StatusFlags flags = statusFlags(statusInputs(m_state, m_settings, m_styles, m_clock.wallSeconds()));
    if (m_iconShown && flags == m_flags)
        return;
    m_flags = flags;
    m_iconShown = true;
    m_tray->setIcon(statusIcon(flags, m_iconColor));
}

QIcon TrayController::statusIcon(StatusFlags flags, const QColor& color)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        const QImage image = statusItemImage(flags, QSizeF(size, size), 1.0);
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(outlinedGlyph(image, color)));
    }
    return icon;
}

void TrayController::populate(QMenu& menu, const QList<MenuItem>& items)
{
    // Symbols take the menu's text colour, not the tray's: the menu has its own background.
    const QColor iconColor = menu.palette().color(QPalette::Text);
    // Submenus are children of the menu, not actions it owns: they go with the rebuild too.
    for (QMenu* sub : menu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    menu.clear();
    for (const MenuItem& item : items) {
        switch (item.kind) {
        case MenuItem::Kind::separator:
            menu.addSeparator();
            continue;
        case MenuItem::Kind::submenu: {
            auto* sub = new DimmableMenu(item.title, &menu);
            menu.addMenu(sub);
            populate(*sub, item.children);
            QAction* a = sub->menuAction();
            a->setProperty(kDimmedProperty, item.dimmed);
            if (!item.avatarEmoji.isEmpty())
                a->setIcon(avatarIcon(item.avatarEmoji, item.avatarColorID, menu.palette()));
            else if (!item.appIconBundleID.isEmpty())
                a->setIcon(QIcon::fromTheme(item.appIconBundleID));
            a->setEnabled(item.enabled);
            continue;
        }
        case MenuItem::Kind::action:
        case MenuItem::Kind::toggle:
            break;
        }
        QAction* a = menu.addAction(item.title);
        a->setEnabled(item.enabled);
        a->setProperty(kDimmedProperty, item.dimmed);
        if (!item.symbol.isEmpty())
            a->setIcon(symbolIcon(item.symbol, iconColor));
        else if (!item.avatarEmoji.isEmpty())
            a->setIcon(avatarIcon(item.avatarEmoji, item.avatarColorID, menu.palette()));
        if (!item.shortcut.isEmpty())
            a->setShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText));
        if (item.kind == MenuItem::Kind::toggle) {
            a->setCheckable(true);
            a->setChecked(item.checked);
            if (item.toggled)
                QObject::connect(a, &QAction::toggled, &menu, item.toggled);
        } else if (item.trigger) {
            QObject::connect(a, &QAction::triggered, &menu, [fn = item.trigger] { fn(); });
        }
    }
}

} // namespace qb::app
