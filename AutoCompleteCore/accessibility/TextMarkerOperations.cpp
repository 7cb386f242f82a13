#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"

#include "Base/text/Graphemes.h"

#include <algorithm>

namespace qb::core {

using platform::Accessibility;
using platform::AccessibilityElement;
using platform::AccessibilityValue;
using platform::TextMarker;
using platform::TextMarkerRange;

namespace {

constexpr qint64 maxIndex = 9'999'999;

std::optional<TextMarker> markerAttribute(Accessibility& ax, const AccessibilityElement& element, const QString& name)
{
    auto r = ax.attributeValue(element, name);
    return r ? r->toTextMarker() : std::nullopt;
}

std::optional<TextMarker> markerFromMarker(Accessibility& ax, const AccessibilityElement& element, const QString& name,
                                           const TextMarker& marker)
{
    auto r = ax.parameterizedAttributeValue(element, name, AccessibilityValue(marker));
    return r ? r->toTextMarker() : std::nullopt;
}

std::optional<TextMarkerRange> rangeOf(Accessibility& ax, const AccessibilityElement& element, const TextMarker& a,
                                       const TextMarker& b)
{
    auto r = ax.parameterizedAttributeValue(element, QStringLiteral("AXTextMarkerRangeForUnorderedTextMarkers"),
                                            AccessibilityValue(platform::AccessibilityList{AccessibilityValue(a), AccessibilityValue(b)}));
    return r ? r->toTextMarkerRange() : std::nullopt;
}

std::optional<TextMarker> selectionStart(Accessibility& ax, const AccessibilityElement& element)
{
    auto r = ax.attributeValue(element, QStringLiteral("AXSelectedTextMarkerRange"));
    const auto range = r ? r->toTextMarkerRange() : std::nullopt;
    if (!range || range->start.isNull())
        return std::nullopt;
    return range->start;
}

// The range of [a, b] when its text is a non-empty string.
std::optional<TextMarkerRange> nonEmptyRange(Accessibility& ax, const AccessibilityElement& element, const TextMarker& a,
                                             const TextMarker& b)
{
    const auto range = rangeOf(ax, element, a, b);
    if (!range)
        return std::nullopt;
    const auto text = stringForTextMarkerRange(ax, element, *range);
    return text && !text->isEmpty() ? range : std::nullopt;
}

} // namespace

const QSet<QString>& textMarkerRoles()
{
    static const QSet<QString> roles{QStringLiteral("AXWebArea")};
    return roles;
}

const QSet<QChar>& nonBreakingSpaceCharacters()
{
    static const QSet<QChar> characters{QChar(0x00A0), QChar(0x202F)};
    return characters;
}

QStringList parameterizedAttributeNames(Accessibility& ax, const AccessibilityElement& element)
{
    return ax.parameterizedAttributeNames(element).valueOr({});
}

bool hasEditableAncestor(Accessibility& ax, const AccessibilityElement& element)
{
    AccessibilityElement current = element;
    for (int i = 0; i < 4; ++i) {
        auto editable = ax.attributeValue(current, QStringLiteral("AXEditableAncestor"));
        if (editable && editable->toElement())
            return true;
        auto parent = ax.attributeValue(current, QStringLiteral("AXParent"));
        const auto next = parent ? parent->toElement() : std::nullopt;
        if (!next || next->isNull())
            return false;
        current = *next;
    }
    return false;
}

std::optional<TextMarkerRange> fullTextMarkerRange(Accessibility& ax, const AccessibilityElement& element)
{
    const auto start = markerAttribute(ax, element, QStringLiteral("AXStartTextMarker"));
    const auto end = markerAttribute(ax, element, QStringLiteral("AXEndTextMarker"));
    if (!start || !end)
        return std::nullopt;
    return rangeOf(ax, element, *start, *end);
}

std::optional<QString> stringForTextMarkerRange(Accessibility& ax, const AccessibilityElement& element,
                                                const TextMarkerRange& range)
{
    auto r = ax.parameterizedAttributeValue(element, QStringLiteral("AXStringForTextMarkerRange"), AccessibilityValue(range));
    return r ? r->toString() : std::nullopt;
}

std::optional<platform::AttributedString> attributedStringForTextMarkerRange(Accessibility& ax,
                                                                             const AccessibilityElement& element,
                                                                             const TextMarkerRange& range)
{
    auto r = ax.parameterizedAttributeValue(element, QStringLiteral("AXAttributedStringForTextMarkerRange"),
                                            AccessibilityValue(range));
    const auto* a = r ? r->toAttributedString() : nullptr;
    return a ? std::optional<platform::AttributedString>(*a) : std::nullopt;
}

std::optional<qint64> indexForTextMarker(Accessibility& ax, const AccessibilityElement& element, const TextMarker& marker)
{
    auto r = ax.parameterizedAttributeValue(element, QStringLiteral("AXIndexForTextMarker"), AccessibilityValue(marker));
    return r ? r->toInteger() : std::nullopt;
}

std::optional<platform::TextRange> selectedRangeFromTextMarkers(Accessibility& ax, const AccessibilityElement& element)
{
    auto r = ax.attributeValue(element, QStringLiteral("AXSelectedTextMarkerRange"));
    const auto range = r ? r->toTextMarkerRange() : std::nullopt;
    if (!range)
        return std::nullopt;
    const auto s = indexForTextMarker(ax, element, range->start);
    if (!s)
        return std::nullopt;
    const qint64 e = indexForTextMarker(ax, element, range->end).value_or(*s);
    if (*s > maxIndex || e - *s > maxIndex)
        return std::nullopt;
    return platform::TextRange{std::max<qint64>(*s, 0), std::max<qint64>(e - *s, 0)};
}

std::optional<TextMarkerRange> caretNeighbourhoodTextMarkerRange(Accessibility& ax, const AccessibilityElement& element)
{
    const auto caret = selectionStart(ax, element);
    if (!caret)
        return std::nullopt;
    if (const auto previous = markerFromMarker(ax, element, QStringLiteral("AXPreviousTextMarkerForTextMarker"), *caret))
        if (auto range = nonEmptyRange(ax, element, *previous, *caret))
            return range;
    if (const auto next = markerFromMarker(ax, element, QStringLiteral("AXNextTextMarkerForTextMarker"), *caret))
        return nonEmptyRange(ax, element, *caret, *next);
    return std::nullopt;
}

QString replacingNonBreakingSpaces(const QString& text)
{
    const auto& nbsp = nonBreakingSpaceCharacters();
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return nbsp.contains(c); }))
        return text;
    QString out = text;
    for (QChar& c : out)
        if (nbsp.contains(c))
            c = QLatin1Char(' ');
    return out;
}

qint64 characterOffsetForUTF16Offset(qint64 utf16Offset, const QString& text)
{
    if (utf16Offset < 1)
        return 0;
    if (utf16Offset >= text.size())
        return base::text::graphemeCount(text);
    // Inside a character: the index of the character it splits, so the caret stays before it.
    return base::text::graphemeIndexAtUtf16(text, utf16Offset);
}

} // namespace qb::core
