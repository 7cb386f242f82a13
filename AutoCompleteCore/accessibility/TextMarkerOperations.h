#pragma once
// Operations on the text markers of web areas (opaque positions that the accessibility interface
// turns into indexes, strings and bounds), and two text utilities: converting a UTF-16 offset
// (what the interface reports) into a character offset (what the engine counts in grapheme
// clusters), and replacing non-breaking spaces. Every operation answers nothing (or false, or an
// empty list) when a read fails or gives a value of the wrong type, and none logs.
// Main thread, like every accessibility read of the engine; the pure text functions any thread.
#include "Platform/Accessibility.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb::core {

// Roles whose text is read through text markers when the plain attributes fail: "AXWebArea".
const QSet<QString>& textMarkerRoles();
// U+00A0 and U+202F.
const QSet<QChar>& nonBreakingSpaceCharacters();

QStringList parameterizedAttributeNames(platform::Accessibility& ax, const platform::AccessibilityElement& element);
// The element or one of its three nearest ancestors has an "AXEditableAncestor".
bool hasEditableAncestor(platform::Accessibility& ax, const platform::AccessibilityElement& element);
// From the start to the end of the element's text.
std::optional<platform::TextMarkerRange> fullTextMarkerRange(platform::Accessibility& ax,
                                                             const platform::AccessibilityElement& element);
std::optional<QString> stringForTextMarkerRange(platform::Accessibility& ax, const platform::AccessibilityElement& element,
                                                const platform::TextMarkerRange& range);
std::optional<platform::AttributedString> attributedStringForTextMarkerRange(platform::Accessibility& ax,
                                                                             const platform::AccessibilityElement& element,
                                                                             const platform::TextMarkerRange& range);
std::optional<qint64> indexForTextMarker(platform::Accessibility& ax, const platform::AccessibilityElement& element,
                                         const platform::TextMarker& marker);
// The selection as a UTF-16 range, from the selected marker range's two indexes (an unreadable
// end index gives an empty range at the start).
std::optional<platform::TextRange> selectedRangeFromTextMarkers(platform::Accessibility& ax,
                                                                const platform::AccessibilityElement& element);
// One character next to the caret, the one before it when it has text, else the one after it.
std::optional<platform::TextMarkerRange> caretNeighbourhoodTextMarkerRange(platform::Accessibility& ax,
                                                                           const platform::AccessibilityElement& element);

// Every non-breaking space becomes a plain space; the length does not change.
QString replacingNonBreakingSpaces(const QString& text);
// The number of characters before UTF-16 offset `utf16Offset` of `text`: 0 for offsets below 1,
// the character count past the end, and for an offset inside a character, the index of that
// character (the caret stays before the character it splits).
qint64 characterOffsetForUTF16Offset(qint64 utf16Offset, const QString& text);

} // namespace qb::core
