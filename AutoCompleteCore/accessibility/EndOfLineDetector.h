#pragma once
// Whether the caret stands at the end of its line: only whitespace and invisible format
// characters between it and the next line end (U+000A, U+000D, U+000B, U+000C, U+2028, U+2029,
// each as a whole character, and the CR LF pair). Offsets count characters (grapheme clusters). Keeps no state;
// main thread (the line-range test reads the field).
#include "AutoCompleteCore/accessibility/AttributeReader.h"

namespace qb::core {

class EndOfLineDetector {
public:
    explicit EndOfLineDetector(const AttributeReader& attributeReader) : m_reader(attributeReader) {}

    // How far the scan test looks past the caret.
    static constexpr int scanLimit = 500;

    // By the line's range ("AXRangeForLine"): undecided (nothing) without a line number, without a
    // readable line range, or without a text (given or read).
    std::optional<bool> isAtEndOfLineByLineRange(const platform::AccessibilityElement& element,
                                                 const std::optional<QString>& text, qint64 caret,
                                                 const std::optional<qint64>& lineNumber) const;
    // By scanning at most scanLimit characters after the caret; no text, or a caret at or past the
    // end, is the end of the line, and so is a scan that ends undecided.
    static bool isAtEndOfLineByScan(const std::optional<QString>& text, qint64 caret);

    // The character classes of the tests.
    static bool isLineEnd(const QString& character);
    static bool isInvisibleFormat(const QString& character);
    static bool isWhitespace(const QString& character);

private:
    const AttributeReader& m_reader;
};

} // namespace qb::core
