#pragma once
// Turns the font another application reported for its field into a font the ghost text can be
// drawn with, at the size the glyph resolver settled. Reported names are often unusable (generic
// system names, faces this machine lacks, nothing at all), so a fixed chain of candidates is
// tried and the step that succeeded is reported. Also registers the font files shipped with the
// program. Main thread.
#include "AutoCompleteCore/models/FontInfo.h"

#include <QFont>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb::platform {
class FontCatalog;
class FontRegistration;
} // namespace qb::platform

namespace qb::core {

enum class FontResolutionMethod { monospace, appSpecificMapping, axReported, familyName, fallback };
QString fontResolutionMethodName(FontResolutionMethod method); // "monospace", "app-mapping", ...

// A QFont whose size is `size` in the overlay's points (device-independent pixels), fractional
// sizes kept.
QFont fontAtGeometrySize(const QString& family, double size);

class FontService {
public:
    explicit FontService(const platform::FontCatalog& catalog) : m_catalog(catalog) {}

    struct Resolution {
        QFont font;
        QString resolvedName; // the candidate name that existed (the system family for fallbacks)
        FontResolutionMethod method = FontResolutionMethod::fallback;
    };
    // Never fails: the system font closes the chain. `info.pointSize` is the size to draw at.
    Resolution resolveFont(const FontInfo& info, const std::optional<QString>& mappedFamily, bool isElectron);

    static bool isGenericName(const QString& name, bool isElectron);
    static bool isMonospace(const FontInfo& info);

    // Registers every "*.ttf" and "*.otf" file (exact case) of the first existing folder; returns
    // how many were registered.
    static int registerBundledFonts(const QStringList& candidateFolders, platform::FontRegistration& registration);
    // The folders the program ships fonts in: each existing "share/quillbolt/fonts" folder beside
    // or above the program's folder (at most four levels up), nearest first.
    static QStringList bundledFontFolders();
    static QStringList bundledFontFolders(const QString& programDirectory);

private:
    const platform::FontCatalog& m_catalog;
    QSet<QString> m_lastLoggedResolution;
};

} // namespace qb::core
