#pragma once
// Pure translations between AT-SPI2's text model and the accessibility interface's vocabulary:
// character offsets (AT-SPI2 counts Unicode scalar values) against UTF-16 offsets, the role table,
// and text attribute runs against the font dictionary the font reader accepts. No D-Bus here, so
// every rule is testable without a desktop.
#include "Platform/AccessibilityTypes.h"
#include "Platform/linux/ToolkitDefaultFont.h"

#include <QHash>
#include <QRectF>
#include <QString>

#include <optional>

namespace qb::platform::atspi {

// The unit an application's AT-SPI2 text offsets count in. The protocol says characters; Qt's
// bridge hands out its UTF-16 string indexes instead, and so does LibreOffice's, which calls itself
// GTK. So the toolkit's name gives a first guess, and the application's own text, once it holds a
// character outside the Basic Multilingual Plane, settles it.
enum class OffsetUnit { characters, utf16 };

// What one application counts in, known per application.
struct TextUnits {
    OffsetUnit offsets = OffsetUnit::characters;
    // The offsets were measured on the application's text (offsetUnitFromCount), not assumed.
    bool measured = false;
    // Qt's bridge: its insertion lengths count UTF-16 units (insertionLength) and its single-line
    // boxes sit at the field's top (singleLineBoxAsDrawn).
    bool qtBridge = false;
    // Gecko's bridge: its text has a U+FEFF after every character outside the Basic Multilingual
    // Plane, so that its character offsets are the page's UTF-16 offsets. The padding is not the
    // page's text (withoutAstralPadding); the offsets then count UTF-16 units of what is left.
    bool astralPadding = false;
    // Chromium's bridge: an editable element's text ends with the line break of the empty line
    // the element shows after a final line break of its own (or when it is empty), which is not
    // the element's text. The caret on that empty line counts after it.
    bool trailingBreakPlaceholder = false;
};
TextUnits textUnitsForToolkit(const QString& toolkitName);

// `text` without the U+FEFF a bridge with astralPadding puts after each character outside the
// Basic Multilingual Plane (a U+FEFF anywhere else is the text's own).
QString withoutAstralPadding(const QString& text);

// The text an application's bridge returned, as the element holds it: without astral padding and
// (when `reachesEnd`, the read went to the text's end) without a trailing break placeholder.
QString textAsHeld(const TextUnits& units, QString text, bool reachesEnd);

// The unit in which `text` is `characterCount` long (the text interface's character count of the
// text it returned); nothing when the units agree on this text (no character outside the Basic
// Multilingual Plane) or the count fits neither, as when the text changed between the two reads.
std::optional<OffsetUnit> offsetUnitFromCount(const QString& text, qint64 characterCount);

// UTF-16 offset of the character offset `characters` in `text`; clamped to the text.
qint64 utf16FromCharacters(const QString& text, qint64 characters);
// Character offset of the UTF-16 offset `units`; an offset inside a surrogate pair counts the pair
// as not yet reached. Clamped to the text.
qint64 charactersFromUtf16(const QString& text, qint64 units);
// Character range [start, end) as a UTF-16 range, and back (ends clamped, reversed ends ordered).
TextRange utf16Range(const QString& text, qint64 startCharacter, qint64 endCharacter);
std::pair<qint64, qint64> characterRange(const QString& text, const TextRange& range);

// The same conversions for offsets counted in `unit` (identity for UTF-16, clamped and ordered).
qint64 utf16FromOffset(OffsetUnit unit, const QString& text, qint64 offset);
qint64 offsetFromUtf16(OffsetUnit unit, const QString& text, qint64 units);
TextRange utf16Range(OffsetUnit unit, const QString& text, qint64 start, qint64 end);
std::pair<qint64, qint64> offsetRange(OffsetUnit unit, const QString& text, const TextRange& range);

// The part of a long text that the reads cover, in the application's offset unit: [start, end).
// Reading a whole document on every keystroke costs its size in D-Bus traffic and conversion;
// the engine needs only the text around the caret (its prompts take a few thousand characters),
// so a text longer than kWholeTextLimit is seen through a window: the window's text stands for
// the value, and every offset, range and line number is counted from the window's start.
// The start stays where it was (`previousStart`) while the selection keeps between
// kWindowBeforeMin and kWindowBeforeMax units after it (or the window starts the text), so text
// typed or inserted at the caret leaves what lies before it unchanged and an insertion reads
// back as the text before it plus the insertion; otherwise it moves to kWindowBefore before the
// selection. The end follows the selection's end by kWindowAfter, capped at kWindowMaxLength.
struct TextWindow {
    qint64 start = 0;
    qint64 end = 0;
    bool operator==(const TextWindow&) const = default;
};
inline constexpr qint64 kWholeTextLimit = 32768;
inline constexpr qint64 kWindowBefore = 8192;
inline constexpr qint64 kWindowBeforeMin = 4096;
inline constexpr qint64 kWindowBeforeMax = 12288;
inline constexpr qint64 kWindowAfter = 2048;
inline constexpr qint64 kWindowMaxLength = kWindowBeforeMax + kWindowAfter + 4096;
// Nothing when the whole text is read (`count` up to kWholeTextLimit).
std::optional<TextWindow> textWindow(qint64 count, qint64 selectionStart, qint64 selectionEnd,
                                     std::optional<qint64> previousStart);

// Lines of a text window, counted from its start: line breaks are LF, CR, CR LF, U+2028 and
// U+2029. The line number of a UTF-16 offset, and the UTF-16 range of a line with its terminator
// (nothing past the last line).
qint64 lineIndexInText(const QString& text, qint64 utf16Offset);
std::optional<TextRange> lineRangeInText(const QString& text, qint64 line);

// The length argument of an editable-text insertion of `text`. Qt's bridge cuts or pads the
// inserted string to that many UTF-16 units, so a byte count would append garbage after every
// non-ASCII character there; the other bridges (GTK's, LibreOffice's, the browsers') read that many
// UTF-8 bytes, as the protocol says, so a shorter count would cut the text.
qint64 insertionLength(const TextUnits& units, const QString& text);

// The interface's role and subrole for an AT-SPI2 role (AtspiRole numbering) and the element's
// multi-line state. Editable text kinds: entry and text with the single-line state are text fields,
// multi-line text is a text area, password text a secure text field, a web document a web area.
// An editing host (isEditingHost) is a text field, or a text area when multi-line, whatever its
// role: browsers report a contenteditable element as a section.
struct RoleMapping {
    QString role;
    QString subrole; // empty when the role has none
};
RoleMapping mapRole(int atspiRole, bool multiLine, bool editingHost = false);

// Where the user edits text: an element with the editable state and the text interface that has
// or can take the keyboard focus. (The editable-text interface is not required: Chromium gives it
// to none of its fields.) The elements inside a contenteditable element are editable too, but only
// the element itself takes the focus.
bool isEditingHost(bool editableState, bool textInterface, bool focusable, bool focused);

// The accessible's object attributes (AT-SPI2's GetAttributes) a web field's placeholder and DOM
// identifier are read from. The placeholder is "placeholder-text" (Chromium, Gecko and GTK), else
// the accessible's name when the browser made the name from the placeholder ("name-from" is
// "placeholder"); the DOM identifier is "id" on elements of a web page (those carrying a "tag").
// Empty values count as none.
std::optional<QString> placeholderFromAttributes(const QHash<QString, QString>& attributes, const QString& name);
std::optional<QString> domIdentifierFromAttributes(const QHash<QString, QString>& attributes);
bool isWebContent(const QHash<QString, QString>& attributes);

// Qt's bridge reports the character boxes of a single-line field at the top of the field, while
// the field draws its line centred in its height: the box where the glyphs are drawn. Boxes not at
// the field's top, or no shorter than the field, are returned as they are.
QRectF singleLineBoxAsDrawn(const QRectF& box, const QRectF& field);

// Where an application's extents asked in screen coordinates really are. GTK 4 on X11 cannot know
// where its window is and answers them relative to its window's surface instead, the window
// itself at the surface's origin. Given the top-level window as the application reports it and
// the frame the X server gives the same window (global top-left pixels), the offset to add to
// everything the application reports: the frame's top-left when the report is relative to the
// window, none when it is on the screen. Nothing when the two cannot be told apart yet, because
// the window sits at (or a few pixels from) the screen's origin.
std::optional<QPointF> windowRelativeOffset(const QRectF& reported, const QRectF& onServer);

// The attributes of one AT-SPI2 text attribute run ("family-name", "size", "weight", "style",
// "fg-color") as an attribute dictionary: "AXFont" with family, name, size and the bold and italic
// flags, "AXForegroundColor", and the CSS-style "font-weight" / "font-style". Keys that are absent
// stay absent; sizes accept a trailing unit ("13pt").
// What decides how a toolkit's "size" text attribute maps to pixels on screen.
struct FontSizeContext {
    QString toolkitName;    // the application's toolkit as AT-SPI names it: "GTK", "Qt", "Gecko", ...
    QString toolkitVersion; // "4.8.3", "5.15.8", ...
    double forcedDpi = 0;   // the session's Xft.dpi, which every toolkit obeys; 0 when unset
    double screenDpi = 96;  // the screen's physical resolution
    // The face the application's toolkit draws in by default (the session's setting): the font of
    // a run that names no family. None: such a run has no font.
    std::optional<ToolkitFont> toolkitDefault;
};

// The size a field's text is drawn at, in logical pixels (the unit of every geometry of this
// layer), from the reported "size" value and its unit suffix ("pt", "px" or none). A size in
// pixels is taken as it is; GTK 4 gives a bare size in pixels. A size in points is drawn at the
// toolkit's resolution: the session's Xft.dpi when set, else 96 per inch, except that Qt 5 falls
// back to the screen's physical resolution.
double fontSizeInPixels(double reported, QStringView unit, const FontSizeContext& context);

// The font dictionary of one attribute run: its family as fontconfig knows it (linuxFamilyName),
// or the toolkit's default face when it names none; its size in logical pixels.
AccessibilityDictionary fontAttributesFromRun(const QHash<QString, QString>& run, const FontSizeContext& context = {});

} // namespace qb::platform::atspi
