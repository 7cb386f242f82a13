#pragma once
// Strict JSON reads and the project's JSON writer, over nlohmann::json.
// Reads tell a missing member from one of the wrong type and never convert between types: a float
// is not an integer, a number is not a Boolean, a string is not a number.
#include "Base/Expected.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>

namespace qb::base::json {

using Json = nlohmann::json;

enum class ReadError { missing, wrongType };

// Member reads from an object. A member that is present but null is `wrongType` for these; test
// isNullMember() first where null has a meaning. A value that is not an object has no members, so
// reads from it are `missing`.
Expected<QString, ReadError> getString(const Json& object, const char* key);
Expected<bool, ReadError> getBool(const Json& object, const char* key);
// Integers only: 5.0 is `wrongType`, and so is an integer beyond the int64 range.
Expected<std::int64_t, ReadError> getInt(const Json& object, const char* key);
Expected<double, ReadError> getDouble(const Json& object, const char* key);       // any number
Expected<Json, ReadError> getArray(const Json& object, const char* key);
Expected<Json, ReadError> getObject(const Json& object, const char* key);
bool hasMember(const Json& object, const char* key);
bool isNullMember(const Json& object, const char* key);

// Value reads (array elements and the like).
Expected<QString, ReadError> asString(const Json& value);
Expected<bool, ReadError> asBool(const Json& value);
Expected<std::int64_t, ReadError> asInt(const Json& value);
Expected<double, ReadError> asDouble(const Json& value);

inline Json toJson(const QString& s) { return Json(s.toStdString()); }

// The deepest nesting of arrays and objects (the root container counts as 1) that parse() accepts.
// Documents this program writes nest at most five levels; 256 leaves wide room for values users
// store while keeping the recursive walks over parsed documents (nlohmann's copy, the conversions
// of the user-defaults store) far inside any thread's stack, even under AddressSanitizer.
inline constexpr int kMaxNestingDepth = 256;

struct WriteOptions {
    bool pretty = true;        // two-space indent, one member per line, "key" : value
    bool escapeSlash = false;  // write "/" as "\/"
};

// Object members come sorted by name in code-point order (nlohmann's std::map order is byte
// order of UTF-8, which is code-point order). Non-ASCII text is written as raw UTF-8; invalid
// UTF-8 inside a string is written as U+FFFD so the output always parses. Control characters use
// the short escapes (\n, \t ...) or \u00XX. Doubles print as the shortest text that reads back as
// the same value, integral ones with ".0"; NaN and infinities print as null.
// Pretty layout: two-space indent, one member or element per line, `"key" : value`, no final
// line feed; an empty object or array prints as "{}" or "[]" on its line. Compact layout: no
// white space at all. escapeSlash applies inside strings (keys included) only.
// The writer walks the document with its own stack, so any depth is safe to write and costs time
// linear in the output; producers keep within kMaxNestingDepth so that what they write reads back.
QByteArray write(const Json& value, const WriteOptions& options = {});
// Nesting depth of arrays and objects: 0 for a scalar, 1 for a flat array or object. Iterative.
int nestingDepth(const Json& value);

struct ParseError {
    QString message;
};
// Parses UTF-8 text; anything that is not JSON (including invalid UTF-8 and trailing text) is a
// ParseError whose message names the position, and so is a document nested deeper than
// kMaxNestingDepth. Never throws; no input drives recursion.
Expected<Json, ParseError> parse(const QByteArray& utf8);

} // namespace qb::base::json
