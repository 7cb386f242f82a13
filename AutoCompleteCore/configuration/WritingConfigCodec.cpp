#include "AutoCompleteCore/configuration/WritingConfigCodec.h"

#include "Base/io/Json.h"
#include "Base/io/Uuid.h"

#include <QSet>

#include <limits>

namespace qb::core {

namespace json = base::json;
using json::Json;

namespace {

// ---------------------------------------------------------------------------------------------
// Encoding

Json text(const QString& s)
{
    return json::toJson(s);
}

Json uuid(const QUuid& id)
{
    return text(base::io::uuidText(id));
}

template <class T, class F>
Json overrideValue(const OverrideValue<T>& v, F&& payloadToJson)
{
    return v.isInherit() ? Json(nullptr) : payloadToJson(v.payload());
}

Json plain(bool b) { return Json(b); }
Json plain(std::int64_t n) { return Json(n); }

template <class E>
Json enumText(E e)
{
    return text(toString(e));
}

Json keyObject(const AcceptKeyOverride& key)
{
    Json o = Json::object();
    o["keyCode"] = key.keyCode;
    o["modifiers"] = key.modifiers;
    return o;
}

Json styleObject(const WritingStyle& s)
{
    Json o = Json::object();
    o["id"] = uuid(s.id());
    o["name"] = text(s.name);
    o["emoji"] = text(s.emoji);
    o["colorID"] = text(s.colorID);
    o["prompt"] = text(s.prompt);
    o["language"] = overrideValue(s.language, text);
    o["frequency"] = overrideValue(s.frequency, enumText<SuggestionFrequency>);
    o["maxWords"] = overrideValue(s.maxWords, [](std::int64_t n) { return plain(n); });
    o["cadence"] = overrideValue(s.cadence, enumText<SuggestionCadence>);
    o["continueAfterSentenceEnd"] = overrideValue(s.continueAfterSentenceEnd, [](bool b) { return plain(b); });
    o["spaceAfterAcceptedWords"] = overrideValue(s.spaceAfterAcceptedWords, [](bool b) { return plain(b); });
    o["isDefault"] = s.isDefault;
    o["sortIndex"] = s.sortIndex;
    o["origin"] = enumText(s.origin);
    o["version"] = s.version;
    return o;
}

Json overrideObject(const AppOverride& a)
{
    const auto boolean = [](bool b) { return plain(b); };
    Json o = Json::object();
    o["bundleID"] = text(a.bundleID());
    o["displayName"] = text(a.displayName);
    o["isBuiltIn"] = a.isBuiltIn;
    o["enableSuggestions"] = overrideValue(a.enableSuggestions, boolean);
    if (a.assignedStyleID)
        o["assignedStyleID"] = uuid(*a.assignedStyleID);
    o["customInstructions"] = text(a.customInstructions);
    o["allowTerminal"] = a.allowTerminal;
    o["allowCodeEditor"] = a.allowCodeEditor;
    o["fieldPolicyOverride"] = overrideValue(a.fieldPolicyOverride, enumText<InputFieldPolicy>);
    o["overlayModeOverride"] = overrideValue(a.overlayModeOverride, enumText<OverlayMode>);
    if (a.acceptKeys)
        o["acceptKeys"] = keyObject(*a.acceptKeys);
    if (a.acceptWordKeys)
        o["acceptWordKeys"] = keyObject(*a.acceptWordKeys);
    if (a.dismissKeys)
        o["dismissKeys"] = keyObject(*a.dismissKeys);
    o["disableWindowContext"] = overrideValue(a.disableWindowContext, boolean);
    o["disableClipboardContext"] = overrideValue(a.disableClipboardContext, boolean);
    o["disableLearning"] = overrideValue(a.disableLearning, boolean);
    o["hidden"] = a.hidden;
    o["userAdded"] = a.userAdded;
    return o;
}

// ---------------------------------------------------------------------------------------------
// Decoding

// A UUID in the 8-4-4-4-12 form, either letter case. The nil UUID is a valid identifier too,
// though the text parser reports "not a UUID" with the same null value.
std::optional<QUuid> parseUuid(const QString& s)
{
    const QUuid id = base::io::parseUuid(s);
    if (!id.isNull())
        return id;
    if (s == u"00000000-0000-0000-0000-000000000000")
        return QUuid();
    return std::nullopt;
}

// Reads the members of one record. A member that is missing or null takes the caller's
// fall-back; a member of the wrong type marks the record failed (and returns the fall-back so
// reading can go on; the record is then dropped as a whole).
class RecordReader {
public:
    explicit RecordReader(const Json& object) : m_o(object) {}

    bool failed() const { return m_failed; }

    bool absent(const char* key) const
    {
        return !json::hasMember(m_o, key) || json::isNullMember(m_o, key);
    }

    QString string(const char* key, QString fallback)
    {
        if (absent(key))
            return fallback;
        return take(json::getString(m_o, key), std::move(fallback));
    }
    bool boolean(const char* key, bool fallback)
    {
        if (absent(key))
            return fallback;
        return take(json::getBool(m_o, key), fallback);
    }
    std::int64_t integer(const char* key, std::int64_t fallback)
    {
        if (absent(key))
            return fallback;
        return take(json::getInt(m_o, key), fallback);
    }

    OverrideValue<QString> stringOverride(const char* key)
    {
        return absent(key) ? OverrideValue<QString>() : OverrideValue<QString>::value(string(key, {}));
    }
    OverrideValue<bool> boolOverride(const char* key)
    {
        return absent(key) ? OverrideValue<bool>() : OverrideValue<bool>::value(boolean(key, false));
    }
    OverrideValue<std::int64_t> intOverride(const char* key)
    {
        return absent(key) ? OverrideValue<std::int64_t>()
                           : OverrideValue<std::int64_t>::value(integer(key, 0));
    }

    // Enumeration members never fail their record: an unknown name or another JSON type reads
    // like a missing member.
    template <class E>
    std::optional<E> lenientEnum(const char* key) const
    {
        if (absent(key))
            return std::nullopt;
        const auto s = json::getString(m_o, key);
        return s ? fromString<E>(*s) : std::nullopt;
    }
    template <class E>
    OverrideValue<E> lenientEnumOverride(const char* key) const
    {
        const auto e = lenientEnum<E>(key);
        return e ? OverrideValue<E>::value(*e) : OverrideValue<E>();
    }

    // Missing or null: absent. Not a UUID: the record fails.
    std::optional<QUuid> uuid(const char* key)
    {
        if (absent(key))
            return std::nullopt;
        const auto s = json::getString(m_o, key);
        const auto id = s ? parseUuid(*s) : std::nullopt;
        if (!id)
            m_failed = true;
        return id;
    }

    // Missing or null: absent. Both "keyCode" (any integer) and "modifiers" (a non-negative
    // integer) are required; anything else fails the record.
    std::optional<AcceptKeyOverride> key(const char* key)
    {
        if (absent(key))
            return std::nullopt;
        const auto object = json::getObject(m_o, key);
        if (!object) {
            m_failed = true;
            return std::nullopt;
        }
        const auto code = json::getInt(*object, "keyCode");
        const auto modifiers = json::hasMember(*object, "modifiers")
            ? unsignedInteger((*object)["modifiers"]) : std::nullopt;
        if (!code || !modifiers) {
            m_failed = true;
            return std::nullopt;
        }
        return AcceptKeyOverride{*code, *modifiers};
    }

private:
    static std::optional<std::uint64_t> unsignedInteger(const Json& v)
    {
        if (v.is_number_unsigned())
            return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(v.get<std::int64_t>());
        return std::nullopt;
    }

    template <class T>
    T take(base::Expected<T, json::ReadError> read, T fallback)
    {
        if (read)
            return std::move(*read);
        m_failed = true;
        return fallback;
    }

    const Json& m_o;
    bool m_failed = false;
};

std::optional<WritingStyle> decodeStyle(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    RecordReader r(element);
    const std::optional<QUuid> id = r.uuid("id");
    if (!id)
        return std::nullopt;
    WritingStyle style(*id,
                       r.string("name", QStringLiteral("Untitled")),
                       r.string("emoji", WritingStyle::defaultEmoji.toString()),
                       r.string("colorID", WritingStyle::defaultColorID.toString()),
                       r.string("prompt", QString()),
                       r.stringOverride("language"),
                       r.lenientEnumOverride<SuggestionFrequency>("frequency"),
                       r.intOverride("maxWords"),
                       r.lenientEnumOverride<SuggestionCadence>("cadence"),
                       r.boolOverride("continueAfterSentenceEnd"),
                       r.boolOverride("spaceAfterAcceptedWords"),
                       r.boolean("isDefault", false),
                       r.integer("sortIndex", 0),
                       r.lenientEnum<StyleOrigin>("origin").value_or(StyleOrigin::local),
                       r.integer("version", 1));
    if (r.failed())
        return std::nullopt;
    return style;
}

std::optional<AppOverride> decodeOverride(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    RecordReader r(element);
    if (r.absent("bundleID"))
        return std::nullopt;
    const QString bundleID = r.string("bundleID", {});
    // The constructor turns an empty display name into the bundle identifier.
    AppOverride o(bundleID,
                  r.string("displayName", bundleID),
                  r.boolean("isBuiltIn", false),
                  r.boolOverride("enableSuggestions"),
                  r.uuid("assignedStyleID"),
                  r.string("customInstructions", QString()),
                  r.boolean("allowTerminal", false),
                  r.boolean("allowCodeEditor", false),
                  r.lenientEnumOverride<InputFieldPolicy>("fieldPolicyOverride"),
                  r.lenientEnumOverride<OverlayMode>("overlayModeOverride"),
                  r.key("acceptKeys"),
                  r.key("acceptWordKeys"),
                  r.key("dismissKeys"),
                  r.boolOverride("disableWindowContext"),
                  r.boolOverride("disableClipboardContext"),
                  r.boolOverride("disableLearning"),
                  r.boolean("hidden", false),
                  r.boolean("userAdded", false));
    if (r.failed())
        return std::nullopt;
    return o;
}

// A missing or null list is empty; a list that is not an array fails the whole document.
// Elements that do not decode are dropped (the lenient element wrapper), order kept.
template <class T, class Decode>
std::optional<QList<T>> decodeList(const Json& root, const char* key, Decode decodeElement)
{
    QList<T> out;
    if (!json::hasMember(root, key) || json::isNullMember(root, key))
        return out;
    const Json& array = root[key];
    if (!array.is_array())
        return std::nullopt;
    for (const Json& element : array)
        if (auto value = decodeElement(element))
            out.append(std::move(*value));
    return out;
}

} // namespace

namespace WritingConfigCodec {

QByteArray encode(const WritingConfigFile& file)
{
    Json styles = Json::array();
    for (const WritingStyle& s : file.styles)
        styles.push_back(styleObject(s));
    Json overrides = Json::array();
    for (const AppOverride& a : file.appOverrides)
        overrides.push_back(overrideObject(a));
    Json root = Json::object();
    root["appOverrides"] = std::move(overrides);
    root["styles"] = std::move(styles);
    return json::write(root, {.pretty = true, .escapeSlash = true});
}

base::Expected<WritingConfigFile, WritingConfigDecodeError> decode(const QByteArray& utf8)
{
    using Error = WritingConfigDecodeError;
    auto parsed = json::parse(utf8);
    if (!parsed)
        return base::unexpected(Error{Error::Kind::malformedJson, parsed.error().message});
    const Json& root = *parsed;
    if (!root.is_object())
        return base::unexpected(
            Error{Error::Kind::rootNotObject, QStringLiteral("the document's root is not an object")});

    auto styles = decodeList<WritingStyle>(root, "styles", decodeStyle);
    if (!styles)
        return base::unexpected(
            Error{Error::Kind::stylesNotArray, QStringLiteral("\"styles\" is not an array")});
    auto overrides = decodeList<AppOverride>(root, "appOverrides", decodeOverride);
    if (!overrides)
        return base::unexpected(Error{Error::Kind::appOverridesNotArray,
                                      QStringLiteral("\"appOverrides\" is not an array")});

    return WritingConfigFile{normalizeStyles(*styles), std::move(*overrides)};
}

QList<WritingStyle> normalizeStyles(const QList<WritingStyle>& styles)
{
    const QUuid& defaultID = WritingStyle::defaultStyleID();
    QList<WritingStyle> result;
    QSet<QUuid> seen;
    bool defaultTaken = false;
    for (WritingStyle style : styles) {
        const bool reservedID = style.id() == defaultID;
        if (reservedID && !style.isDefault)
            continue;
        if (!reservedID && style.isDefault)
            style.isDefault = false;
        if (reservedID) { // and default-flagged
            if (defaultTaken)
                continue;
            defaultTaken = true;
        }
        if (seen.contains(style.id()))
            continue;
        seen.insert(style.id());
        result.append(std::move(style));
    }
    return result;
}

} // namespace WritingConfigCodec

} // namespace qb::core
