#include "AutoCompleteCore/accessibility/AppPaddingStore.h"

#include <QHashFunctions>

#include <cmath>

namespace qb::core {

namespace {

bool dropsFromKey(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || (c >= 0x200B && c <= 0x200F)
        || c == 0xFEFF;
}

// Half away from zero, as decimal text.
QString steps(double value)
{
    return QString::number(qint64(std::round(value / 40.0)));
}

} // namespace

QString AppPaddingStore::appKey(const std::optional<QString>& applicationName)
{
    if (!applicationName)
        return QStringLiteral("unknown");
    QString out;
    out.reserve(applicationName->size());
    for (char32_t c : applicationName->toUcs4())
        if (!dropsFromKey(c))
            out += QString::fromUcs4(&c, 1);
    return out;
}

std::optional<QString> AppPaddingStore::fieldKey(bool isWebBrowser, const std::optional<QString>& role,
                                                 const std::optional<QString>& domIdentifier,
                                                 const std::optional<QRectF>& frame)
{
    if (!isWebBrowser)
        return std::nullopt;
    const QString dom = domIdentifier && !domIdentifier->isEmpty() ? *domIdentifier : QStringLiteral("-");
    const QString x = frame ? steps(frame->x()) : QStringLiteral("-1");
    const QString w = frame ? steps(frame->width()) : QStringLiteral("-1");
    return role.value_or(QStringLiteral("-")) + QLatin1Char('|') + dom + QStringLiteral("|x") + x + QLatin1Char('w') + w;
}

std::optional<double> AppPaddingStore::cachedPadding(const std::optional<QString>& applicationName,
                                                     const std::optional<QString>& fieldKey) const
{
    const Key key{appKey(applicationName), fieldKey};
    std::lock_guard lock(m_lock);
    const auto it = m_cachedPaddingByApp.constFind(key);
    return it == m_cachedPaddingByApp.cend() ? std::nullopt : std::optional<double>(*it);
}

void AppPaddingStore::storeMeasured(const std::optional<QString>& applicationName,
                                    const std::optional<QString>& fieldKey, double padding)
{
    const Key key{appKey(applicationName), fieldKey};
    std::lock_guard lock(m_lock);
    m_cachedPaddingByApp.insert(key, padding);
}

size_t qHash(const AppPaddingStore::Key& key, size_t seed)
{
    return qHashMulti(seed, key.app, key.field.has_value(), key.field.value_or(QString()));
}

} // namespace qb::core
