#include "AutoCompleteCore/overlay/AppPaddingStore.h"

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
    m_pendingCaptureByApp.remove(key);
}

AppPaddingStore& AppPaddingStore::shared()
{
    static AppPaddingStore* store = new AppPaddingStore;
    return *store;
}

double AppPaddingStore::capture(const std::optional<QString>& applicationName,
                                const std::optional<QString>& fieldKey, double measured, double now)
{
    const Key key{appKey(applicationName), fieldKey};
    std::lock_guard lock(m_lock);
    const auto cached = m_cachedPaddingByApp.constFind(key);
    if (cached == m_cachedPaddingByApp.cend() || std::abs(measured - *cached) <= 1.0) {
        m_cachedPaddingByApp.insert(key, measured);
        m_pendingCaptureByApp.remove(key);
        return measured;
    }
    const double inForce = *cached;
    const auto pending = m_pendingCaptureByApp.constFind(key);
    if (pending != m_pendingCaptureByApp.cend() && std::abs(measured - pending->value) <= 1.0) {
        if (now - pending->at >= 2.0) {
            m_cachedPaddingByApp.insert(key, measured);
            m_pendingCaptureByApp.remove(key);
            return measured;
        }
        return inForce;
    }
    m_pendingCaptureByApp.insert(key, Pending{measured, now});
    return inForce;
}

void AppPaddingStore::rescale(const std::optional<QString>& applicationName, double factor)
{
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    const QString app = appKey(applicationName);
    const auto inRange = [](double v) { return v >= 0 && v < 50; };
    std::lock_guard lock(m_lock);
    for (auto it = m_cachedPaddingByApp.begin(); it != m_cachedPaddingByApp.end();) {
        if (it.key().app != app) {
            ++it;
            continue;
        }
        const double scaled = *it * factor;
        if (inRange(scaled)) {
            *it = scaled;
            ++it;
        } else {
            it = m_cachedPaddingByApp.erase(it);
        }
    }
    for (auto it = m_pendingCaptureByApp.begin(); it != m_pendingCaptureByApp.end();) {
        if (it.key().app != app) {
            ++it;
            continue;
        }
        const double scaled = it->value * factor;
        if (inRange(scaled)) {
            it->value = scaled;
            ++it;
        } else {
            it = m_pendingCaptureByApp.erase(it);
        }
    }
}

void AppPaddingStore::removeApp(const std::optional<QString>& applicationName)
{
    const QString app = appKey(applicationName);
    std::lock_guard lock(m_lock);
    m_cachedPaddingByApp.removeIf([&](QHash<Key, double>::iterator it) { return it.key().app == app; });
    m_pendingCaptureByApp.removeIf([&](QHash<Key, Pending>::iterator it) { return it.key().app == app; });
}

size_t qHash(const AppPaddingStore::Key& key, size_t seed)
{
    return qHashMulti(seed, key.app, key.field.has_value(), key.field.value_or(QString()));
}

} // namespace qb::core
