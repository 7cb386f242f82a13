#include "QuillBolt/settings/StyleAppRow.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/StyleChrome.h"

#include <QFile>
#include <QPainter>
#include <QStandardPaths>

namespace qb::app {

std::optional<InstalledApplication> parseDesktopEntry(const QByteArray& contents)
{
    InstalledApplication app;
    bool inMainGroup = false;
    QString iconName;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        if (line.startsWith("Name=") && app.name.isEmpty())
            app.name = QString::fromUtf8(line.mid(5)).trimmed();
        else if (line.startsWith("Icon=") && iconName.isEmpty())
            iconName = QString::fromUtf8(line.mid(5)).trimmed();
    }
    if (app.name.isEmpty())
        return std::nullopt;
    if (!iconName.isEmpty())
        app.icon = iconName.startsWith(u'/') ? QIcon(iconName) : QIcon::fromTheme(iconName);
    return app;
}

ApplicationLookup desktopEntryApplications()
{
    return [](const QString& bundleID) -> std::optional<InstalledApplication> {
        if (bundleID.isEmpty() || bundleID.contains(u'/'))
            return std::nullopt;
        const QString path =
            QStandardPaths::locate(QStandardPaths::ApplicationsLocation, bundleID + QStringLiteral(".desktop"));
        if (path.isEmpty())
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return parseDesktopEntry(file.read(256 * 1024));
    };
}

QString appDisplayName(const QString& bundleID, const ApplicationLookup& lookup)
{
    if (lookup)
        if (const auto app = lookup(bundleID))
            return app->name;
    return bundleID;
}

StyleAppRow::StyleAppRow(const QString& bundleID, const ApplicationLookup& lookup, QWidget* parent)
    : QAbstractButton(parent), m_bundleID(bundleID)
{
    const auto app = lookup ? lookup(bundleID) : std::nullopt;
    m_name = app ? app->name : bundleID;
    if (app)
        m_icon = app->icon;
    const QString label = localized("Open %1 settings").arg(m_name);
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize StyleAppRow::sizeHint() const
{
    return {240, std::max(24, fontMetrics().height() + 6)};
}

void StyleAppRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF iconRect(0, (height() - 18) / 2.0, 18, 18);
    if (!m_icon.isNull())
        m_icon.paint(&p, iconRect.toRect());
    else
        drawStyleSymbol(p, QStringLiteral("app.dashed"), iconRect, palette().color(QPalette::PlaceholderText));
    p.setPen(palette().color(QPalette::WindowText));
    const QRectF nameRect(26, 0, width() - 26 - 8 - 12, height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(m_name, Qt::ElideRight, int(nameRect.width())));
    drawStyleSymbol(p, QStringLiteral("chevron.right"), QRectF(width() - 12, (height() - 10) / 2.0, 10, 10),
                    withOpacity(palette().color(QPalette::WindowText), 0.35));
}

} // namespace qb::app
