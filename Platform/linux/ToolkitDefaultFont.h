#pragma once
// The face an application draws its text in when its field names none: its toolkit's default, as
// the session configures it. GTK takes the session's XSETTINGS "Gtk/FontName", else the
// "gtk-font-name" of its settings.ini, else "Sans 10"; Qt takes the general font of kdeglobals,
// else Qt's own "Sans Serif 9"; any other toolkit gets "Sans 10". Generic names ("Sans", "Monospace") are
// fontconfig aliases, resolved as the application resolves them. Also the family names toolkits
// report, cleaned to what fontconfig knows: Pango's "!" and "@" markers, CSS quotes and fallback
// lists are not part of a family's name, and Pango's generic "Sans" and "Mono" are fontconfig's
// "sans-serif" and "monospace".
#include <QByteArray>
#include <QString>

#include <optional>

namespace qb::platform {

struct ToolkitFont {
    QString family;
    double points = 10;
    bool operator==(const ToolkitFont&) const = default;
};

// "DejaVu Sans Bold 11" (a Pango font description: family, style words, size in points).
std::optional<ToolkitFont> fontFromPangoDescription(const QString& description);
// "Noto Sans,10,-1,5,50,0,0,0,0,0" (a QFont::toString() value, as kdeglobals keeps it).
std::optional<ToolkitFont> fontFromQtSetting(const QString& setting);
// The string setting `name` of an XSETTINGS property's bytes; none when absent or malformed.
std::optional<QString> xsettingsString(const QByteArray& settings, const QString& name);
// The family a toolkit names, as fontconfig knows it: the first of a list, unquoted, without
// Pango's markers. Empty when nothing is left.
QString linuxFamilyName(const QString& reported);

// What the session configures for `toolkitName` ("GTK", "Qt", "Gecko" ... as AT-SPI names it),
// read from $DISPLAY and the user's configuration files. Any thread; read once per toolkit kind
// and process.
ToolkitFont toolkitDefaultFont(const QString& toolkitName);

} // namespace qb::platform
