#pragma once
// Values exchanged with the accessibility interface of other applications: element handles,
// text markers, typed attribute values and the error kinds a read can end with.
//
// Conventions: attribute and notification names are the interface's own strings ("AXValue",
// "AXValueChanged"); ranges are (location, length) in UTF-16 units; points and rectangles are in
// global screen points, origin at the top left of the main screen, y growing downwards.
#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace qb::platform {

// Why a read or write did not give a value. The engine tells apart "the element has no such
// value" (noValue, attributeUnsupported) from every other failure.
enum class AccessibilityError {
    noValue,              // the attribute exists but holds nothing right now
    attributeUnsupported, // the element does not have this attribute
    parameterizedAttributeUnsupported,
    cannotComplete,       // the application did not answer within the messaging timeout
    invalidElement,       // the element is gone
    illegalArgument,
    notImplemented,
    apiDisabled,          // this process is not trusted for accessibility
    failure,              // anything else
};

// Stable text for log lines ("noValue", "cannotComplete" ...).
QString accessibilityErrorName(AccessibilityError error);

// A range of UTF-16 units.
struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    qint64 end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Backend-owned identity of one element reference. Two tokens may name the same element.
class ElementToken {
public:
    virtual ~ElementToken() = default;
    // Platform equality of element references.
    virtual bool sameElement(const ElementToken& other) const = 0;
    // Process that owns the element; nothing when it cannot be read.
    virtual std::optional<int> pid() const = 0;
};

// A reference to an element of another application (or the system-wide element). Cheap to copy;
// copies share one reference, so a messaging timeout set through one copy applies to all of them.
// A default-constructed element is null and equal only to another null element.
class AccessibilityElement {
public:
    AccessibilityElement() = default;
    explicit AccessibilityElement(std::shared_ptr<ElementToken> token) : m_token(std::move(token)) {}

    bool isNull() const { return !m_token; }
    std::optional<int> pid() const { return m_token ? m_token->pid() : std::nullopt; }
    ElementToken* token() const { return m_token.get(); }

    friend bool operator==(const AccessibilityElement& a, const AccessibilityElement& b)
    {
        if (!a.m_token || !b.m_token)
            return !a.m_token && !b.m_token;
        return a.m_token == b.m_token || a.m_token->sameElement(*b.m_token);
    }

private:
    std::shared_ptr<ElementToken> m_token;
};

// Backend-owned position in a web area's text. Opaque to the engine: converted to indexes,
// strings and bounds only through parameterized attributes.
class TextMarkerToken {
public:
    virtual ~TextMarkerToken() = default;
};

class TextMarker {
public:
    TextMarker() = default;
    explicit TextMarker(std::shared_ptr<const TextMarkerToken> token) : m_token(std::move(token)) {}
    bool isNull() const { return !m_token; }
    const TextMarkerToken* token() const { return m_token.get(); }

private:
    std::shared_ptr<const TextMarkerToken> m_token;
};

// The interface's text-marker range; its two accessors are the start and end markers.
struct TextMarkerRange {
    TextMarker start;
    TextMarker end;
};

// RGBA, components in 0...1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

class AccessibilityValue;
using AccessibilityList = std::vector<AccessibilityValue>;
// String-keyed dictionary in insertion order (font dictionaries, attribute runs).
using AccessibilityDictionary = std::vector<std::pair<QString, AccessibilityValue>>;

// One run of an attributed string: the attributes that hold over `range` (UTF-16).
struct AttributeRun;

// Text with attribute runs, as returned by "AXAttributedStringForRange" and
// "AXAttributedStringForTextMarkerRange". Keys are strings such as "AXFont" (a dictionary with
// "AXFontFamily", "AXFontName", "AXFontSize", "AXVisibleName", "AXFontBold", "AXFontItalic"),
// "AXForegroundColor" (a colour), "font-weight", "font-style".
struct AttributedString {
    QString text;
    std::vector<AttributeRun> runs;
    // Attributes in force at UTF-16 index `index`; empty outside every run.
    const AccessibilityDictionary* attributesAt(qint64 index) const;
};

// One attribute value of any kind the engine reads or writes.
class AccessibilityValue {
public:
    enum class Kind { string, integer, real, boolean, point, size, rect, range, element, list,
                      dictionary, attributedString, data, color, textMarker, textMarkerRange };

    AccessibilityValue(QString s) : m_v(std::move(s)) {}
    AccessibilityValue(const char* s) : m_v(QString::fromUtf8(s)) {}
    static AccessibilityValue integer(qint64 v) { return AccessibilityValue(Storage(std::in_place_index<1>, v)); }
    static AccessibilityValue real(double v) { return AccessibilityValue(Storage(std::in_place_index<2>, v)); }
    // Exactly bool: an int or a pointer must not turn into a Boolean value by accident.
    template <class B>
        requires std::same_as<B, bool>
    AccessibilityValue(B b) : m_v(b) {}
    AccessibilityValue(QPointF p) : m_v(p) {}
    AccessibilityValue(QSizeF s) : m_v(s) {}
    AccessibilityValue(QRectF r) : m_v(r) {}
    AccessibilityValue(TextRange r) : m_v(r) {}
    AccessibilityValue(AccessibilityElement e) : m_v(std::move(e)) {}
    AccessibilityValue(AccessibilityList l) : m_v(std::make_shared<const AccessibilityList>(std::move(l))) {}
    AccessibilityValue(AccessibilityDictionary d) : m_v(std::make_shared<const AccessibilityDictionary>(std::move(d))) {}
    AccessibilityValue(AttributedString a) : m_v(std::make_shared<const AttributedString>(std::move(a))) {}
    AccessibilityValue(QByteArray d) : m_v(std::move(d)) {}
    AccessibilityValue(Color c) : m_v(c) {}
    AccessibilityValue(TextMarker m) : m_v(std::move(m)) {}
    AccessibilityValue(TextMarkerRange r) : m_v(std::move(r)) {}

    Kind kind() const { return static_cast<Kind>(m_v.index()); }

    // Typed views: nothing (or nullptr) when the value is of another kind. A number reads through
    // toInteger only when it is an integer, through toNumber when it is either kind of number.
    std::optional<QString> toString() const;
    std::optional<qint64> toInteger() const;
    std::optional<double> toNumber() const;
    std::optional<bool> toBool() const;
    std::optional<QPointF> toPoint() const;
    std::optional<QSizeF> toSize() const;
    std::optional<QRectF> toRect() const;
    std::optional<TextRange> toRange() const;
    std::optional<AccessibilityElement> toElement() const;
    const AccessibilityList* toList() const;
    const AccessibilityDictionary* toDictionary() const;
    const AttributedString* toAttributedString() const;
    std::optional<QByteArray> toData() const;
    std::optional<Color> toColor() const;
    std::optional<TextMarker> toTextMarker() const;
    std::optional<TextMarkerRange> toTextMarkerRange() const;

    // Value of `key` in a dictionary value; nullptr when absent or not a dictionary.
    const AccessibilityValue* find(const QString& key) const;

private:
    using Storage = std::variant<QString, qint64, double, bool, QPointF, QSizeF, QRectF, TextRange,
                                 AccessibilityElement, std::shared_ptr<const AccessibilityList>,
                                 std::shared_ptr<const AccessibilityDictionary>,
                                 std::shared_ptr<const AttributedString>, QByteArray, Color,
                                 TextMarker, TextMarkerRange>;
    static_assert(std::variant_size_v<Storage> == std::size_t(Kind::textMarkerRange) + 1, "Kind follows Storage");
    explicit AccessibilityValue(Storage s) : m_v(std::move(s)) {}
    Storage m_v;
};

struct AttributeRun {
    TextRange range;
    AccessibilityDictionary attributes;
};

// Lookup in a dictionary by key; nullptr when absent.
const AccessibilityValue* findIn(const AccessibilityDictionary& dictionary, const QString& key);

// The six notifications the focused-field watcher registers on an application element.
namespace ax {
inline constexpr const char* focusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr const char* valueChanged = "AXValueChanged";
inline constexpr const char* selectedTextChanged = "AXSelectedTextChanged";
inline constexpr const char* windowMoved = "AXWindowMoved";
inline constexpr const char* windowResized = "AXWindowResized";
inline constexpr const char* uiElementDestroyed = "AXUIElementDestroyed";
} // namespace ax

} // namespace qb::platform
