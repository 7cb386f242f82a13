#pragma once
// Installed fonts looked up by name: whether a font exists, its family and its traits. Names are
// what other applications report for their text: a family name ("Helvetica Neue"), a full name
// ("Helvetica Neue Bold") or a PostScript-style name ("HelveticaNeue-Bold", "Menlo-Regular").
// Sizes are in points. Implementations hold no per-call state; main thread (font databases of
// GUI toolkits are main-thread objects).
#include <QString>

#include <optional>

namespace qb::platform {

struct FontDescription {
    QString name;                      // the name the font was asked for (or the system font's)
    std::optional<QString> familyName; // the installed family it resolved to
    double pointSize = 0;
    bool isBold = false;
    bool isItalic = false;
    bool isFixedPitch = false;
};

class FontCatalog {
public:
    virtual ~FontCatalog() = default;
    // The installed font of that name at `pointSize`; nothing when no installed font has the
    // name (a toolkit's silent substitution does not count as the font existing).
    virtual std::optional<FontDescription> font(const QString& name, double pointSize) const = 0;
    // The user-interface font at `pointSize`; always answers.
    virtual FontDescription systemFont(double pointSize) const = 0;
};

} // namespace qb::platform
