#include "AutoCompleteCore/accessibility/FontInfoExtractor.h"

#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Regex.h"
#include "Platform/AccessibilityFonts.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qb::core {

using base::Logger;
using platform::AccessibilityDictionary;
using platform::AccessibilityValue;
using platform::findIn;

namespace {

bool geometryDiag() { return Logger::geometryDiagEnabled.load(std::memory_order_relaxed); }

QColor toQColor(const platform::Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

const AccessibilityValue* attribute(const AccessibilityDictionary& a, const char* key)
{
    return findIn(a, QString::fromLatin1(key));
}

// Drawn in the field's own face: letters, numbers and punctuation. Emoji, other symbols, spaces and
// joiners are often drawn from a fallback face that the toolkit picks for that glyph alone.
bool isInFieldFace(char32_t c)
{
    return base::text::isLetter(c) || base::text::isNumber(c) || base::text::isPunctuation(c);
}

} // namespace

std::optional<FontInfo> FontInfoExtractor::extractFontInfo(const platform::AccessibilityElement& element,
                                                           qint64 cursorPosition, qint64 textLength,
                                                           bool measureCharacterAdvance)
{
    qint64 location = 0;
    if (cursorPosition >= 1)
        location = cursorPosition - 1;
    else if (textLength <= 0)
        return std::nullopt;
    qint64 length = 1;
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXAttributedStringForRange"),
                                              AccessibilityValue(platform::TextRange{location, length}));
    const auto* string = r ? r->toAttributedString() : nullptr;
    if (string && cursorPosition >= 1 && !string->text.isEmpty() && !isInFieldFace(string->text.toUcs4().value(0))) {
        // An emoji or symbol beside the caret may be drawn in a fallback face: the field's own
        // face is that of the nearest letter, number or punctuation before it on its line.
        if (const auto other = fieldFaceCharacterBefore(element, cursorPosition)) {
            auto o = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXAttributedStringForRange"),
                                                      AccessibilityValue(platform::TextRange{other->first, other->second}));
            if (o && o->toAttributedString() && !o->toAttributedString()->text.isEmpty()) {
                r = std::move(o);
                string = r->toAttributedString();
                std::tie(location, length) = *other;
            }
        }
    }
    if (!string) {
        if (geometryDiag())
            Logger::info(QStringLiteral("[FONT-AX] AXAttributedStringForRange failed for range {%1, 1}").arg(location));
        return std::nullopt;
    }
    if (string->text.isEmpty()) {
        Logger::debug(QStringLiteral("Attributed string is empty"));
        return std::nullopt;
    }
    FontInfo info = parseFontInfo(*string, location, length, false, element);
    if (measureCharacterAdvance && info.nameWasDefault)
        info.characterAdvance = characterAdvanceBefore(element, cursorPosition);
    return info;
}

std::optional<double> FontInfoExtractor::characterAdvanceBefore(const platform::AccessibilityElement& element,
                                                                qint64 cursorPosition) const
{
    if (cursorPosition < 2)
        return std::nullopt;
    const qint64 start = std::max<qint64>(0, cursorPosition - kFaceSearchSpan);
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXStringForRange"),
                                              AccessibilityValue(platform::TextRange{start, cursorPosition - start}));
    const auto text = r ? r->toString() : std::nullopt;
    if (!text || text->size() != cursorPosition - start)
        return std::nullopt;
    // Back from the caret over the characters of one advance each (UTF-16 units, all in the
    // Basic Multilingual Plane below the wide scripts), not past the line's start or an emoji.
    const auto narrow = [](char16_t c) { return c < 0x1100 && (c == u' ' || isInFieldFace(char32_t(c))); };
    qsizetype from = text->size();
    while (from > 0 && narrow(text->at(from - 1).unicode()))
        --from;
    const qint64 count = text->size() - from;
    if (count < 2)
        return std::nullopt;
    auto b = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForRange"),
                                              AccessibilityValue(platform::TextRange{start + from, count}));
    const auto box = b ? b->toRect() : std::nullopt;
    if (!box || !std::isfinite(box->width()) || !(box->width() > 0))
        return std::nullopt;
    return box->width() / double(count);
}


std::optional<std::pair<qint64, qint64>> FontInfoExtractor::fieldFaceCharacterBefore(
    const platform::AccessibilityElement& element, qint64 cursorPosition) const
{
    const qint64 start = std::max<qint64>(0, cursorPosition - kFaceSearchSpan);
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXStringForRange"),
                                              AccessibilityValue(platform::TextRange{start, cursorPosition - start}));
    const auto text = r ? r->toString() : std::nullopt;
    if (!text || text->isEmpty())
        return std::nullopt;
    // Back from the caret to the nearest character in the field's face, not past the line's start.
    for (qsizetype i = text->size(); i > 0;) {
        qsizetype from = i - 1;
        if (from > 0 && text->at(from).isLowSurrogate() && text->at(from - 1).isHighSurrogate())
            --from;
        const char32_t c = QStringView(*text).mid(from, i - from).toUcs4().value(0);
        if (base::text::isNewline(c))
            break;
        if (isInFieldFace(c))
            return std::pair(start + from, i - from);
        i = from;
    }
    return std::nullopt;
}

std::optional<FontInfo> FontInfoExtractor::extractFontInfoFromTextMarkers(const platform::AccessibilityElement& element)
{
    const auto range = caretNeighbourhoodTextMarkerRange(m_ax, element);
    if (!range) {
        if (geometryDiag())
            Logger::info(QStringLiteral("[FONT-AX] No marker range available for cursor neighborhood"));
        return std::nullopt;
    }
    const auto string = attributedStringForTextMarkerRange(m_ax, element, *range);
    if (!string) {
        if (geometryDiag())
            Logger::info(QStringLiteral("[FONT-AX] the attributed text of the range came back empty"));
        return std::nullopt;
    }
    if (string->text.isEmpty()) {
        Logger::debug(QStringLiteral("Marker-based attributed string is empty"));
        return std::nullopt;
    }
    return parseFontInfo(*string, 0, 0, true, element);
}

FontInfoExtractor::AXFontParseResult FontInfoExtractor::parseAXFontDictionary(const AccessibilityDictionary& d)
{
    AXFontParseResult out;
    if (const auto* family = findIn(d, QStringLiteral("AXFontFamily")); family && family->toString()) {
        out.fontName = family->toString();
        out.extractionMethod = QStringLiteral("AXFontFamily");
    } else if (const auto* name = findIn(d, QStringLiteral("AXFontName")); name && name->toString()) {
        out.fontName = name->toString();
        out.extractionMethod = QStringLiteral("AXFontName");
    }
    if (const auto* size = findIn(d, QStringLiteral("AXFontSize"))) {
        if (size->kind() == AccessibilityValue::Kind::real) {
            out.fontSize = *size->toNumber();
            out.fontSizeSource = QStringLiteral("AXFontSize(CGFloat)");
        } else if (const auto i = size->toInteger()) {
            out.fontSize = double(*i);
            out.fontSizeSource = QStringLiteral("AXFontSize(Int)");
        }
    }
    const auto isOne = [&](const char* key) {
        const auto* v = findIn(d, QString::fromLatin1(key));
        return v && v->toInteger() == 1;
    };
    out.isBold = isOne("AXFontBold");
    out.isItalic = isOne("AXFontItalic");
    if (out.isBold && out.isItalic)
        return out;
    const QString name = out.fontName.value_or(QString()).toLower();
    const auto* visibleValue = findIn(d, QStringLiteral("AXVisibleName"));
    const QString visible = visibleValue ? visibleValue->toString().value_or(QString()).toLower() : QString();
    // "-B…" abbreviates a bold style in PostScript names ("Menlo-B", "Foo-Blk"), but "-Book" is
    // the regular weight of many families ("Avenir-Book") and says nothing about boldness.
    const auto hasBoldAbbreviation = [&] {
        for (qsizetype i = name.indexOf(QLatin1String("-b")); i >= 0; i = name.indexOf(QLatin1String("-b"), i + 1))
            if (!QStringView(name).mid(i).startsWith(QLatin1String("-book")))
                return true;
        return false;
    };
    if (!out.isBold)
        out.isBold = name.contains(QLatin1String("bold")) || visible.contains(QLatin1String("bold"))
            || hasBoldAbbreviation() || name.endsWith(QLatin1String("bd"));
    if (!out.isItalic)
        out.isItalic = name.contains(QLatin1String("italic")) || visible.contains(QLatin1String("italic"))
            || name.contains(QLatin1String("oblique")) || visible.contains(QLatin1String("oblique"));
    return out;
}

std::optional<QString> FontInfoExtractor::rtfForRange(const platform::AccessibilityElement& element, qint64 location,
                                                      qint64 length) const
{
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXRTFForRange"),
                                              AccessibilityValue(platform::TextRange{location, length}));
    const auto data = r ? r->toData() : std::nullopt;
    if (!data)
        return std::nullopt;
    // ASCII is a subset of UTF-8, so text that is not valid UTF-8 is not ASCII either.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> FontInfoExtractor::fontNameFromRTF(const QString& rtf)
{
    using base::text::cachedRegex;
    const auto table = cachedRegex(QStringLiteral("\\\\fonttbl\\{[^}]+\\}")).firstMatch(rtf);
    if (!table)
        return std::nullopt;
    const auto entry = cachedRegex(QStringLiteral("\\\\f0[^;]*?([A-Za-z][A-Za-z0-9 -]+);")).firstMatch(table->text);
    if (!entry)
        return std::nullopt;
    QString name = entry->text;
    name.remove(QLatin1Char(';'));
    name = cachedRegex(QStringLiteral("\\\\[a-z0-9]+")).replaceAll(name, QString());
    qsizetype from = 0;
    qsizetype to = name.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(name.at(from)))
        ++from;
    while (to > from && blank(name.at(to - 1)))
        --to;
    name = name.mid(from, to - from);
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

bool FontInfoExtractor::cssWeightIsBold(const AccessibilityDictionary& a)
{
    const auto* weight = findIn(a, QStringLiteral("font-weight"));
    if (!weight)
        return false;
    if (const auto n = weight->toNumber())
        return *n >= 600; // NaN is not bold
    const auto s = weight->toString();
    if (!s)
        return false;
    if (base::text::cachedRegex(QStringLiteral("[+-]?[0-9]+")).matchesWhole(*s)) {
        bool ok = false;
        const qlonglong v = s->toLongLong(&ok);
        return ok && v >= 600; // digits beyond 64 bits are no integer, and no "bold" either
    }
    const QString lower = s->toLower();
    return lower == QLatin1String("bold") || lower == QLatin1String("bolder");
}

bool FontInfoExtractor::cssStyleIsItalic(const AccessibilityDictionary& a)
{
    const auto* style = findIn(a, QStringLiteral("font-style"));
    const auto s = style ? style->toString() : std::nullopt;
    if (!s)
        return false;
    const QString lower = s->toLower();
    return lower == QLatin1String("italic") || lower == QLatin1String("oblique");
}

FontInfo FontInfoExtractor::parseFontInfo(const platform::AttributedString& string, qint64 location, qint64 length,
                                          bool skipRichText, const platform::AccessibilityElement& element)
{
    static const AccessibilityDictionary empty;
    const auto* runAttributes = string.attributesAt(0);
    const AccessibilityDictionary& a = runAttributes ? *runAttributes : empty;

    AXFontParseResult r;
    bool named = false;
    if (const auto* axFont = attribute(a, platform::axattr::axFont); axFont && axFont->toDictionary()) {
        r = parseAXFontDictionary(*axFont->toDictionary());
        named = r.fontName.has_value();
    }
    const auto* objectValue = attribute(a, platform::axattr::fontObjectAttribute);
    const auto object = !named && objectValue ? platform::fontObjectFrom(*objectValue) : std::nullopt;
    if (object) {
        r.fontName = object->name;
        r.fontSize = object->pointSize;
        r.fontSizeSource = QStringLiteral("NSFont.pointSize");
        r.extractionMethod = QStringLiteral("NSFont");
        r.isBold = object->bold;
        r.isItalic = object->italic;
        named = true;
    }
    if (!named && !skipRichText) {
        if (const auto rtf = rtfForRange(element, location, length)) {
            if (const auto name = fontNameFromRTF(*rtf)) {
                r.fontName = name;
                r.extractionMethod = QStringLiteral("RTF");
                named = true;
                if (geometryDiag())
                    Logger::info(QStringLiteral("[FONT-AX] Extracted from RTF: ") + *name);
            }
        }
    }
    if (!named) {
        const auto* coreText = attribute(a, platform::axattr::coreTextFontAttribute);
        if (const auto font = coreText ? platform::fontObjectFrom(*coreText) : std::nullopt) {
            r.fontName = font->name;
            r.fontSize = font->pointSize;
            r.fontSizeSource = QStringLiteral("CTFont.pointSize");
            r.extractionMethod = QStringLiteral("CTFont");
        }
    }
    if (!r.isBold && cssWeightIsBold(a)) {
        r.isBold = true;
        r.extractionMethod += QStringLiteral("+cssWeight");
    }
    if (!r.isItalic && cssStyleIsItalic(a)) {
        r.isItalic = true;
        r.extractionMethod += QStringLiteral("+cssStyle");
    }
    FontInfo info;
    // A toolkit's default stands in for a font the field did not name: the name is used, and the
    // field is still one that names no font of its own.
    if (attribute(a, platform::axattr::fontIsToolkitDefault))
        info.nameWasDefault = true;
    if (!r.fontName) {
        r.fontName = m_fonts.systemFont(r.fontSize).name;
        r.extractionMethod = QStringLiteral("fallback");
        info.nameWasDefault = true;
    }
    info.fontName = *r.fontName;
    info.pointSize = r.fontSize;
    info.isBold = r.isBold;
    info.isItalic = r.isItalic;
    if (const auto installed = m_fonts.font(info.fontName, info.pointSize))
        info.familyName = installed->familyName;
    if (const auto* c = attribute(a, platform::axattr::foregroundColorAttribute); c && c->toColor())
        info.foregroundColor = toQColor(*c->toColor());
    else if (const auto* ax = attribute(a, platform::axattr::axForegroundColor); ax && ax->toColor())
        info.foregroundColor = toQColor(*ax->toColor());
    info.sizeWasDefault = r.fontSizeSource == QLatin1String("default");
    info.emojiAtFontAdvance = attribute(a, platform::axattr::emojiAtFontAdvance) != nullptr;

    if (geometryDiag()) {
        const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
        const QString size = QString::number(info.pointSize, 'f', info.pointSize == std::floor(info.pointSize) ? 1 : -1);
        const QString signature = info.fontName + QLatin1Char('|') + size + QLatin1Char('|') + flag(info.isBold)
            + QLatin1Char('|') + flag(info.isItalic) + QLatin1Char('|') + r.extractionMethod + QLatin1Char('|')
            + r.fontSizeSource;
        if (signature != m_lastLoggedFontSignature) {
            m_lastLoggedFontSignature = signature;
            QStringList parts{info.fontName + QLatin1Char(' ') + QString::number(info.pointSize, 'f', 1) + QStringLiteral("pt"),
                              QStringLiteral("bold=") + flag(info.isBold), QStringLiteral("italic=") + flag(info.isItalic),
                              QStringLiteral("method=") + r.extractionMethod,
                              QStringLiteral("sizeSource=") + r.fontSizeSource};
            if (info.familyName)
                parts << QStringLiteral("family=") + *info.familyName;
            if (info.sizeWasDefault)
                parts << QStringLiteral("defaultSize=true");
            Logger::info(QStringLiteral("[FONT-AX] ") + parts.join(QStringLiteral(" | ")));
        }
    }
    return info;
}

} // namespace qb::core
