#include "Base/io/Json.h"

#include "Base/text/NumberText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace qb::base::json {

namespace {

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <class T, class Read>
Expected<T, ReadError> readMember(const Json& object, const char* key, Read read)
{
    const Json* value = member(object, key);
    if (!value)
        return unexpected(ReadError::missing);
    return read(*value);
}

} // namespace

Expected<QString, ReadError> asString(const Json& value)
{
    if (!value.is_string())
        return unexpected(ReadError::wrongType);
    const auto& text = value.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Expected<bool, ReadError> asBool(const Json& value)
{
    if (!value.is_boolean())
        return unexpected(ReadError::wrongType);
    return value.get<bool>();
}

Expected<std::int64_t, ReadError> asInt(const Json& value)
{
    // nlohmann keeps non-negative literals as unsigned; those above INT64_MAX do not fit.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return unexpected(ReadError::wrongType);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return unexpected(ReadError::wrongType);
}

Expected<double, ReadError> asDouble(const Json& value)
{
    if (!value.is_number())
        return unexpected(ReadError::wrongType);
    return value.get<double>();
}

Expected<QString, ReadError> getString(const Json& object, const char* key)
{
    return readMember<QString>(object, key, asString);
}

Expected<bool, ReadError> getBool(const Json& object, const char* key)
{
    return readMember<bool>(object, key, asBool);
}

Expected<std::int64_t, ReadError> getInt(const Json& object, const char* key)
{
    return readMember<std::int64_t>(object, key, asInt);
}

Expected<double, ReadError> getDouble(const Json& object, const char* key)
{
    return readMember<double>(object, key, asDouble);
}

Expected<Json, ReadError> getArray(const Json& object, const char* key)
{
    return readMember<Json>(object, key, [](const Json& v) -> Expected<Json, ReadError> {
        if (!v.is_array())
            return unexpected(ReadError::wrongType);
        return v;
    });
}

Expected<Json, ReadError> getObject(const Json& object, const char* key)
{
    return readMember<Json>(object, key, [](const Json& v) -> Expected<Json, ReadError> {
        if (!v.is_object())
            return unexpected(ReadError::wrongType);
        return v;
    });
}

bool hasMember(const Json& object, const char* key)
{
    return member(object, key) != nullptr;
}

bool isNullMember(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value && value->is_null();
}

// ---- Writer ------------------------------------------------------------------------------------

namespace {

class Writer {
public:
    explicit Writer(const WriteOptions& options) : m_options(options) {}

    QByteArray take() { return std::move(m_out); }

    void value(const Json& v, int depth)
    {
        switch (v.type()) {
        case Json::value_t::object: object(v, depth); break;
        case Json::value_t::array: array(v, depth); break;
        case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: m_out.append(v.get<bool>() ? "true" : "false"); break;
        case Json::value_t::number_integer:
            m_out.append(std::to_string(v.get<std::int64_t>()).c_str());
            break;
        case Json::value_t::number_unsigned:
            m_out.append(std::to_string(v.get<std::uint64_t>()).c_str());
            break;
        case Json::value_t::number_float: number(v.get<double>()); break;
        case Json::value_t::binary: // not produced by this project's documents
        case Json::value_t::discarded:
        case Json::value_t::null: m_out.append("null"); break;
        }
    }

private:
    // Shortest round-trip text; an integral double keeps ".0" so it reads back as a double. JSON
    // has no spelling for NaN or infinities: they are written as null.
    void number(double d)
    {
        if (!std::isfinite(d)) {
            m_out.append("null");
            return;
        }
        m_out.append(text::shortestDoubleText(d, /*forceDecimalPoint=*/true).toLatin1());
    }

    void newline(int depth)
    {
        m_out.append('\n');
        m_out.append(QByteArray(2 * depth, ' '));
    }

    // Empty containers print as "{}" and "[]" in both layouts.
    void object(const Json& v, int depth)
    {
        if (v.empty()) {
            m_out.append("{}");
            return;
        }
        m_out.append('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) { // std::map order: sorted keys
            if (!first)
                m_out.append(',');
            first = false;
            if (m_options.pretty)
                newline(depth + 1);
            string(it.key());
            m_out.append(m_options.pretty ? " : " : ":");
            value(it.value(), depth + 1);
        }
        if (m_options.pretty)
            newline(depth);
        m_out.append('}');
    }

    void array(const Json& v, int depth)
    {
        if (v.empty()) {
            m_out.append("[]");
            return;
        }
        m_out.append('[');
        bool first = true;
        for (const Json& element : v) {
            if (!first)
                m_out.append(',');
            first = false;
            if (m_options.pretty)
                newline(depth + 1);
            value(element, depth + 1);
        }
        if (m_options.pretty)
            newline(depth);
        m_out.append(']');
    }

    void string(const std::string& raw)
    {
        // Invalid UTF-8 would make the file unreadable by parse(): such bytes become U+FFFD.
        std::string repaired;
        const std::string* text = &raw;
        if (!isAscii(raw)) {
            const QByteArray valid =
                QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toUtf8();
            if (valid.size() != static_cast<qsizetype>(raw.size())
                || std::memcmp(valid.constData(), raw.data(), raw.size()) != 0) {
                repaired.assign(valid.constData(), static_cast<std::size_t>(valid.size()));
                text = &repaired;
            }
        }
        static const char hex[] = "0123456789abcdef";
        m_out.append('"');
        for (const char c : *text) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
            case '"': m_out.append("\\\""); break;
            case '\\': m_out.append("\\\\"); break;
            case '/': m_out.append(m_options.escapeSlash ? "\\/" : "/"); break;
            case '\b': m_out.append("\\b"); break;
            case '\f': m_out.append("\\f"); break;
            case '\n': m_out.append("\\n"); break;
            case '\r': m_out.append("\\r"); break;
            case '\t': m_out.append("\\t"); break;
            default:
                if (byte < 0x20) {
                    const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
                    m_out.append(escape, sizeof escape);
                } else {
                    m_out.append(c);
                }
            }
        }
        m_out.append('"');
    }

    static bool isAscii(const std::string& s)
    {
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }

    const WriteOptions& m_options;
    QByteArray m_out;
};

} // namespace

QByteArray write(const Json& value, const WriteOptions& options)
{
    Writer writer(options);
    writer.value(value, 0);
    return writer.take();
}

namespace {

// Walks bad text a second time only to learn where and why it failed; accepts every event and
// keeps the parser's message. No exception is thrown.
class ErrorOnlySax final : public nlohmann::json_sax<Json> {
public:
    QString message = QStringLiteral("invalid JSON");

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        message = QString::fromUtf8(error.what());
        return false;
    }
};

} // namespace

Expected<Json, ParseError> parse(const QByteArray& utf8)
{
    Json result = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, /*allow_exceptions=*/false);
    if (!result.is_discarded())
        return result;
    ErrorOnlySax sax;
    (void)Json::sax_parse(utf8.cbegin(), utf8.cend(), &sax);
    return unexpected(ParseError{sax.message});
}

} // namespace qb::base::json
