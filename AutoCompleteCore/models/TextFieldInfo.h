#pragma once
// One snapshot of the focused text field of another application, as read through the
// accessibility interface at one moment.
//
// Units: `cursorPosition` counts user-perceived characters (extended grapheme clusters) from the
// start of `textContent`; `selectedRange` keeps the accessibility interface's UTF-16 location and
// length. Rectangles are global screen coordinates with the origin at the top-left corner of the
// main display, y growing downwards, in points. An absent optional means unknown or not applicable.
//
// A plain value: copies are independent, no locking, no equality. The field builder of the
// accessibility layer fills it; the fields commented "mutable" may be stamped or corrected by the
// reader right after building, the others describe the read and are left alone.
#include "AutoCompleteCore/models/FontInfo.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core {

// Which reading produced the caret rectangle. Not stored; equality and hashing by case.
enum class CursorBoundsSource : std::uint8_t {
    unspecified,        // no source recorded
    textMarkerCaret,    // the text-marker interface answered with a narrow caret rectangle
    textMarkerLineBox,  // the text-marker interface answered with a wide line box
    boundsForRange,     // the bounds-for-range parameterized attribute
    lineNumberEstimate, // estimated from the line number and the line height
    // The caret's line derived, not read: a field that reports every line at its first line's
    // height, the character's box moved down from the caret's line number and that first line's
    // measured height, inside the field; or a field that reports no character's box, where the
    // caret ends its text: the field's lowest drawn line. Its line for the bubble; not trusted
    // for a ghost at the caret.
    derivedLine,
};

// A range of UTF-16 code units, as the accessibility interface reports selections.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct TextFieldInfo {
    QString applicationName;
    qint32 pid = 0;
    std::optional<QString> bundleID;
    QString role; // "AXTextArea", "AXTextField", "AXWebArea", ...
    std::optional<QString> textContent;
    std::optional<qsizetype> cursorPosition; // characters from the start of textContent
    std::optional<TextRange> selectedRange;  // UTF-16 units
    std::optional<QRectF> cursorBounds;
    CursorBoundsSource cursorBoundsSource = CursorBoundsSource::unspecified; // mutable
    std::optional<quint64> tapSeqAtReadStart; // key tap's keystroke sequence at read start; mutable
    std::optional<double> readStartedAt;      // monotonic seconds (Clock) at read start; mutable
    std::optional<QRectF> textAreaBounds;     // the element's frame
    std::optional<QRectF> visibleTextAreaBounds; // frame left visible by clipping ancestors; mutable
    std::optional<FontInfo> fontInfo;         // font at the caret
    bool isSecure = false;
    bool hasSelection = false;
    bool isAtEndOfLine = false;
    std::optional<qint64> lineNumber;         // "AXInsertionPointLineNumber" as reported
    std::optional<double> textLeftPadding;    // horizontal text inset in points; mutable
    std::optional<QRectF> windowBounds;
    // The page the field is in, where a browser shows one: the window outside it is the
    // browser's own (tabs, address bar, toolbars).
    std::optional<QRectF> pageBounds;
    bool isMultiline = false;
    bool isCompactField = false;
    bool isLikelySearchField = false;
    bool isLikelyUtilityField = false;
    bool isLikelyFormField = false;
    // Present: suggestions are never shown in this field; the text names the reason.
    std::optional<QString> hardFieldSuppressionReason;
    bool isLikelyCodeEditorSurface = false;
    bool isFullScreen = false;                // "AXFullScreen"
    bool isTerminal = false;
    std::optional<QString> windowTitle;
    std::optional<QString> documentURL;       // "AXDocument"
    std::optional<QString> roleDescription;   // "AXRoleDescription"
    std::optional<QString> accessibilityDescription; // "AXDescription"
    std::optional<QString> domIdentifier;     // "AXDOMIdentifier"
    std::optional<QString> axIdentifier;      // "AXIdentifier"
    std::optional<QString> placeholderValue;  // "AXPlaceholderValue"
    bool isNonEditableWebRoot = false;        // focus is a non-editable web document root; mutable
    bool reportsEmptyCharacterCount = false;  // "AXNumberOfCharacters" reported 0; mutable
};

} // namespace qb::core
