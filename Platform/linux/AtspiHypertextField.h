#pragma once
// An editable element whose text holds embedded elements (a browser's contenteditable element
// after a Return: each new line is a child <div> behind a U+FFFC, and the caret is in the child),
// read over AT-SPI2's hypertext interface and presented as one text (atspi::ExpandedText): the
// value, the selection, bounds, font runs and writes of the interface, each mapped to the element
// holding the characters. Runs on the AT-SPI thread only; one instance answers one request (the
// tree is read again for the next). Private to Platform/linux.
#include "Platform/linux/AtspiHypertext.h"
#include "Platform/linux/AtspiReader.h"

#include <optional>
#include <vector>

namespace qb::platform::atspi {

class HypertextField {
public:
    // Elements read below the field at most, and how deep.
    static constexpr int kMaxElements = 512;
    static constexpr int kMaxDepth = 16;

    // The field `obj` whose text as held is `held` (Reader::text, not windowed), with its
    // embedded elements read; nothing when the text has no U+FFFC or the element no hypertext.
    static Result<std::optional<HypertextField>> read(Reader& reader, AtspiAccessible* obj, const QString& held);

    // The text as the user sees it; every range below is in its UTF-16 offsets.
    const QString& text() const { return m_expanded->text(); }

    // The interface's text attributes (AXValue, AXNumberOfCharacters, AXSelectedTextRange,
    // AXSelectedText, AXInsertionPointLineNumber), parameterized attributes (lines are the
    // text's own lines) and writes (AXSelectedTextRange, AXSelectedText) of the field.
    Result<AccessibilityValue> attribute(const QString& a);
    Result<AccessibilityValue> parameterized(const QString& a, const AccessibilityValue& p);
    VoidResult write(const QString& a, const AccessibilityValue& v);

    // The selection, or the caret as an empty range, where the element that holds it says it is.
    Result<TextRange> selection();

    // Bounds of a range; an empty range is the caret (Reader::bounds) in the element at it.
    Result<QRectF> bounds(const TextRange& range);

    // Font runs of a range, from the elements holding its characters; a line break the
    // expansion added takes the run before it.
    Result<AttributedString> attributed(const TextRange& range);

    // Sets the caret (an empty range) or the selection, in the innermost element holding both ends.
    VoidResult select(const TextRange& range);

    // Replaces the selection with `text` through the editable-text interface of the element
    // holding it, and puts the caret after it; attributeUnsupported when the selection spans
    // elements or its element has no editable text.
    VoidResult replaceSelection(const QString& text);

private:
    struct Element {
        ObjectPtr object;
        QString text;  // as shown (embeddedTextAsShown), U+FFFC for its own embedded elements
        qint64 count = 0; // the element's character count in the application's unit
        int parent = -1;
        qint64 at = 0; // UTF-16 index of its U+FFFC in the parent's text
    };

    explicit HypertextField(Reader& reader) : m_reader(&reader) {}
    Result<bool> readEmbedded(HypertextNode& node, int depth);
    qint64 unitOffset(int element, qint64 utf16) const;
    qint64 utf16Offset(int element, qint64 unit) const;
    std::optional<int> embeddedAt(int element, qint64 utf16) const;
    // The shown offset of an edge of the element's selection (or caret) at `unit`, following it
    // into the embedded element at it while that element holds it.
    Result<qint64> edge(int element, qint64 unit, bool end);
    Result<QRectF> caretBox(TextPlace place);

    Reader* m_reader;
    std::vector<Element> m_elements; // the field first; an element's id is its index
    std::optional<ExpandedText> m_expanded;
};

} // namespace qb::platform::atspi
