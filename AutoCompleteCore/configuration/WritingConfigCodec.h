#pragma once
// The writing-config.json document: its value type and the codec that writes and reads it.
//
// Written text: UTF-8, every object's members sorted by name, pretty printed, "/" written as
// "\/", `inherit` as null, absent optional members ("assignedStyleID" and the three key objects
// of an override) left out, UUIDs as upper-case canonical text.
//
// Reading is lenient per record: a style or override that cannot be decoded is dropped and the
// others kept in order; members missing or null take their defaults; a member of the wrong JSON
// type fails its record (values are never converted between types), except the enumeration
// members "frequency", "cadence", "origin", "fieldPolicyOverride" and "overlayModeOverride", which
// fall back instead. Unknown members are ignored. Nothing is logged here.
#include "AutoCompleteCore/configuration/AppOverride.h"
#include "AutoCompleteCore/configuration/WritingStyle.h"
#include "Base/Expected.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qb::core {

struct WritingConfigFile {
    QList<WritingStyle> styles;
    QList<AppOverride> appOverrides; // the settings layer writes them ordered by bundle identifier

    bool operator==(const WritingConfigFile&) const = default;
};

// Why a whole document could not be read. The caller (the settings layer) sets such a file aside.
struct WritingConfigDecodeError {
    enum class Kind {
        malformedJson,          // not JSON at all
        rootNotObject,          // valid JSON whose root is not an object
        stylesNotArray,         // "styles" present, not null, not an array
        appOverridesNotArray,   // "appOverrides" present, not null, not an array
    };
    Kind kind;
    QString message;
};

namespace WritingConfigCodec {

// The document as UTF-8 JSON bytes. Cannot fail for these types.
QByteArray encode(const WritingConfigFile& file);

// Parses and decodes a document, then passes its styles through normalizeStyles().
base::Expected<WritingConfigFile, WritingConfigDecodeError> decode(const QByteArray& utf8);

// Cleans a style list in one pass, keeping order: a style with the reserved default id but
// without the default flag is dropped; a default-flagged style with another id loses the flag;
// of several default styles only the first is kept; of several styles with one id only the first
// is kept. Never adds a style: a list without a valid default style comes back without one.
QList<WritingStyle> normalizeStyles(const QList<WritingStyle>& styles);

} // namespace WritingConfigCodec

} // namespace qb::core
