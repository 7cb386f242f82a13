#include "AutoCompleteCore/fonts/FontService.h"

#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "Platform/FontRegistration.h"
#include "Platform/Fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <array>
#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

constexpr std::array<const char*, 19> kMonospaceFragments = {
    "mono", "code", "courier", "consolas", "menlo", "monaco", "source code", "fira code", "jetbrains", "hack",
    "inconsolata", "iosevka", "roboto mono", "ubuntu mono", "droid sans mono", "sf mono", "andale mono",
    "dejavu sans mono", "liberation mono",
};

const QString kMonospaceFallback = QStringLiteral("SourceCodePro-Regular");

bool hasMonospaceFragment(const QString& s)
{
    const QString lower = s.toLower();
    for (const char* f : kMonospaceFragments)
        if (lower.contains(QLatin1String(f)))
            return true;
    return false;
}

QFont fontFrom(const platform::FontDescription& d, double size)
{
    QFont f = fontAtGeometrySize(d.familyName.value_or(d.name), size);
    if (d.isBold)
        f.setWeight(QFont::Bold);
    if (d.isItalic)
        f.setItalic(true);
    return f;
}

} // namespace

QString fontResolutionMethodName(FontResolutionMethod method)
{
    switch (method) {
    case FontResolutionMethod::monospace: return QStringLiteral("monospace");
    case FontResolutionMethod::appSpecificMapping: return QStringLiteral("app-mapping");
    case FontResolutionMethod::axReported: return QStringLiteral("ax-reported");
    case FontResolutionMethod::familyName: return QStringLiteral("family-name");
    case FontResolutionMethod::fallback: return QStringLiteral("fallback");
    }
    return {};
}

QFont fontAtGeometrySize(const QString& family, double size)
{
    QFont f(family);
    // Qt sizes fonts in typographic points at the screen's logical resolution; the overlay's
    // points are device-independent pixels.
    double dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    const double s = std::isfinite(size) && size > 0 ? size : 13;
    f.setPointSizeF(s * 72.0 / dpi);
    return f;
}

bool FontService::isGenericName(const QString& name, bool isElectron)
{
    return name.isEmpty() || name.startsWith(QLatin1String(".AppleSystemUIFont")) || name.startsWith(QLatin1String(".SFNS"))
        || (isElectron && name.startsWith(QLatin1String("Helvetica")));
}

bool FontService::isMonospace(const FontInfo& info)
{
    return hasMonospaceFragment(info.fontName) || (info.familyName && hasMonospaceFragment(*info.familyName));
}

FontService::Resolution FontService::resolveFont(const FontInfo& info, const std::optional<QString>& mappedFamily, bool isElectron)
{
    const double size = info.pointSize;
    // A name the field did not give (its toolkit's default, or the system's) yields to the
    // application's own mapping.
    const bool generic = info.nameWasDefault || isGenericName(info.fontName, isElectron);
    std::optional<Resolution> found;
    auto attempt = [&](const QString& name, FontResolutionMethod method) {
        if (found)
            return;
        if (const auto d = m_catalog.font(name, size))
            found = Resolution{fontFrom(*d, size), name, method};
    };
    if (isMonospace(info)) {
        if (!generic)
            attempt(info.fontName, FontResolutionMethod::axReported);
        attempt(kMonospaceFallback, FontResolutionMethod::monospace);
    }
    if (!generic)
        attempt(info.fontName, FontResolutionMethod::axReported);
    if (mappedFamily)
        attempt(*mappedFamily, FontResolutionMethod::appSpecificMapping);
    if (info.familyName)
        attempt(*info.familyName, FontResolutionMethod::familyName);
    if (!found) {
        const platform::FontDescription system = m_catalog.systemFont(size);
        QFont f = fontAtGeometrySize(system.familyName.value_or(system.name), size);
        if (info.isBold)
            f.setWeight(QFont::Bold);
        found = Resolution{f, system.name, FontResolutionMethod::fallback};
    }
    // Reported traits apply on top of whatever face was found; the toolkit keeps the face when
    // it has no such variant (emboldening or slanting it synthetically).
    if (info.isBold)
        found->font.setWeight(QFont::Bold);
    if (info.isItalic)
        found->font.setItalic(true);

    if (Logger::geometryDiagEnabled.load(std::memory_order_relaxed)) {
        const QString mapped = mappedFamily.value_or(QStringLiteral("-"));
        const QString key = info.fontName + QLatin1Char('|') + mapped + QStringLiteral("->") + found->resolvedName;
        if (!m_lastLoggedResolution.contains(key)) {
            if (m_lastLoggedResolution.size() >= 101)
                m_lastLoggedResolution.clear();
            m_lastLoggedResolution.insert(key);
            Logger::info(QStringLiteral("[FONT] '%1' (mapped: %2) -> '%3' (%4)")
                             .arg(info.fontName, mapped, found->resolvedName, fontResolutionMethodName(found->method)));
        }
    }
    return *found;
}

QStringList FontService::bundledFontFolders()
{
    return bundledFontFolders(base::programDirectory());
}

QStringList FontService::bundledFontFolders(const QString& programDirectory)
{
    // Resources are files; the fonts are a folder of them, so look for the folder itself.
    constexpr int kLevelsUp = 4;
    QStringList out;
    QString dir = programDirectory;
    for (int level = 0; !dir.isEmpty() && level <= kLevelsUp; ++level) {
        const QString candidate = QDir(dir).filePath(QStringLiteral("share/quillbolt/fonts"));
        if (QFileInfo(candidate).isDir())
            out << QDir::cleanPath(candidate);
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    return out;
}

int FontService::registerBundledFonts(const QStringList& candidateFolders, platform::FontRegistration& registration)
{
    QString folder;
    for (const QString& candidate : candidateFolders) {
        if (QFileInfo(candidate).isDir()) {
            folder = candidate;
            break;
        }
    }
    if (folder.isEmpty()) {
        Logger::debug(QStringLiteral("No Fonts directory found"));
        return 0;
    }
    QDir dir(folder);
    if (!dir.isReadable()) {
        Logger::debug(QStringLiteral("Failed to enumerate fonts: ") + folder + QStringLiteral(" is not readable"));
        return 0;
    }
    int count = 0;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString ext = entry.suffix();
        if (ext != QLatin1String("ttf") && ext != QLatin1String("otf"))
            continue;
        if (registration.registerFontFile(entry.absoluteFilePath())) {
            ++count;
            Logger::debug(QStringLiteral("Registered font: ") + entry.completeBaseName());
        }
    }
    Logger::info(QStringLiteral("Registered %1 bundled fonts").arg(count));
    return count;
}

} // namespace qb::core
