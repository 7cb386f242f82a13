#include "Base/io/Uuid.h"

namespace qb::base::io {

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString newUuidText() { return uuidText(QUuid::createUuid()); }

QUuid parseUuid(const QString& text)
{
    // QUuid also accepts braces; the stored form has none, so anything but the bare 36
    // characters is not a UUID.
    if (text.size() != 36)
        return {};
    return QUuid::fromString(text);
}

} // namespace qb::base::io
