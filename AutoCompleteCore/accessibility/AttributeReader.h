#pragma once
// Single-attribute getters over other applications' accessibility elements. Each turns the
// interface's errors, missing values and wrong value types into an absent result (or a fixed
// default), so callers never handle platform errors; an absent result means "unknown", not
// "proven absent", except where AttributeEvidence says absent. Ranges are UTF-16; rectangles are
// global top-left points. Main thread; each read may block up to the element's messaging timeout.
#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace qb::core {

// The outcome of one read where a missing attribute must be told apart from a failed read.
template <class T>
class AttributeEvidence {
public:
    enum class Kind { present, absent, unreadable };

    static AttributeEvidence present(T value) { return AttributeEvidence(Kind::present, std::move(value)); }
    static AttributeEvidence absent() { return AttributeEvidence(Kind::absent, std::nullopt); }
    static AttributeEvidence unreadable() { return AttributeEvidence(Kind::unreadable, std::nullopt); }

    Kind kind() const { return m_kind; }
    bool isPresent() const { return m_kind == Kind::present; }
    // The value; set only when present.
    const std::optional<T>& value() const { return m_value; }

    friend bool operator==(const AttributeEvidence&, const AttributeEvidence&) = default;

private:
    AttributeEvidence(Kind kind, std::optional<T> value) : m_kind(kind), m_value(std::move(value)) {}
    Kind m_kind;
    std::optional<T> m_value;
};

// Stateless: holds only the interfaces it reads through, which must outlive it.
class AttributeReader {
public:
    using Element = platform::AccessibilityElement;
    using Range = platform::TextRange;

    AttributeReader(platform::Accessibility& accessibility, const platform::Workspace& workspace)
        : m_ax(accessibility), m_workspace(workspace) {}

    // Largest location or length of a range taken as real.
    static constexpr qint64 maxRangeComponent = 9'999'999;
    static constexpr qint64 maxInsertionPointLine = 99'999;

    std::optional<QString> stringAttribute(const Element& element, const QString& name) const;
    std::optional<QString> role(const Element& element) const;
    // "AXRole" or else "AXSubrole" is "AXSecureTextField", or either could not be read (an
    // element whose kind is unknown counts as a password field until a later read tells; only
    // noValue and attributeUnsupported say it has none).
    bool isSecure(const Element& element) const { return secureKind(element).value_or(true); }
    // The same, told apart: true or false when the reads answered (or said the attribute is not
    // there); nothing when a read failed before one said the field is secure.
    std::optional<bool> secureKind(const Element& element) const;
    std::optional<QString> domIdentifier(const Element& element) const;
    // No value / unsupported: absent; other errors: unreadable; a non-empty string: present.
    AttributeEvidence<QString> domIdentifierEvidence(const Element& element) const;
    std::optional<Range> selectedTextRange(const Element& element) const;
    // No value / unsupported: absent (the element has no caret to tell); other errors: unreadable
    // (it has one and could not tell it now); an implausible range: absent.
    AttributeEvidence<Range> selectedTextRangeEvidence(const Element& element) const;
    // "AXPosition" and "AXSize" together; no plausibility test.
    std::optional<QRectF> frame(const Element& element) const;
    std::optional<qint64> numberOfCharacters(const Element& element) const;
    std::optional<QString> value(const Element& element) const;
    std::optional<Range> rangeForLine(const Element& element, qint64 line) const;
    std::optional<qint64> insertionPointLineNumber(const Element& element) const;
    // Localized name of the owning process; "Unknown" when there is none.
    QString applicationName(const Element& element) const;
    std::optional<QString> bundleIdentifier(const Element& element) const;
    std::optional<QString> placeholderValue(const Element& element) const;
    std::optional<QString> roleDescription(const Element& element) const;
    std::optional<QString> accessibilityDescription(const Element& element) const;
    std::optional<QString> axIdentifier(const Element& element) const;
    std::optional<Element> window(const Element& element) const;
    std::optional<QString> title(const Element& element) const;
    std::optional<QString> document(const Element& element) const;
    // Of a window element: true only for a Boolean true.
    bool isFullScreen(const Element& window) const;
    // Frames of up to `depth` ancestors, nearest first; stops at the first unreadable parent and
    // skips (without stopping) frames 2 pt wide or high or less.
    std::vector<QRectF> ancestorFrames(const Element& element, int depth) const;
    // The frame of the nearest ancestor that is a web page ("AXWebArea"), looking up to `depth`
    // parents: where a browser shows the page the element is in. None outside a page.
    std::optional<QRectF> enclosingPageFrame(const Element& element, int depth) const;

private:
    std::optional<Range> boundedRange(const platform::AccessibilityValue& value) const;

    platform::Accessibility& m_ax;
    const platform::Workspace& m_workspace;
};

} // namespace qb::core
