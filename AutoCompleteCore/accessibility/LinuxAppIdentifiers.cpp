#include "AutoCompleteCore/accessibility/LinuxAppIdentifiers.h"

#include "Base/io/Resources.h"
#include "Base/log/Logger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qb::core {

LinuxAppIdentifiers LinuxAppIdentifiers::parse(const QByteArray& json, QString* error)
{
    LinuxAppIdentifiers out;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not an object");
        return out;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray())
            continue;
        QSet<QString> ids;
        for (const QJsonValue& id : it.value().toArray())
            if (id.isString() && !id.toString().trimmed().isEmpty())
                ids.insert(id.toString());
        if (!ids.isEmpty())
            out.m_tables.insert(it.key(), ids);
    }
    return out;
}

const LinuxAppIdentifiers& LinuxAppIdentifiers::shared()
{
    static const LinuxAppIdentifiers instance = [] {
        const auto path = base::findResource(kResource);
        if (!path) {
            base::Logger::error(QStringLiteral("[APPS] Linux application identifiers not found (looked in %1)")
                                    .arg(base::resourceSearchDescription(kResource)));
            return LinuxAppIdentifiers();
        }
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
            base::Logger::error(QStringLiteral("[APPS] Cannot read %1: %2").arg(*path, file.errorString()));
            return LinuxAppIdentifiers();
        }
        QString error;
        LinuxAppIdentifiers parsed = parse(file.readAll(), &error);
        if (!error.isEmpty())
            base::Logger::error(QStringLiteral("[APPS] %1 is not valid: %2").arg(*path, error));
        return parsed;
    }();
    return instance;
}

bool LinuxAppIdentifiers::contains(const QString& table, const QString& id) const
{
    const auto found = m_tables.constFind(table);
    if (found == m_tables.constEnd())
        return false;
    if (found->contains(id))
        return true;
    for (const QString& known : *found)
        if (known.compare(id, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace qb::core
