#include "Platform/linux/ToolkitDefaultFont.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QtEndian>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

namespace qb::platform {

namespace {

// The XSETTINGS property of the default screen's settings manager; empty without one.
QByteArray readXSettings()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QByteArray out;
    const QByteArray selection = "_XSETTINGS_S" + QByteArray::number(DefaultScreen(display));
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.constData(), False));
    if (owner != None) {
        const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, owner, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success
            && data && format == 8)
            out = QByteArray(reinterpret_cast<const char*>(data), int(count));
        if (data)
            XFree(data);
    }
    XCloseDisplay(display);
    return out;
}

// "gtk-font-name" of GTK's settings.ini in the user's and the system's configuration folders.
std::optional<QString> gtkSettingsIniFont()
{
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    dirs << QStringLiteral("/etc/xdg");
    for (const QString& dir : dirs) {
        for (const char* version : {"gtk-3.0", "gtk-4.0"}) {
            const QString path = dir + QLatin1Char('/') + QLatin1String(version) + QStringLiteral("/settings.ini");
            if (!QFile::exists(path))
                continue;
            QSettings ini(path, QSettings::IniFormat);
            const QString value = ini.value(QStringLiteral("Settings/gtk-font-name")).toString();
            if (!value.isEmpty())
                return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> kdeGeneralFont()
{
    const QString path = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (path.isEmpty())
        return std::nullopt;
    QSettings ini(path, QSettings::IniFormat);
    // QSettings splits an unquoted value at its commas.
    const QVariant value = ini.value(QStringLiteral("General/font"));
    const QString joined = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
    return joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);
}

ToolkitFont readDefault(const QString& toolkitName)
{
    const ToolkitFont sans{QStringLiteral("sans-serif"), 10};
    if (toolkitName.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0) {
        if (const auto name = xsettingsString(readXSettings(), QStringLiteral("Gtk/FontName")))
            if (const auto font = fontFromPangoDescription(*name))
                return *font;
        if (const auto name = gtkSettingsIniFont())
            if (const auto font = fontFromPangoDescription(*name))
                return *font;
        return sans;
    }
    if (toolkitName.startsWith(QLatin1String("Qt"), Qt::CaseInsensitive)) {
        if (const auto setting = kdeGeneralFont())
            if (const auto font = fontFromQtSetting(*setting))
                return *font;
        return ToolkitFont{QStringLiteral("sans-serif"), 9};
    }
    return sans;
}

} // namespace

QString linuxFamilyName(const QString& reported)
{
    QString family = reported.section(QLatin1Char(','), 0, 0).trimmed();
    if (family.size() >= 2 && (family.startsWith(QLatin1Char('"')) || family.startsWith(QLatin1Char('\'')))
        && family.endsWith(family.front()))
        family = family.mid(1, family.size() - 2).trimmed();
    // Pango marks a family that must not be substituted with "!" and a vertical face with "@".
    while (!family.isEmpty() && (family.front() == QLatin1Char('!') || family.front() == QLatin1Char('@')))
        family.remove(0, 1);
    family = family.trimmed();
    // Pango's own generic names, as fontconfig's aliases spell them.
    if (family.compare(QLatin1String("Sans"), Qt::CaseInsensitive) == 0
        || family.compare(QLatin1String("Sans Serif"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("sans-serif");
    if (family.compare(QLatin1String("Mono"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("monospace");
    return family;
}

std::optional<ToolkitFont> fontFromPangoDescription(const QString& description)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*(.*?)[,\\s]+([0-9]+(?:\\.[0-9]+)?)(px)?\\s*$"));
    const auto m = shape.match(description);
    if (!m.hasMatch())
        return std::nullopt;
    // Style words Pango reads off the end of the family part.
    static const QRegularExpression styles(
        QStringLiteral("(\\s+(Normal|Roman|Oblique|Italic|Small-Caps|Thin|Ultra-Light|Extra-Light|Light|Semi-Light|"
                       "Demi-Light|Book|Regular|Medium|Semi-Bold|Demi-Bold|Bold|Ultra-Bold|Extra-Bold|Heavy|Black|"
                       "Ultra-Condensed|Extra-Condensed|Condensed|Semi-Condensed|Semi-Expanded|Expanded|"
                       "Extra-Expanded|Ultra-Expanded))+$"),
        QRegularExpression::CaseInsensitiveOption);
    QString family = m.captured(1);
    family.remove(styles);
    family = linuxFamilyName(family);
    double points = m.captured(2).toDouble();
    if (!m.captured(3).isEmpty())
        points = points * 72.0 / 96.0;
    if (family.isEmpty() || !(points > 0))
        return std::nullopt;
    return ToolkitFont{family, points};
}

std::optional<ToolkitFont> fontFromQtSetting(const QString& setting)
{
    const QStringList parts = setting.split(QLatin1Char(','));
    if (parts.size() < 2)
        return std::nullopt;
    const QString family = linuxFamilyName(parts[0]);
    bool ok = false;
    const double points = parts[1].trimmed().toDouble(&ok);
    if (family.isEmpty() || !ok || !(points > 0))
        return std::nullopt;
    return ToolkitFont{family, points};
}

std::optional<QString> xsettingsString(const QByteArray& settings, const QString& name)
{
    const auto* data = reinterpret_cast<const uchar*>(settings.constData());
    const qsizetype size = settings.size();
    if (size < 12)
        return std::nullopt;
    const bool bigEndian = data[0] == 1;
    const auto card16 = [&](qsizetype at) { return bigEndian ? qFromBigEndian<quint16>(data + at) : qFromLittleEndian<quint16>(data + at); };
    const auto card32 = [&](qsizetype at) { return bigEndian ? qFromBigEndian<quint32>(data + at) : qFromLittleEndian<quint32>(data + at); };
    const auto padded = [](qsizetype n) { return (n + 3) & ~qsizetype(3); };
    const quint32 count = card32(8);
    qsizetype at = 12;
    for (quint32 i = 0; i < count; ++i) {
        if (at + 4 > size)
            return std::nullopt;
        const int type = data[at];
        const qsizetype nameLength = card16(at + 2);
        at += 4;
        if (at + padded(nameLength) + 4 > size)
            return std::nullopt;
        const QString settingName = QString::fromUtf8(settings.constData() + at, nameLength);
        at += padded(nameLength) + 4; // the name, then the serial of its last change
        switch (type) {
        case 0: // integer
            at += 4;
            break;
        case 1: { // string
            if (at + 4 > size)
                return std::nullopt;
            const qsizetype length = card32(at);
            at += 4;
            if (length < 0 || at + padded(length) > size)
                return std::nullopt;
            if (settingName == name)
                return QString::fromUtf8(settings.constData() + at, length);
            at += padded(length);
            break;
        }
        case 2: // colour: four 16-bit channels
            at += 8;
            break;
        default:
            return std::nullopt;
        }
        if (at > size)
            return std::nullopt;
    }
    return std::nullopt;
}

ToolkitFont toolkitDefaultFont(const QString& toolkitName)
{
    // Kept per toolkit kind: the session's settings are read once, not at every text read.
    static std::mutex lock;
    static std::optional<ToolkitFont> gtk, qt, other;
    const bool isGtk = toolkitName.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0;
    const bool isQt = toolkitName.startsWith(QLatin1String("Qt"), Qt::CaseInsensitive);
    std::lock_guard guard(lock);
    std::optional<ToolkitFont>& slot = isGtk ? gtk : isQt ? qt : other;
    if (!slot)
        slot = readDefault(toolkitName);
    return *slot;
}

} // namespace qb::platform
