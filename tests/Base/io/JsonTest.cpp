#include "Base/io/Json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qb::base::json;

namespace {

// One document with a member of every kind; each read is checked against every member.
const Json& document()
{
    static const Json doc = Json::parse(R"({
        "int": 5, "negative": -3, "float": 5.0, "fraction": 0.25, "big": 18446744073709551615,
        "bool": true, "string": "5", "null": null, "array": [1], "object": {"a": 1}
    })");
    return doc;
}

enum class R { ok, missing, wrong };

template <class T, class E>
R outcome(const qb::base::Expected<T, E>& result)
{
    if (result)
        return R::ok;
    return result.error() == ReadError::missing ? R::missing : R::wrong;
}

TEST(JsonRead, StrictTypedMemberReads)
{
    struct Case {
        const char* key;
        R asInt, asDouble, asBool, asString, asArray, asObject;
    };
    // clang-format off
    const Case cases[] = {
        {"int",      R::ok,    R::ok,    R::wrong, R::wrong, R::wrong, R::wrong},
        {"negative", R::ok,    R::ok,    R::wrong, R::wrong, R::wrong, R::wrong},
        {"float",    R::wrong, R::ok,    R::wrong, R::wrong, R::wrong, R::wrong},
        {"fraction", R::wrong, R::ok,    R::wrong, R::wrong, R::wrong, R::wrong},
        {"big",      R::wrong, R::ok,    R::wrong, R::wrong, R::wrong, R::wrong},
        {"bool",     R::wrong, R::wrong, R::ok,    R::wrong, R::wrong, R::wrong},
        {"string",   R::wrong, R::wrong, R::wrong, R::ok,    R::wrong, R::wrong},
        {"null",     R::wrong, R::wrong, R::wrong, R::wrong, R::wrong, R::wrong},
        {"array",    R::wrong, R::wrong, R::wrong, R::wrong, R::ok,    R::wrong},
        {"object",   R::wrong, R::wrong, R::wrong, R::wrong, R::wrong, R::ok},
        {"absent",   R::missing, R::missing, R::missing, R::missing, R::missing, R::missing},
    };
    // clang-format on
    const Json& doc = document();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(outcome(getInt(doc, c.key)), c.asInt);
        EXPECT_EQ(outcome(getDouble(doc, c.key)), c.asDouble);
        EXPECT_EQ(outcome(getBool(doc, c.key)), c.asBool);
        EXPECT_EQ(outcome(getString(doc, c.key)), c.asString);
        EXPECT_EQ(outcome(getArray(doc, c.key)), c.asArray);
        EXPECT_EQ(outcome(getObject(doc, c.key)), c.asObject);
    }
    EXPECT_EQ(*getInt(doc, "int"), 5);
    EXPECT_EQ(*getInt(doc, "negative"), -3);
    EXPECT_EQ(*getDouble(doc, "int"), 5.0);
    EXPECT_EQ(*getString(doc, "string"), QStringLiteral("5"));
    EXPECT_TRUE(isNullMember(doc, "null"));
    EXPECT_TRUE(hasMember(doc, "null"));
    EXPECT_FALSE(isNullMember(doc, "absent"));
    EXPECT_FALSE(hasMember(Json::array(), "int"));
}

TEST(JsonRead, IntegerRangeEdges)
{
    EXPECT_EQ(*asInt(Json::parse("9223372036854775807")), INT64_MAX);
    EXPECT_EQ(*asInt(Json::parse("-9223372036854775808")), INT64_MIN);
    EXPECT_FALSE(asInt(Json::parse("9223372036854775808")));
    EXPECT_EQ(*asString(Json::parse(R"("caf\u00e9 😀")")), QStringLiteral("café 😀"));
}

TEST(JsonWrite, PrettyLayoutSortsKeysAndEscapesSlashOnRequest)
{
    Json doc;
    doc["zeta"] = 1;
    doc["Alpha"] = toJson(QStringLiteral("a/b \"q\" \\ é😀\n\t\x01"));
    doc["list"] = Json::array({true, nullptr, 0.5, -2});
    doc["emptyList"] = Json::array();
    doc["emptyObject"] = Json::object();
    doc["nested"] = {{"b", 2.0}, {"a/key", "x"}};

    const QByteArray expected = "{\n"
                                "  \"Alpha\" : \"a\\/b \\\"q\\\" \\\\ \xC3\xA9\xF0\x9F\x98\x80\\n\\t\\u0001\",\n"
                                "  \"emptyList\" : [],\n"
                                "  \"emptyObject\" : {},\n"
                                "  \"list\" : [\n"
                                "    true,\n"
                                "    null,\n"
                                "    0.5,\n"
                                "    -2\n"
                                "  ],\n"
                                "  \"nested\" : {\n"
                                "    \"a\\/key\" : \"x\",\n"
                                "    \"b\" : 2.0\n"
                                "  },\n"
                                "  \"zeta\" : 1\n"
                                "}";
    EXPECT_EQ(write(doc, {.pretty = true, .escapeSlash = true}), expected);

    const QByteArray compact = "{\"Alpha\":\"a/b \\\"q\\\" \\\\ \xC3\xA9\xF0\x9F\x98\x80\\n\\t\\u0001\","
                               "\"emptyList\":[],\"emptyObject\":{},\"list\":[true,null,0.5,-2],"
                               "\"nested\":{\"a/key\":\"x\",\"b\":2.0},\"zeta\":1}";
    EXPECT_EQ(write(doc, {.pretty = false, .escapeSlash = false}), compact);

    // Both layouts read back to the same value.
    EXPECT_EQ(*parse(write(doc, {.pretty = true, .escapeSlash = true})), doc);
    EXPECT_EQ(*parse(compact), doc);
}

TEST(JsonWrite, NumbersAndScalars)
{
    struct Case {
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {Json(0.1), "0.1"},
        {Json(1e300), "1e+300"},
        {Json(1728000000.0), "1728000000.0"},
        {Json(1e16), "10000000000000000.0"},
        {Json(1.5e-7), "1.5e-07"},
        {Json(-std::numeric_limits<double>::infinity()), "null"},
        {Json(-0.0), "-0.0"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Json(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {Json(INT64_MIN), "-9223372036854775808"},
        {Json("/"), "\"/\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write(c.value), QByteArray(c.text)) << c.text;
        if (c.value.is_number_float() && std::isfinite(c.value.get<double>())) {
            const auto back = parse(write(c.value));
            ASSERT_TRUE(back) << c.text;
            EXPECT_TRUE(back->is_number_float()) << c.text;
            EXPECT_EQ(back->get<double>(), c.value.get<double>()) << c.text;
        }
    }
}

TEST(JsonWrite, InvalidUtf8InAStringIsRepairedSoTheOutputParses)
{
    const Json doc = Json(std::string("a\xFF" "b"));
    const QByteArray text = write(doc);
    EXPECT_EQ(text, QByteArray("\"a\xEF\xBF\xBD" "b\""));
    EXPECT_TRUE(parse(text));
}

TEST(JsonParse, RejectsWhatIsNotJson)
{
    const QByteArray bad[] = {
        "", "{", "{\"a\":1,}", "[1] x", "{'a':1}", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\\ud800\"", "nan",
    };
    for (const QByteArray& text : bad) {
        const auto result = parse(text);
        ASSERT_FALSE(result) << text.constData();
        EXPECT_FALSE(result.error().message.isEmpty());
    }
    const auto ok = parse("  {\"a\": [1, 2.5, \"\xC3\xA9\"]}\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"][2], "\xC3\xA9");
}

// [1,[1,[1]]] for depth 3, built without recursion.
Json nestedArrays(int depth)
{
    Json root = Json::array({1});
    Json* innermost = &root;
    for (int i = 1; i < depth; ++i) {
        innermost->push_back(Json::array({1}));
        innermost = &innermost->back();
    }
    return root;
}

TEST(JsonParse, NestingBeyondTheLimitIsAReadError)
{
    const auto text = [](int depth, const QByteArray& inner = {}) {
        return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
    };
    EXPECT_TRUE(parse(text(kMaxNestingDepth)));
    const auto tooDeep = parse(text(kMaxNestingDepth + 1));
    ASSERT_FALSE(tooDeep);
    EXPECT_TRUE(tooDeep.error().message.contains(QStringLiteral("nesting"))) << tooDeep.error().message.toStdString();
    EXPECT_FALSE(parse("{\"a\":" + text(100000) + "}"));
    // Brackets inside strings, escaped quotes included, are text.
    const QByteArray brackets(1000, '[');
    EXPECT_TRUE(parse(text(kMaxNestingDepth, "\"" + brackets + "\"")));
    EXPECT_TRUE(parse(text(kMaxNestingDepth, "\"\\\"" + brackets + "\\\\\"")));
}

TEST(JsonWrite, AnyDepthIsWrittenWithoutRecursion)
{
    // Deeper than any call stack would survive when walked recursively.
    const int depth = 100000;
    const Json deep = nestedArrays(depth);
    EXPECT_EQ(nestingDepth(deep), depth);
    QByteArray compact;
    for (int i = 1; i < depth; ++i)
        compact += "[1,";
    compact += "[1]" + QByteArray(depth - 1, ']');
    EXPECT_TRUE(write(deep, {.pretty = false}) == compact);

    // Pretty layout at a depth that outgrows every earlier indentation.
    const int pretty = 40;
    QByteArray expected = "[";
    for (int d = 1; d < pretty; ++d)
        expected += "\n" + QByteArray(2 * d, ' ') + "1,\n" + QByteArray(2 * d, ' ') + "[";
    expected += "\n" + QByteArray(2 * pretty, ' ') + "1";
    for (int d = pretty - 1; d >= 0; --d)
        expected += "\n" + QByteArray(2 * d, ' ') + "]";
    EXPECT_EQ(write(nestedArrays(pretty)), expected);
    EXPECT_EQ(nestingDepth(*parse(expected)), pretty);
    EXPECT_EQ(nestingDepth(Json(3)), 0);
}

} // namespace
