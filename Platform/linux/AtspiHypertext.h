#pragma once
// An editable element's text as the user sees it when the element holds other elements. The
// browsers' bridges give a contenteditable element's own text with U+FFFC (the object
// replacement character) where a child element stands (each line after a Return is a <div> of
// its own) and keep that child's text, and the caret while it is there, in the child. The field
// the engine reads is the editable element that has the focus, so its text is presented with
// every embedded element expanded into its text, a block element on lines of its own, and every
// offset mapped between that text and the element that holds the character. Pure: the AT-SPI2
// reads that build the tree are the reader's, so the rules are testable with a tree made by hand.
#include "Platform/AccessibilityTypes.h"

#include <QString>

#include <optional>
#include <vector>

namespace qb::platform::atspi {

inline constexpr char16_t kEmbeddedObjectCharacter = 0xFFFC;

// One element's text and the elements embedded in it.
struct HypertextNode {
    int id = 0;   // the caller's name for the element; unique in a tree
    QString text; // as the element holds it (UTF-16), a U+FFFC where each embedded element stands
    // Laid out as a block: its text starts a line, and what follows it starts the next one.
    bool block = false;
    qint64 at = 0; // UTF-16 index of this element's U+FFFC in its parent's text
    // In any order; one whose `at` is not a U+FFFC of `text` is left out, and a U+FFFC with no
    // element stays in the text as it is (an image, an element that has no text).
    std::vector<HypertextNode> embedded;
};

// A UTF-16 offset in one element's text.
struct TextPlace {
    int node = 0;
    qint64 offset = 0;
    bool operator==(const TextPlace&) const = default;
};

// Whether a line break ends the text before a block (LF, CR, U+2028, U+2029).
bool isLineBreak(QChar ch);

// Whether an embedded element is laid out as a block: by its "display" object attribute (the
// browsers give one; anything but an inline kind is a block), else by its AT-SPI2 role.
bool isBlockLayout(const QString& display, int atspiRole);

// The text of an embedded element as it shows, from `held` (its text as the application's bridge
// holds it, astral padding and trailing break placeholder removed). A block's last line break is
// the one a browser keeps so that the block has a line (an empty line is a block with only a
// break), not a line of its own: it goes, once, unless the bridge removed it already (`cut`).
QString embeddedTextAsShown(QString held, bool block, bool cut);

class ExpandedText {
public:
    // The root's text with every embedded element's text in place of its U+FFFC: a block's text
    // begins on a new line (a line break is added unless the text before it ends one or is
    // empty) and what follows a block begins on a new line (a line break is always added, so an
    // empty block is an empty line).
    explicit ExpandedText(const HypertextNode& root);

    const QString& text() const { return m_text; }

    // Where `place` is in text(); nothing for an element not in the tree or an offset outside
    // its text. An offset at an embedded element's U+FFFC is the end of the text before it (the
    // element's own text is its own places).
    std::optional<qint64> offsetOf(TextPlace place) const;

    // The element and offset of text() offset `offset` (clamped to the text): the character after
    // it where that is an element's character, else the end of the element's text before it (a
    // line break the expansion added belongs to no element).
    TextPlace placeOf(qint64 offset) const;

    // One element's stretch of text(): its UTF-16 range [from, to) in the element's text and where
    // it starts in text().
    struct Piece {
        int node = 0;
        qint64 from = 0;
        qint64 to = 0;
        qint64 at = 0;
        bool operator==(const Piece&) const = default;
    };
    // The stretches `range` covers, in order, cut to the range; the line breaks the expansion
    // added are in none.
    std::vector<Piece> piecesOf(const TextRange& range) const;

private:
    void append(const HypertextNode& node);
    void appendBreakIfPending();

    QString m_text;
    // In text order: each run of an element's own text between its embedded elements, an empty
    // run too (it marks where the element's offsets around its embedded elements are).
    std::vector<Piece> m_pieces;
    bool m_breakPending = false;
};

} // namespace qb::platform::atspi
