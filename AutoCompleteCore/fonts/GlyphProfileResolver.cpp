#include "AutoCompleteCore/fonts/GlyphProfileResolver.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "Base/log/Logger.h"
#include "Platform/Fonts.h"

#include <QFontMetricsF>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace qb::core {

using base::Logger;
using Size = GlyphProvenance::Size;
using SizeKind = GlyphProvenance::SizeKind;

namespace {

double clampSize(double v)
{
    return std::max(8.0, std::min(48.0, v));
}

// The geometry diagnostics switch: font, size and line-pitch lines are built only while it is on.
bool diag()
{
    return Logger::geometryDiagEnabled.load(std::memory_order_relaxed);
}

// A face as the heading line names it: the family and its weight, so the two sides differ.
QString faceName(const QFont& font)
{
    return QStringLiteral("%1 (weight %2)").arg(font.family()).arg(int(font.weight()));
}

QString app(const std::optional<QString>& name)
{
    return name.value_or(QStringLiteral("?"));
}

QString f(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString n(double v)
{
    return QString::number(qint64(v));
}

FontInfo withSize(FontInfo info, double size)
{
    info.pointSize = size;
    return info;
}

} // namespace

double GlyphProfileResolver::nativeLineHeight(const QFont& font)
{
    const QFontMetricsF m(font);
    return m.ascent() + m.descent() + m.leading();
}

double GlyphProfileResolver::codeEditorLineRatio(const std::optional<QString>& appName)
{
    const QString lower = appName.value_or(QString()).toLower();
    for (const char* s : {"cursor", "code", "visual studio", "sublime", "atom", "intellij", "webstorm", "pycharm"})
        if (lower.contains(QLatin1String(s)))
            return 1.2;
    return 1.35;
}

QFont GlyphProfileResolver::semiboldHeadingFont(const QFont& font, double size, std::optional<double> threshold, bool isBold)
{
    if (!threshold || isBold || size <= *threshold)
        return font;
    QFont semibold = font;
    semibold.setWeight(QFont::DemiBold);
    if (diag())
        Logger::info(QStringLiteral("[FONT-SIZE] HEADING: semibold %1 \u2192 %2 (size=%3pt > %4pt threshold)")
                         .arg(faceName(font), faceName(semibold), n(size), n(*threshold)));
    return semibold;
}

std::pair<FontInfo, bool> GlyphProfileResolver::holdGeckoReportedSize(FontInfo info, bool allowInitialAccept)
{
    const double r = info.pointSize;
    auto& h = history;
    if (r <= 0)
        return {info, false};
    if (!h.acceptedGeckoReportedSize) {
        if (allowInitialAccept)
            h.acceptedGeckoReportedSize = r;
        return {info, false};
    }
    if (std::abs(r - *h.acceptedGeckoReportedSize) < 0.5) {
        h.pendingGeckoReportedSize.reset();
        return {info, false};
    }
    if (h.pendingGeckoReportedSize && std::abs(r - *h.pendingGeckoReportedSize) < 0.5) {
        h.acceptedGeckoReportedSize = r;
        h.pendingGeckoReportedSize.reset();
        if (diag())
            Logger::info(QStringLiteral("[FONT-SIZE] GECKO: accepted confirmed size change %1pt").arg(f(r, 1)));
        return {info, false};
    }
    h.pendingGeckoReportedSize = r;
    if (diag())
        Logger::info(QStringLiteral("[FONT-SIZE] GECKO: held deviating reported size %1pt (accepted %2pt)")
                         .arg(f(r, 1), f(*h.acceptedGeckoReportedSize, 1)));
    return {withSize(info, *h.acceptedGeckoReportedSize), true};
}

GlyphProfileResolver::SizeResult GlyphProfileResolver::applyGeckoZoom(FontInfo info, double glyphHeight, double r, bool allowInitialAccept)
{
    auto& h = history;
    if (info.fontName.isEmpty())
        return {info, {SizeKind::reported}};
    const auto face = m_catalog.font(info.fontName, 100);
    if (!face)
        return {info, {SizeKind::reported}};
    const QFont reference = fontAtGeometrySize(face->familyName.value_or(face->name), 100);
    const QFontMetricsF m(reference);
    const double g = (m.ascent() + m.descent()) / 100;
    if (r > 0 && g > 0) {
        double z = glyphHeight / r / g;
        if (z >= 0.5 && z <= 3.0) {
            if (std::abs(z - 1) <= 0.15)
                z = 1;
            if (!h.acceptedGeckoZoom) {
                if (allowInitialAccept)
                    h.acceptedGeckoZoom = z;
            } else {
                const double a = *h.acceptedGeckoZoom;
                const bool far = std::abs(z - a) / a > 0.08;
                if (z < a && far)
                    h.acceptedGeckoZoom = z;
                else if (z > a && far && diag())
                    Logger::info(QStringLiteral("[FONT-SIZE] GECKO-ZOOM: held inflated read \u00d7%1 (accepted \u00d7%2)").arg(f(z, 2), f(a, 2)));
            }
        }
    }
    if (h.acceptedGeckoZoom && std::abs(*h.acceptedGeckoZoom - 1) > 0.15) {
        const double size = clampSize(r * *h.acceptedGeckoZoom);
        if (diag())
            Logger::info(QStringLiteral("[FONT-SIZE] GECKO-ZOOM: %1pt \u2192 %2pt (zoom\u00d7%3, glyphH=%4px)")
                             .arg(n(r), n(size), f(*h.acceptedGeckoZoom, 2), n(glyphHeight)));
        return {withSize(info, size), {SizeKind::geckoZoom, *h.acceptedGeckoZoom}};
    }
    return {info, {SizeKind::reported}};
}

std::optional<GlyphProfileResolver::SizeResult> GlyphProfileResolver::blankLineHold(const FontInfo& info, double c,
                                                                                  const std::optional<QString>& appName)
{
    auto& h = history;
    if (!h.lastResolvedFontSize || !h.lastResolvedCursorHeight || !(c > 1.15 * *h.lastResolvedCursorHeight))
        return std::nullopt;
    if (h.pendingInflatedCursorHeight && std::abs(c - *h.pendingInflatedCursorHeight) <= 1.0) {
        if (diag())
            Logger::info(QStringLiteral("[FONT-SIZE] PROMOTE: cursorH held at %1px, treating as new baseline for %2").arg(n(c), app(appName)));
        return std::nullopt;
    }
    h.pendingInflatedCursorHeight = c;
    Logger::info(QStringLiteral("[FONT-SIZE] REUSE: cursorH jumped %1\u2192%2px, keeping %3pt (blank line inflation)")
                     .arg(n(*h.lastResolvedCursorHeight), n(c), n(*h.lastResolvedFontSize)));
    return SizeResult{withSize(info, *h.lastResolvedFontSize), {SizeKind::cachedBlankLineHold}};
}

void GlyphProfileResolver::rememberCaretSize(double size, double c)
{
    history.lastResolvedFontSize = size;
    history.lastResolvedCursorHeight = c;
    history.pendingInflatedCursorHeight.reset();
}

GlyphProfileResolver::SizeResult GlyphProfileResolver::deriveSizeFromCaret(FontInfo info, double c, double divisor,
                                                                           const std::optional<QString>& appName)
{
    if (auto held = blankLineHold(info, c, appName))
        return *held;
    const double size = clampSize(c / divisor);
    rememberCaretSize(size, c);
    return {withSize(info, size), {SizeKind::derivedFromCaret, divisor}};
}

GlyphProfileResolver::SizeResult GlyphProfileResolver::overrideSizeFromCaret(FontInfo info, double c, double r, double ratio,
                                                                             const std::optional<QString>& appName, double divisor,
                                                                             bool useCodeEditorRatio)
{
    if (auto held = blankLineHold(info, c, appName))
        return *held;
    const double d = useCodeEditorRatio ? codeEditorLineRatio(appName) : divisor;
    const double size = clampSize(c / d);
    if (diag())
        Logger::info(QStringLiteral("[FONT-SIZE] OVERRIDE: %1pt \u2192 %2pt (cursor/%3 for %4, ratio was %5)")
                         .arg(n(r), n(size), shortest(d), app(appName), f(ratio, 2)));
    rememberCaretSize(size, c);
    return {withSize(info, size), {SizeKind::overridden, d}};
}

GlyphProfileResolver::SizeResult GlyphProfileResolver::applyPrintPoints(FontInfo info, double c, double r,
                                                                        const std::optional<QString>& appName)
{
    auto& h = history;
    const double scale = 96.0 / 72.0;
    const double s = r * scale;
    if (r <= 0)
        return {info, {SizeKind::reported}};
    if (h.printPointDecision && h.printPointDecision->reported == r) {
        if (h.printPointDecision->useScaled)
            return {withSize(info, clampSize(s)), {SizeKind::printPointScaled, scale}};
        return {info, {SizeKind::reported}};
    }
    if (c <= 0)
        return {info, {SizeKind::reported}};
    const bool v = c / r > 1.5 && c / s >= 1.05 && c / s <= 1.5;
    if (!h.pendingPrintPointVerdict || h.pendingPrintPointVerdict->useScaled != v || h.pendingPrintPointVerdict->reported != r) {
        h.pendingPrintPointVerdict = PrintPointVerdict{r, v};
    } else {
        h.printPointDecision = PrintPointVerdict{r, v};
        h.pendingPrintPointVerdict.reset();
        if (diag())
            Logger::info(QStringLiteral("[FONT-SIZE] PRINT-POINTS: %1pt %2 for %3 (confirmed)")
                             .arg(f(r, 1),
                                  v ? QStringLiteral("\u2192 %1pt (\u00d796/72, caret corroborates)").arg(f(s, 1))
                                    : QStringLiteral("stands (caret %1px fits the reported size)").arg(n(c)),
                                  app(appName)));
    }
    if (v)
        return {withSize(info, clampSize(s)), {SizeKind::printPointScaled, scale}};
    return {info, {SizeKind::reported}};
}

GlyphProfileResolver::SizeResult GlyphProfileResolver::applyCaretZoom(FontInfo info, double c, double r, double p,
                                                                      const std::optional<QString>& appName)
{
    auto& h = history;
    if (r > 0 && c > 0 && p > 0) {
        double z = c / (r * p);
        if (z >= 0.5 && z <= 3.0) {
            if (std::abs(z - 1) <= 0.04)
                z = 1;
            if (!h.acceptedCaretZoom) {
                h.acceptedCaretZoom = z;
            } else {
                const double a = *h.acceptedCaretZoom;
                const bool far = std::abs(z - a) / a > 0.08;
                if (z < a && far) {
                    h.acceptedCaretZoom = z;
                    if (diag())
                        Logger::info(QStringLiteral("[FONT-SIZE] CARET-ZOOM: lowered accepted zoom \u00d7%1 \u2192 \u00d7%2").arg(f(a, 3), f(z, 3)));
                } else if (z > a && far && diag()) {
                    Logger::info(QStringLiteral("[FONT-SIZE] CARET-ZOOM: held inflated read \u00d7%1 (accepted \u00d7%2)").arg(f(z, 3), f(a, 3)));
                }
            }
        }
    }
    if (!h.acceptedCaretZoom || std::abs(*h.acceptedCaretZoom - 1) <= 0.04)
        return {info, {SizeKind::reported}};
    const double a = *h.acceptedCaretZoom;
    const double size = clampSize(r * a);
    if (diag())
        Logger::info(QStringLiteral("[FONT-SIZE] CARET-ZOOM: %1pt \u2192 %2pt (zoom\u00d7%3, caretH=%4px, calibrated %5 for %6)")
                         .arg(f(r, 1), f(size, 2), f(a, 3), n(c), f(p, 3), app(appName)));
    rememberCaretSize(size, c);
    return {withSize(info, size), {SizeKind::caretZoom, a}};
}

std::optional<double> GlyphProfileResolver::sizeForAdvance(const QString& face, double advance) const
{
    const auto d = m_catalog.font(face, 100);
    if (!d || !(advance > 0))
        return std::nullopt;
    // A fixed-pitch face's advance (its digit zero's) grows in proportion to its size, but a
    // hinted face is drawn at whole pixel sizes only: of the sizes either side of the proportional
    // one, the one whose drawn advance is nearest.
    const QString family = d->familyName.value_or(d->name);
    const auto drawnAdvance = [&](double size) { return QFontMetricsF(fontAtGeometrySize(family, size)).horizontalAdvance(QLatin1Char('0')); };
    const double per = drawnAdvance(100) / 100;
    if (!(per > 0))
        return std::nullopt;
    const double proportional = clampSize(advance / per);
    double best = proportional;
    double bestError = std::abs(drawnAdvance(proportional) - advance);
    for (const double whole : {std::floor(proportional), std::ceil(proportional)}) {
        const double error = std::abs(drawnAdvance(clampSize(whole)) - advance);
        if (error < bestError - 1e-6) {
            best = clampSize(whole);
            bestError = error;
        }
    }
    return best;
}

ResolvedGlyphs GlyphProfileResolver::resolve(const Request& req)
{
    const std::optional<GlyphProfile> profile = GlyphProfile::lookup(req.bundleID, req.appName);
    const double c = req.cursorBounds.height();
    const bool caret = std::isfinite(c) && c > 0;

    if (!req.fontInfo) {
        ResolvedGlyphs out;
        out.font = fontAtGeometrySize(m_catalog.systemFont(14).familyName.value_or(QString()), 14);
        if (caret)
            out.lineHeight = c;
        if (profile && profile->trackingEm)
            out.kern = *profile->trackingEm * 14;
        out.provenance.size = {SizeKind::defaultFallback};
        out.provenance.pitch = caret ? GlyphProvenance::Pitch::caretBox : GlyphProvenance::Pitch::none;
        return out;
    }

    FontInfo info = *req.fontInfo;
    bool caretPlausible = true;
    bool held = false;
    if (req.isGecko) {
        caretPlausible = info.pointSize <= 0 || c / info.pointSize <= 3.0;
        std::tie(info, held) = holdGeckoReportedSize(info, caretPlausible);
    }
    const double r = info.pointSize;
    const double ratio = r != 0 ? c / r : (c > 0 ? INFINITY : 0);
    const bool ratioOff = ratio > 1.7 || ratio < 0.8;
    const bool systemUI = info.nameWasDefault || info.fontName.isEmpty() || info.fontName == QLatin1String(".AppleSystemUIFont");
    const bool noFont = systemUI && ratio > 1.5;
    const bool electron = req.isElectron || AppDetector::shared().isElectronApp(req.bundleID, req.appName);
    const double codeRatio = codeEditorLineRatio(req.appName);
    const bool sizeWasDefault = info.sizeWasDefault;

    std::optional<GlyphProfile::ZoomRescue> rescue;
    if (profile) {
        if (const auto* rep = std::get_if<GlyphProfile::Reported>(&profile->size); rep && rep->rescue)
            rescue = rep->rescue;
        else if (std::holds_alternative<GlyphProfile::CaretCalibratedZoom>(profile->size))
            rescue = GlyphProfile::ZoomRescue{codeRatio, 0.18};
    }
    const bool zoomed = rescue && caret && electron && systemUI && std::abs(ratio - rescue->divisor) > rescue->deviation;

    bool overrideSize = false;
    bool fixedDivisor = false;
    if (!profile) {
        if (req.chromiumInline && sizeWasDefault) {
            overrideSize = fixedDivisor = true;
        } else if (electron && (ratioOff || noFont)) {
            if (sizeWasDefault || r <= 0) {
                overrideSize = true;
            } else if (history.corroboratedReportedSize == r) {
                if (diag())
                    Logger::info(QStringLiteral("[FONT-SIZE] override skipped \u2014 reported %1pt corroborated earlier this session (ratio %2)")
                                     .arg(n(r), f(ratio, 2)));
            } else {
                overrideSize = true;
            }
        }
    }
    if (diag())
        Logger::info(QStringLiteral("[FONT-SIZE] app=%1 reported=%2pt cursorH=%3px ratio=%4%5")
                         .arg(app(req.appName), n(r), n(c), f(ratio, 2),
                              ratioOff ? QStringLiteral(" \u26a0\ufe0f RATIO") : noFont ? QStringLiteral(" \u26a0\ufe0f NO-FONT") : QString()));

    SizeResult sized{info, {SizeKind::reported}};
    bool caretZoomSize = false;
    const auto* calibrated = profile ? std::get_if<GlyphProfile::CaretCalibratedZoom>(&profile->size) : nullptr;
    const auto* derived = profile ? std::get_if<GlyphProfile::CaretDerived>(&profile->size) : nullptr;
    if (calibrated && electron && caret && r > 0) {
        sized = applyCaretZoom(info, c, r, calibrated->caretHeightPerPoint, req.appName);
        caretZoomSize = true;
    } else if (zoomed) {
        const double size = clampSize(c / rescue->divisor);
        rememberCaretSize(size, c);
        if (diag())
            Logger::info(QStringLiteral("[FONT-SIZE] KNOWN-ZOOM: %1pt \u2192 %2pt (cursor/%3 for %4)")
                             .arg(f(r, 1), f(size, 1), f(rescue->divisor, 2), app(req.appName)));
        sized = {withSize(info, size), {SizeKind::zoomRescued, rescue->divisor}};
    } else if (!profile && overrideSize && caret) {
        sized = overrideSizeFromCaret(info, c, r, ratio, req.appName, 1.2, !fixedDivisor);
    } else if (derived && caret) {
        sized = deriveSizeFromCaret(info, c, derived->divisor, req.appName);
    } else if (profile && std::holds_alternative<GlyphProfile::PrintPointsWhenCorroborated>(profile->size)) {
        sized = applyPrintPoints(info, c, r, req.appName);
    } else if (req.isGecko && caret && !held) {
        sized = applyGeckoZoom(info, c, r, caretPlausible);
    } else if (profile && std::holds_alternative<GlyphProfile::FromCharacterAdvance>(profile->size)) {
        // A caret after wide characters, emoji or at its line's start has no advance of its own to
        // tell: the field's last one stands.
        if (info.characterAdvance)
            history.characterAdvance = info.characterAdvance;
        const auto* m = std::get_if<GlyphProfile::Mapped>(&profile->family);
        if (const std::optional<double> advance = history.characterAdvance; m && advance)
            if (const auto fitted = sizeForAdvance(m->face, *advance)) {
                sized = {withSize(info, *fitted), {SizeKind::characterAdvance, *advance}};
                if (diag())
                    Logger::info(QStringLiteral("[FONT-SIZE] ADVANCE: %1px per character \u2192 %2 at %3pt for %4")
                                     .arg(f(*advance, 2), m->face, f(*fitted, 2), app(req.appName)));
            }
    }
    const double size = sized.first.pointSize;
    if (sized.second.kind == SizeKind::reported && !sizeWasDefault && r > 0 && caret && ratio >= 0.8 && ratio <= 1.5)
        history.corroboratedReportedSize = r;
    if ((info.isBold || info.isItalic) && diag())
        Logger::debug(QStringLiteral("Font: %1 %2pt bold=%3 italic=%4")
                          .arg(info.fontName, shortest(r), info.isBold ? u"true" : u"false", info.isItalic ? u"true" : u"false"));

    // Face.
    std::optional<QString> mapped;
    if (profile)
        if (const auto* m = std::get_if<GlyphProfile::Mapped>(&profile->family))
            mapped = m->face;
    const FontService::Resolution face = m_fonts.resolveFont(sized.first, mapped, electron);
    QFont font = semiboldHeadingFont(face.font, size, profile ? profile->headingSemiboldAbovePointSize : std::nullopt, info.isBold);
    const double native = nativeLineHeight(font);

    // Line pitch.
    ResolvedGlyphs out;
    out.font = font;
    out.textColor = info.foregroundColor;
    out.emojiAtFontAdvance = info.emojiAtFontAdvance;
    out.emojiStrikeAtEm = profile && profile->emojiStrikeAtEm;
    if (profile && profile->eastAsianPointSize && size > 0) {
        // The Asian size is in the points the reported size was given in (the reported pixels
        // are points at 96 dpi); where the reported size stood for the drawn one, the drawn one
        // relative to it is the zoom, and the Asian text is zoomed alike.
        const double reportedPixels = r > 0 && !sizeWasDefault ? r : size;
        out.eastAsianScale = *profile->eastAsianPointSize * 96.0 / 72.0 / reportedPixels;
    }
    GlyphProvenance& prov = out.provenance;
    prov.size = sized.second;
    prov.family = face.method;
    prov.pitch = caret ? GlyphProvenance::Pitch::caretBox : GlyphProvenance::Pitch::none;
    if (caret)
        out.lineHeight = c;
    if (profile && !std::holds_alternative<GlyphProfile::CaretBox>(profile->linePitch) && caret && !zoomed) {
        const auto* capped = std::get_if<GlyphProfile::CaretBoxCapped>(&profile->linePitch);
        const double cap = native * (capped ? capped->multiple : 1.25);
        if (c > cap) {
            out.lineHeight = cap;
            prov.pitch = GlyphProvenance::Pitch::capped;
            if (diag())
                Logger::info(QStringLiteral("[FONT-SIZE] Capped lineHeight %1px \u2192 %2px (inflated cursor at block boundary)").arg(n(c), n(cap)));
        }
    }
    if (profile && out.lineHeight && size > 0)
        if (const auto* per = std::get_if<GlyphProfile::PerPoint>(&profile->linePitch)) {
            const double declared = size * per->value;
            if (std::abs(*out.lineHeight - declared) > 0.5 && diag())
                Logger::info(QStringLiteral("[FONT-SIZE] LINE-PITCH: %1px \u2192 %2px (%3 \u00d7 %4pt)")
                                 .arg(n(*out.lineHeight), f(declared, 1), shortest(per->value), f(size, 2)));
            out.lineHeight = declared;
            prov.pitch = GlyphProvenance::Pitch::declared;
        }

    // Vertical offset.
    using VK = GlyphProfile::VOffsetKind;
    using VO = GlyphProvenance::VOffset;
    const VK rule = profile ? profile->vOffset.kind : VK::heuristic;
    prov.vOffset = VO::none;
    auto halfLeading = [&]() -> std::optional<double> {
        if (!out.lineHeight)
            return std::nullopt;
        const double h = (*out.lineHeight - native) / 2;
        return h >= 1 && h <= 5 ? std::optional<double>(h) : std::nullopt;
    };
    switch (rule) {
    case VK::fixed:
        out.vOffset = profile->vOffset.value;
        prov.vOffset = VO::fixed;
        break;
    case VK::none:
        break;
    case VK::halfLeading:
        if (const auto h = halfLeading()) {
            out.vOffset = h;
            prov.vOffset = VO::halfLeading;
        }
        break;
    case VK::fullLeading: {
        const double full = c - native;
        if (full >= 1 && full <= 8) {
            out.vOffset = full;
            prov.vOffset = VO::fullLeading;
        }
        break;
    }
    case VK::heuristic:
        if (!out.lineHeight)
            break;
        if (req.chromiumInline) {
            // The browser's caret box is its line box: the face's ascent and descent each
            // rounded to whole pixels, with the half-leading a line height adds above (its upper
            // half floored); the baseline lies that half-leading and the rounded ascent below
            // the box's top. The ghost's line puts it the face's unrounded ascent below its top.
            const QFontMetricsF m(font);
            const double ascent = std::round(m.ascent());
            const double halfLeading = std::floor((*out.lineHeight - ascent - std::round(m.descent())) / 2);
            out.vOffset = std::clamp(halfLeading + ascent - m.ascent(), -5.0, 5.0);
            prov.vOffset = VO::browserLaw;
            if (diag())
                Logger::info(QStringLiteral("[FONT-SIZE] CHROMIUM-VOFFSET: %1px (caretLH=%2 nativeLH=%3)")
                                 .arg(f(*out.vOffset, 1), n(*out.lineHeight), f(native, 1)));
            break;
        }
        if (electron && !caretZoomSize && (!profile || zoomed)) {
            if (const auto h = halfLeading()) {
                out.vOffset = h;
                prov.vOffset = VO::halfLeading;
                if (diag())
                    Logger::info(QStringLiteral("[FONT-SIZE] HALF-LEADING: %1px (customLH=%2 nativeLH=%3)")
                                     .arg(f(*h, 1), n(*out.lineHeight), f(native, 1)));
            }
        }
        if (req.isWebKit && size >= 14) {
            const double u = (*out.lineHeight - native) / 2;
            if (u > 0) {
                out.vOffset = -std::min(u, 1.5);
                prov.vOffset = VO::webkitUpshift;
                if (diag())
                    Logger::info(QStringLiteral("[FONT-SIZE] WEBKIT-VOFFSET: %1px (customLH=%2 nativeLH=%3)")
                                     .arg(f(*out.vOffset, 1), n(*out.lineHeight), f(native, 1)));
            }
        }
        break;
    }

    if (profile && profile->trackingEm)
        out.kern = *profile->trackingEm * size;

    if (diag()) {
        const QString signature = QStringList{app(req.appName), f(r, 2), f(c, 2), f(size, 2), f(out.lineHeight.value_or(0), 2),
                                              f(native, 2), f(out.vOffset.value_or(0), 2), f(out.kern.value_or(0), 3),
                                              zoomed ? QStringLiteral("known-zoom") : overrideSize ? QStringLiteral("override") : QStringLiteral("keep"),
                                              profile ? QStringLiteral("known") : QStringLiteral("unknown")}
                                      .join(QLatin1Char('|'));
        if (history.lastHeuristicLogSignature != signature) {
            history.lastHeuristicLogSignature = signature;
            Logger::info(QStringLiteral("[FONT-RESOLVE] app=%1 electron=%2 row=%3 reported=%4pt resolved=%5pt cursorH=%6px lineH=%7px "
                                        "nativeLH=%8px ratio=%9")
                             .arg(app(req.appName), electron ? u"true" : u"false", profile ? u"true" : u"false", f(r, 1), f(size, 1), f(c, 1),
                                  f(out.lineHeight.value_or(0), 1), f(native, 1), f(ratio, 2))
                         + QStringLiteral(" override=%1 knownZoom=%2 vOff=%3 kern=%4 [%5]")
                               .arg(overrideSize ? u"true" : u"false", zoomed ? u"true" : u"false", f(out.vOffset.value_or(0), 1),
                                    f(out.kern.value_or(0), 3), prov.description()));
        }
    }
    return out;
}

} // namespace qb::core
