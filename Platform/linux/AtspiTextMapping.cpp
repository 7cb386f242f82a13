#include "Platform/linux/AtspiTextMapping.h"

#include "Platform/AccessibilityFonts.h"

#include <cmath>

#include <QRegularExpression>

#include <atspi/atspi-constants.h>

#include <algorithm>

namespace qb::platform::atspi {


qint64 utf16FromCharacters(const QString& text, qint64 characters)
{
    qint64 units = 0;
    for (qint64 c = 0; c < characters && units < text.size(); ++c)
        units += (text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate()) ? 2 : 1;
    return units;
}

qint64 charactersFromUtf16(const QString& text, qint64 units)
{
    const qint64 limit = std::clamp<qint64>(units, 0, text.size());
    qint64 characters = 0;
    for (qint64 i = 0; i < limit; ++characters) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair && i + 1 >= limit)
            break; // inside the pair
        i += pair ? 2 : 1;
    }
    return characters;
}

TextRange utf16Range(const QString& text, qint64 startCharacter, qint64 endCharacter)
{
    const auto [lo, hi] = std::minmax(startCharacter, endCharacter);
    const qint64 from = utf16FromCharacters(text, std::max<qint64>(lo, 0));
    const qint64 to = utf16FromCharacters(text, std::max<qint64>(hi, 0));
    return {from, to - from};
}

std::pair<qint64, qint64> characterRange(const QString& text, const TextRange& range)
{
    const qint64 from = std::clamp<qint64>(range.location, 0, text.size());
    const qint64 to = std::clamp<qint64>(range.location + std::max<qint64>(range.length, 0), from, text.size());
    const qint64 start = charactersFromUtf16(text, from);
    // An end inside a surrogate pair takes the whole pair.
    qint64 end = charactersFromUtf16(text, to);
    if (utf16FromCharacters(text, end) < to)
        ++end;
    return {start, end};
}

TextUnits textUnitsForToolkit(const QString& toolkitName)
{
    const bool qt = toolkitName.compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0;
    TextUnits units;
    units.offsets = qt ? OffsetUnit::utf16 : OffsetUnit::characters;
    units.qtBridge = qt;
    units.trailingBreakPlaceholder = toolkitName.compare(QLatin1String("Chromium"), Qt::CaseInsensitive) == 0;
    if (toolkitName.compare(QLatin1String("Gecko"), Qt::CaseInsensitive) == 0) {
        units.offsets = OffsetUnit::utf16;
        units.measured = true;
        units.astralPadding = true;
    }
    return units;
}

QString withoutAstralPadding(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out.append(text[i]);
        if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate() && i + 1 < text.size()
            && text[i + 1] == QChar(0xFEFF))
            ++i;
    }
    return out;
}

QString textAsHeld(const TextUnits& units, QString text, bool reachesEnd)
{
    if (units.astralPadding)
        text = withoutAstralPadding(text);
    if (units.trailingBreakPlaceholder && reachesEnd && text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

std::optional<OffsetUnit> offsetUnitFromCount(const QString& text, qint64 characterCount)
{
    const qint64 characters = charactersFromUtf16(text, text.size());
    if (characters == text.size())
        return std::nullopt;
    if (characterCount == characters)
        return OffsetUnit::characters;
    if (characterCount == text.size())
        return OffsetUnit::utf16;
    return std::nullopt;
}

std::optional<TextWindow> textWindow(qint64 count, qint64 selectionStart, qint64 selectionEnd,
                                     std::optional<qint64> previousStart)
{
    if (count <= kWholeTextLimit)
        return std::nullopt;
    const qint64 from = std::clamp<qint64>(std::min(selectionStart, selectionEnd), 0, count);
    const qint64 to = std::clamp<qint64>(std::max(selectionStart, selectionEnd), from, count);
    qint64 start = std::max<qint64>(from - kWindowBefore, 0);
    if (previousStart && *previousStart >= 0 && *previousStart <= from) {
        const qint64 before = from - *previousStart;
        if ((*previousStart == 0 || before >= kWindowBeforeMin) && before <= kWindowBeforeMax)
            start = *previousStart;
    }
    const qint64 end = std::min({count, to + kWindowAfter, start + kWindowMaxLength});
    return TextWindow{start, std::max(end, std::min(from, count))};
}

namespace {
// The length of the line break at i (2 for CR LF), 0 when none starts there.
qint64 lineBreakAt(const QString& text, qint64 i)
{
    const QChar ch = text[i];
    if (ch == QLatin1Char('\r'))
        return i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') ? 2 : 1;
    return ch == QLatin1Char('\n') || ch == QChar(0x2028) || ch == QChar(0x2029) ? 1 : 0;
}
} // namespace

qint64 lineIndexInText(const QString& text, qint64 utf16Offset)
{
    const qint64 limit = std::clamp<qint64>(utf16Offset, 0, text.size());
    qint64 line = 0;
    for (qint64 i = 0; i < limit;) {
        const qint64 n = lineBreakAt(text, i);
        if (n > 0 && i + n <= limit)
            ++line;
        i += std::max<qint64>(n, 1);
    }
    return line;
}

std::optional<TextRange> lineRangeInText(const QString& text, qint64 line)
{
    if (line < 0)
        return std::nullopt;
    qint64 start = 0;
    for (qint64 current = 0;; ++current) {
        qint64 i = start;
        qint64 n = 0;
        while (i < text.size() && (n = lineBreakAt(text, i)) == 0)
            ++i;
        const qint64 end = i < text.size() ? i + n : i;
        if (current == line)
            return TextRange{start, end - start};
        if (i >= text.size())
            return std::nullopt;
        start = end;
    }
}

qint64 insertionLength(const TextUnits& units, const QString& text)
{
    return units.qtBridge ? text.size() : text.toUtf8().size();
}

qint64 utf16FromOffset(OffsetUnit unit, const QString& text, qint64 offset)
{
    return unit == OffsetUnit::utf16 ? std::clamp<qint64>(offset, 0, text.size()) : utf16FromCharacters(text, offset);
}

qint64 offsetFromUtf16(OffsetUnit unit, const QString& text, qint64 units)
{
    return unit == OffsetUnit::utf16 ? std::clamp<qint64>(units, 0, text.size()) : charactersFromUtf16(text, units);
}

TextRange utf16Range(OffsetUnit unit, const QString& text, qint64 start, qint64 end)
{
    if (unit == OffsetUnit::characters)
        return utf16Range(text, start, end);
    // std::minmax hands back references, so it is given named values, not temporaries.
    const qint64 a = std::clamp<qint64>(start, 0, text.size());
    const qint64 b = std::clamp<qint64>(end, 0, text.size());
    return {std::min(a, b), std::max(a, b) - std::min(a, b)};
}

std::pair<qint64, qint64> offsetRange(OffsetUnit unit, const QString& text, const TextRange& range)
{
    if (unit == OffsetUnit::characters)
        return characterRange(text, range);
    const qint64 from = std::clamp<qint64>(range.location, 0, text.size());
    const qint64 to = std::clamp<qint64>(range.location + std::max<qint64>(range.length, 0), from, text.size());
    return {from, to};
}

bool isEditingHost(bool editableState, bool textInterface, bool focusable, bool focused)
{
    return editableState && textInterface && (focusable || focused);
}

RoleMapping mapRole(int atspiRole, bool multiLine, bool editingHost)
{
    // A password field stays secure; a terminal is no text field even where it reports editing.
    if (editingHost && atspiRole != ATSPI_ROLE_PASSWORD_TEXT && atspiRole != ATSPI_ROLE_TERMINAL)
        return {multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField"), {}};
    switch (atspiRole) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
        return {multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField"), {}};
    case ATSPI_ROLE_PASSWORD_TEXT: return {QStringLiteral("AXTextField"), QStringLiteral("AXSecureTextField")};
    case ATSPI_ROLE_DOCUMENT_WEB: return {QStringLiteral("AXWebArea"), {}};
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT: return {QStringLiteral("AXTextArea"), {}};
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW: return {QStringLiteral("AXWindow"), QStringLiteral("AXStandardWindow")};
    case ATSPI_ROLE_DIALOG: return {QStringLiteral("AXWindow"), QStringLiteral("AXDialog")};
    case ATSPI_ROLE_APPLICATION: return {QStringLiteral("AXApplication"), {}};
    case ATSPI_ROLE_PUSH_BUTTON: return {QStringLiteral("AXButton"), {}};
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_HEADING: return {QStringLiteral("AXStaticText"), {}};
    case ATSPI_ROLE_LIST: return {QStringLiteral("AXList"), {}};
    case ATSPI_ROLE_LIST_ITEM: return {QStringLiteral("AXGroup"), {}};
    case ATSPI_ROLE_MENU: return {QStringLiteral("AXMenu"), {}};
    case ATSPI_ROLE_MENU_ITEM: return {QStringLiteral("AXMenuItem"), {}};
    case ATSPI_ROLE_PAGE_TAB: return {QStringLiteral("AXRadioButton"), QStringLiteral("AXTabButton")};
    case ATSPI_ROLE_SCROLL_PANE: return {QStringLiteral("AXScrollArea"), {}};
    case ATSPI_ROLE_TOOL_BAR: return {QStringLiteral("AXToolbar"), {}};
    default: return {QStringLiteral("AXGroup"), {}};
    }
}

bool isWebContent(const QHash<QString, QString>& attributes) { return attributes.contains(QStringLiteral("tag")); }

std::optional<QString> placeholderFromAttributes(const QHash<QString, QString>& attributes, const QString& name)
{
    const QString placeholder = attributes.value(QStringLiteral("placeholder-text"));
    if (!placeholder.isEmpty())
        return placeholder;
    if (attributes.value(QStringLiteral("name-from")) == QLatin1String("placeholder") && !name.isEmpty())
        return name;
    return std::nullopt;
}

std::optional<QString> domIdentifierFromAttributes(const QHash<QString, QString>& attributes)
{
    const QString id = attributes.value(QStringLiteral("id"));
    if (!isWebContent(attributes) || id.isEmpty())
        return std::nullopt;
    return id;
}

namespace {

std::optional<double> leadingNumber(const QString& s)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]+)?)"));
    const auto m = number.match(s);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble();
}

// "r,g,b" with 8-bit (Qt) or 16-bit (ATK) components, or "rgb(r,g,b)".
std::optional<Color> parseColor(QString s)
{
    s.remove(QStringLiteral("rgb(")).remove(QLatin1Char(')'));
    const QStringList parts = s.split(QLatin1Char(','));
    if (parts.size() != 3)
        return std::nullopt;
    double c[3];
    double top = 0;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        c[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || c[i] < 0)
            return std::nullopt;
        top = std::max(top, c[i]);
    }
    const double scale = top > 255 ? 65535.0 : 255.0;
    return Color{c[0] / scale, c[1] / scale, c[2] / scale, 1};
}

} // namespace

std::optional<QPointF> windowRelativeOffset(const QRectF& reported, const QRectF& onServer)
{
    // A window's report may differ from its frame by the toolkit's own decorations and shadows
    // (tens of pixels); a window closer than that to the origin tells nothing.
    constexpr double kUndecided = 64;
    const auto distance = [](QPointF d) { return std::abs(d.x()) + std::abs(d.y()); };
    if (!reported.isValid() || !onServer.isValid() || distance(onServer.topLeft()) < kUndecided)
        return std::nullopt;
    if (distance(reported.topLeft()) < distance(reported.topLeft() - onServer.topLeft()))
        return onServer.topLeft();
    return QPointF();
}

QRectF singleLineBoxAsDrawn(const QRectF& box, const QRectF& field)
{
    if (!(box.height() > 0) || box.height() >= field.height() || std::abs(box.top() - field.top()) > 1)
        return box;
    QRectF drawn = box;
    drawn.moveTop(field.top() + std::floor((field.height() - box.height() + 1) / 2));
    return drawn;
}

double fontSizeInPixels(double reported, QStringView unit, const FontSizeContext& context)
{
    const auto major = [&](QLatin1String toolkit) {
        return context.toolkitName.compare(toolkit, Qt::CaseInsensitive) == 0
            ? context.toolkitVersion.section(QLatin1Char('.'), 0, 0).toInt()
            : -1;
    };
    if (unit.compare(QLatin1String("px"), Qt::CaseInsensitive) == 0)
        return reported;
    if (unit.isEmpty() && major(QLatin1String("GTK")) >= 4)
        return reported; // GTK 4 states the size of its Pango layout in device units
    double dpi = 96;
    if (context.forcedDpi > 0)
        dpi = context.forcedDpi;
    else if (major(QLatin1String("Qt")) == 5 && context.screenDpi > 0)
        dpi = context.screenDpi;
    return reported * dpi / 72.0;
}

AccessibilityDictionary fontAttributesFromRun(const QHash<QString, QString>& run, const FontSizeContext& context)
{
    AccessibilityDictionary out;
    // Qt quotes the family as CSS does; Pango marks some with "!".
    QString family = linuxFamilyName(run.value(QStringLiteral("family-name")));
    const QString sizeText = run.value(QStringLiteral("size")).trimmed();
    auto size = leadingNumber(sizeText);
    static const QRegularExpression unitAfterNumber(QStringLiteral("^[0-9.]+\\s*([A-Za-z]*)"));
    QString sizeUnit = unitAfterNumber.match(sizeText).captured(1);
    const bool toolkitDefault = family.isEmpty() && context.toolkitDefault;
    if (toolkitDefault) {
        out.emplace_back(QString::fromLatin1(axattr::fontIsToolkitDefault), AccessibilityValue::integer(1));
        family = context.toolkitDefault->family;
        if (!size) {
            size = context.toolkitDefault->points;
            sizeUnit = QStringLiteral("pt");
        }
    }
    const auto weight = leadingNumber(run.value(QStringLiteral("weight")));
    const QString style = run.value(QStringLiteral("style")).trimmed().toLower();
    const bool bold = weight && *weight >= 600;
    const bool italic = style == QLatin1String("italic") || style == QLatin1String("oblique");
    if (!family.isEmpty()) {
        AccessibilityDictionary font{{QStringLiteral("AXFontFamily"), family},
                                     {QStringLiteral("AXFontName"), family},
                                     {QStringLiteral("AXVisibleName"), family}};
        // The font dictionary, like every geometry of this layer, is in logical pixels.
        if (size)
            font.emplace_back(QStringLiteral("AXFontSize"), AccessibilityValue::real(fontSizeInPixels(*size, sizeUnit, context)));
        if (bold)
            font.emplace_back(QStringLiteral("AXFontBold"), AccessibilityValue::integer(1));
        if (italic)
            font.emplace_back(QStringLiteral("AXFontItalic"), AccessibilityValue::integer(1));
        out.emplace_back(QStringLiteral("AXFont"), AccessibilityValue(std::move(font)));
    }
    // Qt lays a bitmap colour emoji out at its scaled strike; every other toolkit here shapes with
    // HarfBuzz and takes the font's advance.
    if (!context.toolkitName.isEmpty() && !context.toolkitName.startsWith(QLatin1String("Qt"), Qt::CaseInsensitive))
        out.emplace_back(QString::fromLatin1(axattr::emojiAtFontAdvance), AccessibilityValue::integer(1));
    if (auto color = parseColor(run.value(QStringLiteral("fg-color"))))
        out.emplace_back(QStringLiteral("AXForegroundColor"), AccessibilityValue(*color));
    if (weight)
        out.emplace_back(QStringLiteral("font-weight"), QString::number(int(*weight)));
    if (!style.isEmpty())
        out.emplace_back(QStringLiteral("font-style"), style);
    return out;
}

} // namespace qb::platform::atspi
