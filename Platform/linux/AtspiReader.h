#pragma once
// The element and attribute reader of AtspiAccessibility: resolves tokens to libatspi objects and
// answers the interface's attributes, parameterized attributes and writes from AT-SPI2's text,
// component and editable-text interfaces, converting offsets between the toolkit's unit and UTF-16.
// Runs on the AT-SPI thread only. Private to Platform/linux.
#include "Platform/linux/AtspiCore.h"
#include "Platform/linux/AtspiTextMapping.h"

#include <QHash>

namespace qb::platform::atspi {

class HypertextField;

struct Target {
    AtspiToken::Kind kind;
    ObjectPtr object; // the element; for the application kind the application root
};

class Reader {
public:
    using Core = AtspiAccessibility::Core;
    explicit Reader(Core& core) : c(core) {}

    Core& core() { return c; }

    Result<Target> resolve(const AtspiToken& token);

    // Takes the units of the element's application: as measured on its text before, else as its
    // toolkit suggests. Every text conversion below uses them.
    void useUnitOf(AtspiAccessible* obj);

    Result<AtspiRole> role(AtspiAccessible* obj);

    static bool isText(AtspiAccessible* obj) { return supports(atspi_accessible_get_text_iface(obj)); }

    static bool isEditable(AtspiAccessible* obj) { return supports(atspi_accessible_get_editable_text_iface(obj)); }

    // The text the element shows to the interface: the whole text, or for a long one the window
    // around the selection (atspi::textWindow); measures the application's offset unit on it while
    // that is not yet known. Every offset of the interface counts from windowStart(), the offset
    // (in the application's unit) where the returned text begins.
    Result<QString> text(AtspiAccessible* obj);
    qint64 windowStart() const { return m_windowStart; }
    // Whether text() shows only a window of the element's text.
    Result<bool> seenThroughWindow(AtspiAccessible* obj);
    bool windowed() const { return m_windowed; }
    // Whether the last value node() answered was made from the element's children's texts too
    // (embedded elements expanded), not only its own.
    bool expanded() const { return m_expanded; }

    // Between the application's offsets and UTF-16 offsets of `shown`, the text text() returned.
    TextRange utf16Range(const QString& shown, qint64 start, qint64 end) const
    {
        return atspi::utf16Range(units.offsets, shown, start - m_windowStart, end - m_windowStart);
    }
    std::pair<qint64, qint64> offsetRange(const QString& shown, const TextRange& range) const
    {
        const auto [from, to] = atspi::offsetRange(units.offsets, shown, range);
        return {from + m_windowStart, to + m_windowStart};
    }
    qint64 offsetFromUtf16(const QString& shown, qint64 utf16) const
    {
        return atspi::offsetFromUtf16(units.offsets, shown, utf16) + m_windowStart;
    }

    // The object attributes (name and value pairs) of the element.
    Result<QHash<QString, QString>> objectAttributes(AtspiAccessible* obj);

    // Selection, or the caret as an empty range, in characters.
    Result<std::pair<qint64, qint64>> selectionCharacters(AtspiAccessible* obj);

    Result<bool> isSecure(AtspiAccessible* obj);

    // The element's frame on the screen (global top-left pixels).
    Result<QRectF> extents(AtspiAccessible* obj);

    // The line containing character `offset`, as characters; nothing past the walk's end.
    Result<std::optional<std::pair<qint64, qint64>>> lineAt(AtspiAccessible* obj, qint64 offset);

    // Where the line after [start, end) begins. GTK's lines hold their terminator; Qt's stop
    // before it, so a terminator at `end` (or an empty line) is stepped over.
    qint64 nextLineStart(const QString& full, qint64 start, qint64 end) const;

    // Line number (0-based) of the offset `offset`.
    Result<qint64> lineNumber(AtspiAccessible* obj, const QString& full, qint64 offset, qint64 count);

    Result<std::pair<qint64, qint64>> rangeForLine(AtspiAccessible* obj, const QString& full, qint64 wanted, qint64 count);

    Result<QRectF> characterBox(AtspiAccessible* obj, qint64 offset);
    // What the character boxes of an application that gives them no height (KDE's editor
    // component) lack, from the line holding `offset`: the distance between the tops of that line
    // and a line beside it (none when the text has no other line drawn), and how far right of
    // where it draws its text it reports it.
    struct HeightlessLines {
        std::optional<double> pitch;
        double shift = 0;
    };
    Result<HeightlessLines> heightlessLines(AtspiAccessible* obj, qint64 offset, qint64 characterCount);

    // Bounds of a character range; an empty range is the caret: zero wide, one line high, at the
    // leading edge of the character after it (the trailing edge of the one before at the end).
    // An application that gives its characters their line's top and no height (KDE's editor
    // component) has them as tall as its line pitch, where another line tells it, and moved onto
    // its drawn text (see heightlessLines); its boxes are joined here, its range extents being
    // off by one character.
    Result<QRectF> bounds(AtspiAccessible* obj, qint64 from, qint64 to, qint64 characterCount);

    // A child of its application: what the window hierarchy calls a window.
    bool isTopLevelWindow(AtspiAccessible* obj);
    bool hasFullScreenQuery();
    // "AXFullScreen" of a top-level window, from the window manager through the full-screen query.
    Result<AccessibilityValue> fullScreen(AtspiAccessible* window);

    Result<AttributedString> attributed(AtspiAccessible* obj, const QString& full, qint64 from, qint64 to);

    Result<AccessibilityValue> systemWide(const QString& a);

    Result<AccessibilityValue> application(const AtspiToken& token, AtspiAccessible* app, const QString& a);

    Result<AccessibilityValue> node(AtspiAccessible* obj, const QString& a);

    Result<AccessibilityValue> parameterized(AtspiAccessible* obj, const QString& a, const AccessibilityValue& p);

    static QStringList parameterizedNames();

    VoidResult write(AtspiAccessible* obj, const QString& a, const AccessibilityValue& v);

    atspi::TextUnits units;

private:
    // The element's frame as its application answers a request for screen coordinates.
    Result<QRectF> reportedExtents(AtspiAccessible* obj);
    // What moves the element's reported extents onto the screen: its window's place when its
    // application reports relative to its window (atspi::windowRelativeOffset), else nothing.
    QPointF screenOffsetOf(AtspiAccessible* obj);
    // text() asked of the application now, and kept.
    Result<QString> freshText(AtspiAccessible* obj);
    // text() and selectionCharacters() as the application answers them now.
    Result<QString> readText(AtspiAccessible* obj);
    Result<std::pair<qint64, qint64>> readSelection(AtspiAccessible* obj);
    // A state of the element, from the state set shared between reads.
    bool has(AtspiAccessible* obj, AtspiStateType state)
    {
        auto set = c.statesOf(obj);
        return set && hasStateBit(set->get(), state);
    }
    // Compares the element's character count with `whole`, the text it returned, and keeps the
    // unit that fits for the application (for good: an application counts in one unit).
    void measureUnits(AtspiAccessible* obj, const QString& whole);
    // The element as a field of several elements when `shown` (its text()) holds embedded
    // elements to expand; nothing otherwise.
    Result<std::optional<HypertextField>> expandedField(AtspiAccessible* obj, const QString& shown);
    // AXRole and AXSubrole.
    Result<AccessibilityValue> roleAttribute(AtspiAccessible* obj, AtspiRole role, const QString& a);
    // AXPlaceholderValue and AXDOMIdentifier, from the object attributes.
    Result<AccessibilityValue> webAttribute(AtspiAccessible* obj, const QString& a);

    Core& c;
    QString m_unitsKey; // the bus name the units are kept under; empty when not known
    qint64 m_windowStart = 0;
    bool m_windowed = false;
    bool m_expanded = false;
};

} // namespace qb::platform::atspi
