#include "AutoCompleteCore/accessibility/AttributeReader.h"

#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;
using platform::AccessibilityError;
using platform::AccessibilityValue;

namespace {
const QString kRole = QStringLiteral("AXRole");
const QString kSubrole = QStringLiteral("AXSubrole");
const QString kSecureTextField = QStringLiteral("AXSecureTextField");
} // namespace

std::optional<QString> AttributeReader::stringAttribute(const Element& element, const QString& name) const
{
    auto r = m_ax.attributeValue(element, name);
    return r ? r->toString() : std::nullopt;
}

std::optional<QString> AttributeReader::role(const Element& element) const { return stringAttribute(element, kRole); }

std::optional<bool> AttributeReader::secureKind(const Element& element) const
{
    // Only a read that answered, or that said the attribute is not there, tells the kind.
    const auto secure = [&](const QString& name) -> std::optional<bool> {
        const auto r = m_ax.attributeValue(element, name);
        if (!r) {
            if (r.error() == AccessibilityError::noValue || r.error() == AccessibilityError::attributeUnsupported)
                return false;
            return std::nullopt;
        }
        return r->toString() == kSecureTextField;
    };
    // An application too busy to answer one read seldom answers the next: the first failure
    // ends the reading.
    const auto role = secure(kRole);
    if (!role || *role)
        return role;
    return secure(kSubrole);
}

std::optional<QString> AttributeReader::domIdentifier(const Element& element) const
{
    return stringAttribute(element, QStringLiteral("AXDOMIdentifier"));
}

AttributeEvidence<QString> AttributeReader::domIdentifierEvidence(const Element& element) const
{
    auto r = m_ax.attributeValue(element, QStringLiteral("AXDOMIdentifier"));
    if (!r) {
        const auto e = r.error();
        return e == AccessibilityError::noValue || e == AccessibilityError::attributeUnsupported
                   ? AttributeEvidence<QString>::absent()
                   : AttributeEvidence<QString>::unreadable();
    }
    const auto s = r->toString();
    return s && !s->isEmpty() ? AttributeEvidence<QString>::present(*s) : AttributeEvidence<QString>::absent();
}

std::optional<AttributeReader::Range> AttributeReader::boundedRange(const AccessibilityValue& value) const
{
    const auto r = value.toRange();
    if (!r || r->location < 0 || r->length < 0 || r->location > maxRangeComponent || r->length > maxRangeComponent)
        return std::nullopt;
    return r;
}

std::optional<AttributeReader::Range> AttributeReader::selectedTextRange(const Element& element) const
{
    return selectedTextRangeEvidence(element).value();
}

AttributeEvidence<AttributeReader::Range> AttributeReader::selectedTextRangeEvidence(const Element& element) const
{
    auto r = m_ax.attributeValue(element, QStringLiteral("AXSelectedTextRange"));
    if (!r) {
        Logger::debug(QStringLiteral("Failed to get selected text range: ") + platform::accessibilityErrorName(r.error()));
        const auto e = r.error();
        return e == AccessibilityError::noValue || e == AccessibilityError::attributeUnsupported
                   ? AttributeEvidence<Range>::absent()
                   : AttributeEvidence<Range>::unreadable();
    }
    const auto range = boundedRange(*r);
    return range ? AttributeEvidence<Range>::present(*range) : AttributeEvidence<Range>::absent();
}

std::optional<QRectF> AttributeReader::frame(const Element& element) const
{
    auto position = m_ax.attributeValue(element, QStringLiteral("AXPosition"));
    auto size = m_ax.attributeValue(element, QStringLiteral("AXSize"));
    if (!position || !size)
        return std::nullopt;
    const auto p = position->toPoint();
    const auto s = size->toSize();
    if (!p || !s)
        return std::nullopt;
    return QRectF(*p, *s);
}

std::optional<qint64> AttributeReader::numberOfCharacters(const Element& element) const
{
    auto r = m_ax.attributeValue(element, QStringLiteral("AXNumberOfCharacters"));
    const auto n = r ? r->toNumber() : std::nullopt;
    // Written so that NaN fails too; a real at or beyond 2^63 has no qint64 value.
    if (!n || !(*n >= 0) || *n >= 0x1p63)
        return std::nullopt;
    return qint64(*n);
}

std::optional<QString> AttributeReader::value(const Element& element) const
{
    auto r = m_ax.attributeValue(element, QStringLiteral("AXValue"));
    if (!r) {
        Logger::debug(QStringLiteral("Failed to get text value: ") + platform::accessibilityErrorName(r.error()));
        return std::nullopt;
    }
    return r->toString();
}

std::optional<AttributeReader::Range> AttributeReader::rangeForLine(const Element& element, qint64 line) const
{
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXRangeForLine"), AccessibilityValue::integer(line));
    return r ? boundedRange(*r) : std::nullopt;
}

std::optional<qint64> AttributeReader::insertionPointLineNumber(const Element& element) const
{
    auto r = m_ax.attributeValue(element, QStringLiteral("AXInsertionPointLineNumber"));
    const auto n = r ? r->toNumber() : std::nullopt;
    if (!n || !(*n >= 0) || *n > maxInsertionPointLine) // NaN fails the first test
        return std::nullopt;
    return qint64(*n);
}

QString AttributeReader::applicationName(const Element& element) const
{
    const auto app = m_workspace.runningApplication(element.pid().value_or(0));
    if (!app || !app->localizedName)
        return QStringLiteral("Unknown");
    return *app->localizedName;
}

std::optional<QString> AttributeReader::bundleIdentifier(const Element& element) const
{
    const int pid = element.pid().value_or(0);
    if (pid < 1)
        return std::nullopt;
    const auto app = m_workspace.runningApplication(pid);
    return app ? app->bundleIdentifier : std::nullopt;
}

std::optional<QString> AttributeReader::placeholderValue(const Element& element) const
{
    return stringAttribute(element, QStringLiteral("AXPlaceholderValue"));
}

std::optional<QString> AttributeReader::roleDescription(const Element& element) const
{
    return stringAttribute(element, QStringLiteral("AXRoleDescription"));
}

std::optional<QString> AttributeReader::accessibilityDescription(const Element& element) const
{
    return stringAttribute(element, QStringLiteral("AXDescription"));
}

std::optional<QString> AttributeReader::axIdentifier(const Element& element) const
{
    return stringAttribute(element, QStringLiteral("AXIdentifier"));
}

std::optional<AttributeReader::Element> AttributeReader::window(const Element& element) const
{
    auto r = m_ax.attributeValue(element, QStringLiteral("AXWindow"));
    if (!r) {
        if (Logger::geometryDiagEnabled.load(std::memory_order_relaxed))
            Logger::info(QStringLiteral("[AX] Failed to get window element: ") + platform::accessibilityErrorName(r.error()));
        return std::nullopt;
    }
    return r->toElement();
}

std::optional<QString> AttributeReader::title(const Element& element) const
{
    return stringAttribute(element, QStringLiteral("AXTitle"));
}

std::optional<QString> AttributeReader::document(const Element& element) const
{
    return stringAttribute(element, QStringLiteral("AXDocument"));
}

bool AttributeReader::isFullScreen(const Element& window) const
{
    auto r = m_ax.attributeValue(window, QStringLiteral("AXFullScreen"));
    return r && r->toBool() == true;
}

std::vector<QRectF> AttributeReader::ancestorFrames(const Element& element, int depth) const
{
    std::vector<QRectF> frames;
    Element current = element;
    for (int i = 0; i < depth; ++i) {
        auto r = m_ax.attributeValue(current, QStringLiteral("AXParent"));
        const auto parent = r ? r->toElement() : std::nullopt;
        if (!parent || parent->isNull())
            break;
        if (const auto f = frame(*parent); f && f->width() > 2.0 && f->height() > 2.0)
            frames.push_back(*f);
        current = *parent;
    }
    return frames;
}

std::optional<QRectF> AttributeReader::enclosingPageFrame(const Element& element, int depth) const
{
    Element current = element;
    for (int i = 0; i < depth; ++i) {
        auto r = m_ax.attributeValue(current, QStringLiteral("AXParent"));
        const auto parent = r ? r->toElement() : std::nullopt;
        if (!parent || parent->isNull())
            return std::nullopt;
        if (role(*parent) == QLatin1String("AXWebArea")) {
            const auto f = frame(*parent);
            return f && f->width() > 2.0 && f->height() > 2.0 ? f : std::nullopt;
        }
        current = *parent;
    }
    return std::nullopt;
}

} // namespace qb::core
