#include "Base/io/Json.h"

#include "Base/text/NumberText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <algorithm>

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

    // Writes the document depth-first with an explicit stack of open containers, so a deep
    // document costs heap, never call stack.
    void document(const Json& root)
    {
        std::vector<Frame> open;
        if (opened(root))
            open.push_back(Frame{&root, root.cbegin()});
        while (!open.empty()) {
            Frame& frame = open.back();
            const int depth = static_cast<int>(open.size()) - 1;
            if (frame.next == frame.container->cend()) {
                if (m_options.pretty)
                    newline(depth);
                m_out.append(frame.container->is_object() ? '}' : ']');
                open.pop_back();
                continue;
            }
            if (frame.next != frame.container->cbegin())
                m_out.append(',');
            if (m_options.pretty)
                newline(depth + 1);
            if (frame.container->is_object()) { // std::map order: sorted keys
                string(frame.next.key());
                m_out.append(m_options.pretty ? " : " : ":");
            }
            const Json& element = *frame.next;
            ++frame.next;
            if (opened(element)) // may reallocate `open`: `frame` is not used past this point
                open.push_back(Frame{&element, element.cbegin()});
        }
    }

private:
    struct Frame {
        const Json* container;
        Json::const_iterator next;
    };

    // Writes a scalar or an empty container whole; for a non-empty container writes only its
    // opening bracket and answers true: the caller then walks its members.
    bool opened(const Json& v)
    {
        switch (v.type()) {
        case Json::value_t::object:
            m_out.append(v.empty() ? "{}" : "{");
            return !v.empty();
        case Json::value_t::array:
            m_out.append(v.empty() ? "[]" : "[");
            return !v.empty();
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
        return false;
    }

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

    // The indentation is appended from one buffer of spaces that only ever grows, so a line costs
    // its own length and nothing is rebuilt per level.
    void newline(int depth)
    {
        m_out.append('\n');
        const qsizetype width = 2 * static_cast<qsizetype>(depth);
        if (m_spaces.size() < width)
            m_spaces.fill(' ', std::max(width, 2 * m_spaces.size()));
        m_out.append(m_spaces.constData(), width);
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
    QByteArray m_spaces;
};

} // namespace

QByteArray write(const Json& value, const WriteOptions& options)
{
    Writer writer(options);
    writer.document(value);
    return writer.take();
}

int nestingDepth(const Json& value)
{
    struct Frame {
        const Json* container;
        Json::const_iterator next;
    };
    if (!value.is_structured())
        return 0;
    std::vector<Frame> open{Frame{&value, value.cbegin()}};
    int deepest = 1;
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.next == frame.container->cend()) {
            open.pop_back();
            continue;
        }
        const Json& element = *frame.next;
        ++frame.next;
        if (element.is_structured()) {
            open.push_back(Frame{&element, element.cbegin()});
            deepest = std::max(deepest, static_cast<int>(open.size()));
        }
    }
    return deepest;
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

// The first byte at which the text opens its (kMaxNestingDepth + 1)-th nested container, or -1.
// Brackets inside strings do not count. Exact for every valid document; for invalid text the
// parser reports its own error whatever this finds.
qsizetype excessNestingAt(const QByteArray& utf8)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNestingDepth)
                return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return -1;
}

} // namespace

Expected<Json, ParseError> parse(const QByteArray& utf8)
{
    if (const qsizetype at = excessNestingAt(utf8); at >= 0)
        return unexpected(ParseError{QStringLiteral("nesting deeper than %1 levels at byte %2")
                                         .arg(kMaxNestingDepth)
                                         .arg(at)});
    Json result = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, /*allow_exceptions=*/false);
    if (!result.is_discarded())
        return result;
    ErrorOnlySax sax;
    (void)Json::sax_parse(utf8.cbegin(), utf8.cend(), &sax);
    return unexpected(ParseError{sax.message});
}

} // namespace qb::base::json
