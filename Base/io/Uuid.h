#pragma once
#include <QString>
#include <QUuid>

namespace qb::base::io {

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": upper-case, hyphenated, no braces.
QString uuidText(const QUuid& id);
QString newUuidText();
// Accepts upper- or lower-case hyphenated text without braces; null QUuid when not a UUID.
QUuid parseUuid(const QString& text);

} // namespace qb::base::io
