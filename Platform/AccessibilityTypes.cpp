#include "Platform/AccessibilityTypes.h"

namespace qb::platform {

QString accessibilityErrorName(AccessibilityError error)
{
    switch (error) {
    case AccessibilityError::noValue: return QStringLiteral("noValue");
    case AccessibilityError::attributeUnsupported: return QStringLiteral("attributeUnsupported");
    case AccessibilityError::parameterizedAttributeUnsupported: return QStringLiteral("parameterizedAttributeUnsupported");
    case AccessibilityError::cannotComplete: return QStringLiteral("cannotComplete");
    case AccessibilityError::invalidElement: return QStringLiteral("invalidElement");
    case AccessibilityError::illegalArgument: return QStringLiteral("illegalArgument");
    case AccessibilityError::notImplemented: return QStringLiteral("notImplemented");
    case AccessibilityError::apiDisabled: return QStringLiteral("apiDisabled");
    case AccessibilityError::failure: return QStringLiteral("failure");
    }
    return QStringLiteral("failure");
}

const AccessibilityValue* findIn(const AccessibilityDictionary& dictionary, const QString& key)
{
    for (const auto& [k, v] : dictionary)
        if (k == key)
            return &v;
    return nullptr;
}

const AccessibilityDictionary* AttributedString::attributesAt(qint64 index) const
{
    for (const auto& run : runs)
        if (index >= run.range.location && index < run.range.end())
            return &run.attributes;
    return nullptr;
}

namespace {
template <class T, class V>
std::optional<T> viewAs(const V& v)
{
    if (const T* p = std::get_if<T>(&v))
        return *p;
    return std::nullopt;
}
} // namespace

std::optional<QString> AccessibilityValue::toString() const { return viewAs<QString>(m_v); }
std::optional<qint64> AccessibilityValue::toInteger() const { return viewAs<qint64>(m_v); }
std::optional<double> AccessibilityValue::toNumber() const
{
    if (auto i = viewAs<qint64>(m_v))
        return double(*i);
    return viewAs<double>(m_v);
}
std::optional<bool> AccessibilityValue::toBool() const { return viewAs<bool>(m_v); }
std::optional<QPointF> AccessibilityValue::toPoint() const { return viewAs<QPointF>(m_v); }
std::optional<QSizeF> AccessibilityValue::toSize() const { return viewAs<QSizeF>(m_v); }
std::optional<QRectF> AccessibilityValue::toRect() const { return viewAs<QRectF>(m_v); }
std::optional<TextRange> AccessibilityValue::toRange() const { return viewAs<TextRange>(m_v); }
std::optional<AccessibilityElement> AccessibilityValue::toElement() const { return viewAs<AccessibilityElement>(m_v); }
const AccessibilityList* AccessibilityValue::toList() const
{
    auto p = std::get_if<std::shared_ptr<const AccessibilityList>>(&m_v);
    return p ? p->get() : nullptr;
}
const AccessibilityDictionary* AccessibilityValue::toDictionary() const
{
    auto p = std::get_if<std::shared_ptr<const AccessibilityDictionary>>(&m_v);
    return p ? p->get() : nullptr;
}
const AttributedString* AccessibilityValue::toAttributedString() const
{
    auto p = std::get_if<std::shared_ptr<const AttributedString>>(&m_v);
    return p ? p->get() : nullptr;
}
std::optional<QByteArray> AccessibilityValue::toData() const { return viewAs<QByteArray>(m_v); }
std::optional<Color> AccessibilityValue::toColor() const { return viewAs<Color>(m_v); }
std::optional<TextMarker> AccessibilityValue::toTextMarker() const { return viewAs<TextMarker>(m_v); }
std::optional<TextMarkerRange> AccessibilityValue::toTextMarkerRange() const { return viewAs<TextMarkerRange>(m_v); }

const AccessibilityValue* AccessibilityValue::find(const QString& key) const
{
    const auto* d = toDictionary();
    return d ? findIn(*d, key) : nullptr;
}

} // namespace qb::platform
