#include "AutoCompleteCore/configuration/WritingConfigCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace qb::core {
namespace {

using Json = nlohmann::json;
using OB = OverrideValue<bool>;

const QUuid kStyleA = QUuid::fromString(u"6F9619FF-8B86-4011-B42D-00C04FC964FF");
const QUuid kStyleB = QUuid::fromString(u"A1B2C3D4-0000-4000-8000-00000000ABCD");

WritingStyle makeStyle(const QUuid& id, bool isDefault, const QString& name = "S")
{
    return WritingStyle(id, name, "x", "sky", "", {}, {}, {}, {}, {}, {}, isDefault, 0,
                        StyleOrigin::local, 1);
}

// Every field set, every optional present, non-ASCII text and "/" in strings, plus a second
// override that leaves everything at inherit/absent.
WritingConfigFile fullDocument()
{
    WritingConfigFile f;
    f.styles.append(WritingStyle::makeDefault("Write as me/us.", OverrideValue<QString>::value("en-GB")));
    f.styles.append(WritingStyle(kStyleA, "Résumé ✂️", "😊", "lilac", "Line one\nLine \"two\" \\ / end",
                                 OverrideValue<QString>::value(""),
                                 OverrideValue<SuggestionFrequency>::value(SuggestionFrequency::fewer),
                                 OverrideValue<std::int64_t>::value(-3),
                                 OverrideValue<SuggestionCadence>::value(SuggestionCadence::relaxed),
                                 OB::value(false), OB::value(true), false, 7, StyleOrigin::managed, 2));
    f.styles.append(makeStyle(kStyleB, false, ""));
    f.appOverrides.append(AppOverride("com.example.full", "Full/App", true, OB::value(true), kStyleA,
                                      "  sign as J/K  ", true, true,
                                      OverrideValue<InputFieldPolicy>::value(InputFieldPolicy::everywhere),
                                      OverrideValue<OverlayMode>::value(OverlayMode::inline_),
                                      AcceptKeyOverride{48, 0x100000}, AcceptKeyOverride{124, 0},
                                      AcceptKeyOverride{-1, 0}, OB::value(true), OB::value(false),
                                      OB::value(true), true, true));
    f.appOverrides.append(AppOverride("org.example.bare"));
    return f;
}

TEST(WritingConfigCodec, FullDocumentRoundTripsByteForByte)
{
    const WritingConfigFile original = fullDocument();
    const QByteArray first = WritingConfigCodec::encode(original);
    const auto decoded = WritingConfigCodec::decode(first);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, original);
    EXPECT_EQ(WritingConfigCodec::encode(*decoded), first);
}

TEST(WritingConfigCodec, WrittenTextLayout)
{
    WritingConfigFile f;
    WritingStyle s = WritingStyle::makeDefault("Use and/or sparingly.", {});
    s.frequency = OverrideValue<SuggestionFrequency>::value(SuggestionFrequency::more);
    s.maxWords = OverrideValue<std::int64_t>::value(6);
    s.spaceAfterAcceptedWords = OB::value(false);
    f.styles.append(s);
    AppOverride o("com.example.mail", "Mail");
    o.allowTerminal = true;
    o.customInstructions = "Sign as J/K";
    o.fieldPolicyOverride = OverrideValue<InputFieldPolicy>::value(InputFieldPolicy::everywhere);
    o.acceptKeys = AcceptKeyOverride{48, 1048576};
    o.disableWindowContext = OB::value(true);
    o.userAdded = true;
    f.appOverrides.append(o);

    const char* expected = R"({
  "appOverrides" : [
    {
      "acceptKeys" : {
        "keyCode" : 48,
        "modifiers" : 1048576
      },
      "allowCodeEditor" : false,
      "allowTerminal" : true,
      "bundleID" : "com.example.mail",
      "customInstructions" : "Sign as J\/K",
      "disableClipboardContext" : null,
      "disableLearning" : null,
      "disableWindowContext" : true,
      "displayName" : "Mail",
      "enableSuggestions" : null,
      "fieldPolicyOverride" : "everywhere",
      "hidden" : false,
      "isBuiltIn" : false,
      "overlayModeOverride" : null,
      "userAdded" : true
    }
  ],
  "styles" : [
    {
      "cadence" : null,
      "colorID" : "slate",
      "continueAfterSentenceEnd" : null,
      "emoji" : "✍️",
      "frequency" : "more",
      "id" : "00000000-0000-4000-A000-0000000000DE",
      "isDefault" : true,
      "language" : null,
      "maxWords" : 6,
      "name" : "General",
      "origin" : "local",
      "prompt" : "Use and\/or sparingly.",
      "sortIndex" : 0,
      "spaceAfterAcceptedWords" : false,
      "version" : 1
    }
  ]
})";
    EXPECT_EQ(WritingConfigCodec::encode(f).toStdString(), expected);
}

// One style element with a good sibling on either side; `patch` edits the middle one.
struct StyleCase {
    const char* label;
    std::function<void(Json&)> patch;
    std::function<void(const WritingStyle&)> check; // empty: the element is dropped
};

Json goodStyle(const char* id)
{
    return Json{{"id", id}, {"name", "N"}, {"emoji", "e"}, {"colorID", "sky"}, {"prompt", "p"},
                {"language", "fr"}, {"frequency", "more"}, {"maxWords", 5}, {"cadence", "instant"},
                {"continueAfterSentenceEnd", false}, {"spaceAfterAcceptedWords", true},
                {"isDefault", false}, {"sortIndex", 3}, {"origin", "imported"}, {"version", 2}};
}

TEST(WritingConfigCodec, BadStyleRecordsAreDroppedOrFallBack)
{
    const auto set = [](const char* key, Json v) { return [=](Json& o) { o[key] = v; }; };
    const auto erase = [](const char* key) { return [=](Json& o) { o.erase(key); }; };
    const StyleCase cases[] = {
        {"missing id", erase("id"), {}},
        {"null id", set("id", nullptr), {}},
        {"numeric id", set("id", 42), {}},
        {"id not a UUID", set("id", "6F9619FF-8B86-4011-B42D"), {}},
        {"id with braces", set("id", "{6F9619FF-8B86-4011-B42D-00C04FC964FF}"), {}},
        {"lower-case id", set("id", "6f9619ff-8b86-4011-b42d-00c04fc964ff"),
         [](const WritingStyle& s) { EXPECT_EQ(s.id(), kStyleA); }},
        {"nil id", set("id", "00000000-0000-0000-0000-000000000000"),
         [](const WritingStyle& s) { EXPECT_TRUE(s.id().isNull()); }},
        {"null name", set("name", nullptr), [](const WritingStyle& s) { EXPECT_EQ(s.name, "Untitled"); }},
        {"missing name", erase("name"), [](const WritingStyle& s) { EXPECT_EQ(s.name, "Untitled"); }},
        {"empty name", set("name", ""), [](const WritingStyle& s) { EXPECT_EQ(s.name, ""); }},
        {"numeric name", set("name", 5), {}},
        {"missing emoji, colour, prompt, version",
         [](Json& o) { o.erase("emoji"); o.erase("colorID"); o.erase("prompt"); o.erase("version"); },
         [](const WritingStyle& s) {
             EXPECT_EQ(s.emoji, QString::fromUtf16(u"\u270D\uFE0F"));
             EXPECT_EQ(s.colorID, "slate");
             EXPECT_EQ(s.prompt, "");
             EXPECT_EQ(s.version, 1);
         }},
        {"null maxWords", set("maxWords", nullptr), [](const WritingStyle& s) { EXPECT_TRUE(s.maxWords.isInherit()); }},
        {"missing maxWords", erase("maxWords"), [](const WritingStyle& s) { EXPECT_TRUE(s.maxWords.isInherit()); }},
        {"maxWords as text", set("maxWords", "4"), {}},
        {"maxWords as float", set("maxWords", 4.0), {}},
        {"maxWords beyond 64 bits", set("maxWords", 9223372036854775808ull), {}},
        {"sortIndex as float", set("sortIndex", 1.5), {}},
        {"language as number", set("language", 7), {}},
        {"null language", set("language", nullptr), [](const WritingStyle& s) { EXPECT_TRUE(s.language.isInherit()); }},
        {"boolean as number", set("continueAfterSentenceEnd", 1), {}},
        {"isDefault as text", set("isDefault", "true"), {}},
        {"unknown frequency", set("frequency", "often"),
         [](const WritingStyle& s) { EXPECT_TRUE(s.frequency.isInherit()); }},
        {"frequency as number", set("frequency", 2),
         [](const WritingStyle& s) { EXPECT_TRUE(s.frequency.isInherit()); }},
        {"capitalised cadence", set("cadence", "Instant"),
         [](const WritingStyle& s) { EXPECT_TRUE(s.cadence.isInherit()); }},
        {"unknown origin", set("origin", "cloud"), [](const WritingStyle& s) { EXPECT_EQ(s.origin, StyleOrigin::local); }},
        {"origin as object", set("origin", Json::object()),
         [](const WritingStyle& s) { EXPECT_EQ(s.origin, StyleOrigin::local); }},
        {"unknown member", set("colour", "red"), [](const WritingStyle& s) { EXPECT_EQ(s.colorID, "sky"); }},
        {"element not an object", [](Json& o) { o = "style"; }, {}},
    };
    for (const StyleCase& k : cases) {
        SCOPED_TRACE(k.label);
        Json middle = goodStyle("6F9619FF-8B86-4011-B42D-00C04FC964FF");
        k.patch(middle);
        const Json root = {{"styles", {goodStyle("11111111-1111-4111-8111-111111111111"), middle,
                                       goodStyle("33333333-3333-4333-8333-333333333333")}}};
        const auto decoded = WritingConfigCodec::decode(QByteArray::fromStdString(root.dump()));
        ASSERT_TRUE(decoded);
        const QList<WritingStyle>& styles = decoded->styles;
        ASSERT_EQ(styles.size(), k.check ? 3 : 2);
        EXPECT_EQ(styles.front().id(), QUuid::fromString(u"11111111-1111-4111-8111-111111111111"));
        EXPECT_EQ(styles.back().id(), QUuid::fromString(u"33333333-3333-4333-8333-333333333333"));
        if (k.check)
            k.check(styles[1]);
    }
}

TEST(WritingConfigCodec, GoodStyleElementReadsEveryMember)
{
    const Json root = {{"styles", {goodStyle("6F9619FF-8B86-4011-B42D-00C04FC964FF")}}};
    const auto decoded = WritingConfigCodec::decode(QByteArray::fromStdString(root.dump()));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->styles.size(), 1);
    EXPECT_EQ(decoded->styles[0],
              WritingStyle(kStyleA, "N", "e", "sky", "p", OverrideValue<QString>::value("fr"),
                           OverrideValue<SuggestionFrequency>::value(SuggestionFrequency::more),
                           OverrideValue<std::int64_t>::value(5),
                           OverrideValue<SuggestionCadence>::value(SuggestionCadence::instant),
                           OB::value(false), OB::value(true), false, 3, StyleOrigin::imported, 2));
}

struct OverrideCase {
    const char* label;
    std::function<void(Json&)> patch;
    std::function<void(const AppOverride&)> check; // empty: the element is dropped
};

TEST(WritingConfigCodec, BadOverrideRecordsAreDroppedOrFallBack)
{
    const auto set = [](const char* key, Json v) { return [=](Json& o) { o[key] = v; }; };
    const auto erase = [](const char* key) { return [=](Json& o) { o.erase(key); }; };
    const OverrideCase cases[] = {
        {"missing bundleID", erase("bundleID"), {}},
        {"null bundleID", set("bundleID", nullptr), {}},
        {"numeric bundleID", set("bundleID", 3), {}},
        {"empty displayName", set("displayName", ""),
         [](const AppOverride& o) { EXPECT_EQ(o.displayName, "com.mid"); }},
        {"missing displayName", erase("displayName"),
         [](const AppOverride& o) { EXPECT_EQ(o.displayName, "com.mid"); }},
        {"overlay mode as number", set("overlayModeOverride", 2),
         [](const AppOverride& o) { EXPECT_TRUE(o.overlayModeOverride.isInherit()); }},
        {"unknown overlay mode", set("overlayModeOverride", "floating"),
         [](const AppOverride& o) { EXPECT_TRUE(o.overlayModeOverride.isInherit()); }},
        {"capitalised field policy", set("fieldPolicyOverride", "Everywhere"),
         [](const AppOverride& o) { EXPECT_TRUE(o.fieldPolicyOverride.isInherit()); }},
        {"enableSuggestions as text", set("enableSuggestions", "false"), {}},
        {"null enableSuggestions", set("enableSuggestions", nullptr),
         [](const AppOverride& o) { EXPECT_TRUE(o.enableSuggestions.isInherit()); }},
        {"assignedStyleID not a UUID", set("assignedStyleID", "nope"), {}},
        {"null assignedStyleID", set("assignedStyleID", nullptr),
         [](const AppOverride& o) { EXPECT_FALSE(o.assignedStyleID); }},
        {"key without modifiers", set("acceptKeys", {{"keyCode", 48}}), {}},
        {"key without keyCode", set("dismissKeys", {{"modifiers", 0}}), {}},
        {"key code as text", set("acceptWordKeys", {{"keyCode", "48"}, {"modifiers", 0}}), {}},
        {"negative modifiers", set("acceptKeys", {{"keyCode", 48}, {"modifiers", -1}}), {}},
        {"key not an object", set("acceptKeys", 48), {}},
        {"key switched off", set("acceptKeys", {{"keyCode", -1}, {"modifiers", 0}}),
         [](const AppOverride& o) { EXPECT_EQ(o.acceptKeys, (AcceptKeyOverride{-1, 0})); }},
        {"null key", set("acceptKeys", nullptr), [](const AppOverride& o) { EXPECT_FALSE(o.acceptKeys); }},
        {"null flags", [](Json& o) { o["hidden"] = nullptr; o["allowTerminal"] = nullptr; },
         [](const AppOverride& o) { EXPECT_FALSE(o.hidden || o.allowTerminal); }},
        {"flag as number", set("userAdded", 0), {}},
    };
    for (const OverrideCase& k : cases) {
        SCOPED_TRACE(k.label);
        Json middle = {{"bundleID", "com.mid"},
                       {"displayName", "Mid"},
                       {"enableSuggestions", true},
                       {"assignedStyleID", "6F9619FF-8B86-4011-B42D-00C04FC964FF"},
                       {"overlayModeOverride", "bubble"},
                       {"fieldPolicyOverride", "everywhere"},
                       {"hidden", true},
                       {"allowTerminal", true}};
        k.patch(middle);
        const Json root = {{"appOverrides", {{{"bundleID", "com.first"}}, middle, {{"bundleID", "com.last"}}}}};
        const auto decoded = WritingConfigCodec::decode(QByteArray::fromStdString(root.dump()));
        ASSERT_TRUE(decoded);
        const QList<AppOverride>& overrides = decoded->appOverrides;
        ASSERT_EQ(overrides.size(), k.check ? 3 : 2);
        EXPECT_EQ(overrides.front().bundleID(), "com.first");
        EXPECT_EQ(overrides.front().displayName, "com.first");
        EXPECT_EQ(overrides.back().bundleID(), "com.last");
        if (k.check)
            k.check(overrides[1]);
    }
}

TEST(WritingConfigCodec, DocumentLevelOutcomes)
{
    using Kind = WritingConfigDecodeError::Kind;
    struct Case {
        const char* json;
        std::optional<Kind> error; // none: decodes to an empty document
    } cases[] = {
        {"", Kind::malformedJson},
        {"{\"styles\": [", Kind::malformedJson},
        {"writing", Kind::malformedJson},
        {"[]", Kind::rootNotObject},
        {"null", Kind::rootNotObject},
        {"{\"styles\": {}}", Kind::stylesNotArray},
        {"{\"styles\": [], \"appOverrides\": \"com.a\"}", Kind::appOverridesNotArray},
        {"{}", std::nullopt},
        {"{\"styles\": null, \"appOverrides\": null, \"version\": 9}", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        const auto decoded = WritingConfigCodec::decode(QByteArray(k.json));
        if (k.error) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().kind, *k.error);
        } else {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(*decoded, WritingConfigFile{});
        }
    }
}

TEST(WritingConfigCodec, NormalizeStyles)
{
    const QUuid def = WritingStyle::defaultStyleID();
    struct Case {
        const char* label;
        QList<WritingStyle> in;
        QList<std::pair<QUuid, bool>> out; // id, isDefault
    } cases[] = {
        {"foreign default loses its flag, second default copy dropped",
         {makeStyle(kStyleA, true), makeStyle(def, true, "first"), makeStyle(def, true, "second")},
         {{kStyleA, false}, {def, true}}},
        {"reserved id without the flag is dropped", {makeStyle(def, false)}, {}},
        {"the first of two styles with one id is kept",
         {makeStyle(kStyleB, false, "one"), makeStyle(kStyleB, false, "two")}, {{kStyleB, false}}},
        {"no default is not invented", {makeStyle(kStyleA, false)}, {{kStyleA, false}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const QList<WritingStyle> out = WritingConfigCodec::normalizeStyles(k.in);
        ASSERT_EQ(out.size(), k.out.size());
        for (qsizetype i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].id(), k.out[i].first);
            EXPECT_EQ(out[i].isDefault, k.out[i].second);
        }
    }
    // Which copy survives is visible in the name.
    EXPECT_EQ(WritingConfigCodec::normalizeStyles({makeStyle(def, true, "first"), makeStyle(def, true, "second")})
                  .front().name, "first");
    EXPECT_EQ(WritingConfigCodec::normalizeStyles({makeStyle(kStyleB, false, "one"), makeStyle(kStyleB, false, "two")})
                  .front().name, "one");
}

TEST(WritingConfigCodec, DecodeNormalizesTheStyleList)
{
    WritingConfigFile f;
    f.styles = {makeStyle(kStyleA, true), makeStyle(WritingStyle::defaultStyleID(), false)};
    const auto decoded = WritingConfigCodec::decode(WritingConfigCodec::encode(f));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->styles.size(), 1);
    EXPECT_EQ(decoded->styles[0].id(), kStyleA);
    EXPECT_FALSE(decoded->styles[0].isDefault);
}

} // namespace
} // namespace qb::core
