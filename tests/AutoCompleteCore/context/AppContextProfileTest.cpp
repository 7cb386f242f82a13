#include "AutoCompleteCore/context/AppContextProfile.h"
#include "AutoCompleteCore/context/AppContextProfileRegistry.h"

#include "Base/io/FileOps.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::core {
namespace {

QByteArray doc(const char* body)
{
    return QByteArray("{\"id\":\"notes\",\"displayName\":\"Notes\"") + (body[0] ? QByteArray(",") + body : QByteArray()) + "}";
}

TEST(AppContextProfileJson, AcceptRejectTable)
{
    struct Case {
        const char* name;
        QByteArray json;
        bool accepted;
    };
    const Case cases[] = {
        {"minimal", doc(""), true},
        {"array top level", "[{\"id\":\"a\",\"displayName\":\"A\"}]", false},
        {"empty file", "", false},
        {"not JSON", "{id: 1}", false},
        {"missing id", "{\"displayName\":\"A\"}", false},
        {"null displayName", "{\"id\":\"a\",\"displayName\":null}", false},
        {"id a number", "{\"id\":7,\"displayName\":\"A\"}", false},
        {"version a string", doc("\"version\":\"2\""), false},
        {"version 1.0", doc("\"version\":1.0"), false},
        {"version 2", doc("\"version\":2"), true},
        {"version null", doc("\"version\":null"), true},
        {"bundleIDs holds a number", doc("\"bundleIDs\":[\"a\",3]"), false},
        {"bundleIDs a string", doc("\"bundleIDs\":\"com.a\""), false},
        {"appNames with an empty string", doc("\"appNames\":[\"\"]"), true},
        {"selectors empty lists", doc("\"selectors\":{\"includeRoles\":[],\"excludeRoles\":[]}"), true},
        {"selectors missing excludeRoles", doc("\"selectors\":{\"includeRoles\":[]}"), false},
        {"minNodeDepth 2.5", doc("\"selectors\":{\"includeRoles\":[],\"excludeRoles\":[],\"minNodeDepth\":2.5}"), false},
        {"minNodeDepth 1.0", doc("\"selectors\":{\"includeRoles\":[],\"excludeRoles\":[],\"minNodeDepth\":1.0}"), false},
        {"selectors an array", doc("\"selectors\":[]"), false},
        {"filters only minTextLength", doc("\"filters\":{\"minTextLength\":3}"), false},
        {"filters complete", doc("\"filters\":{\"uiChromeStrings\":[],\"dropRegexes\":[\"(\"],\"minTextLength\":3}"), true},
        {"filters minTextLength true", doc("\"filters\":{\"uiChromeStrings\":[],\"dropRegexes\":[],\"minTextLength\":true}"), false},
        {"normalizers empty", doc("\"normalizers\":{}"), true},
        {"normalizers number for Boolean", doc("\"normalizers\":{\"stripChatNoise\":1}"), false},
        {"collapseNewlinesMax 2.0", doc("\"normalizers\":{\"collapseNewlinesMax\":2.0}"), false},
        {"relevance empty", doc("\"relevance\":{}"), false},
        {"relevance complete", doc("\"relevance\":{\"windowTitleMode\":\"chat-channel\",\"mustContainWindowToken\":true,\"fallbackToFirstNameForDM\":false}"), true},
        {"title mode in other case", doc("\"relevance\":{\"windowTitleMode\":\"Chat-Channel\",\"mustContainWindowToken\":true,\"fallbackToFirstNameForDM\":false}"), false},
        {"title mode null", doc("\"relevance\":{\"windowTitleMode\":null,\"mustContainWindowToken\":false,\"fallbackToFirstNameForDM\":false}"), true},
        {"promptHints chars as string", doc("\"promptHints\":{\"maxWindowContextChars\":\"3000\"}"), false},
        {"promptHints empty", doc("\"promptHints\":{}"), true},
        {"unknown key", doc("\"colour\":\"blue\""), true},
        {"huge integer", doc("\"version\":18446744073709551615"), false},
    };
    for (const Case& c : cases) {
        const auto p = AppContextProfile::fromJson(c.json);
        EXPECT_EQ(bool(p), c.accepted) << c.name << (p ? "" : (": " + p.error().toStdString()));
    }
}

TEST(AppContextProfileJson, DefaultsOfAMinimalFileAndExactValues)
{
    const auto p = AppContextProfile::fromJson(
        "{\"id\":\"notes\",\"displayName\":\"Notes\",\"bundleIDs\":[\"com.apple.Notes\"],\"normalizers\":{\"stripZeroWidthChars\":false}}");
    ASSERT_TRUE(p);
    AppContextProfile expected;
    expected.id = QStringLiteral("notes");
    expected.displayName = QStringLiteral("Notes");
    expected.bundleIDs = QStringList{QStringLiteral("com.apple.Notes")};
    expected.normalizers.stripZeroWidthChars = false;
    EXPECT_EQ(*p, expected);
    EXPECT_EQ(p->filters.minTextLength, 2);
    EXPECT_EQ(p->normalizers.collapseNewlinesMax, 2);
    EXPECT_FALSE(p->promptHints.maxWindowContextChars);

    // Values are kept exactly as written: no trimming, no clamping.
    const auto raw = AppContextProfile::fromJson(
        doc("\"appNames\":[\" Notes \"],\"filters\":{\"uiChromeStrings\":[],\"dropRegexes\":[],\"minTextLength\":-4}"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->appNames, QStringList{QStringLiteral(" Notes ")});
    EXPECT_EQ(raw->filters.minTextLength, -4);
}

TEST(AppContextProfileJson, WrittenProfilesReadBackEqual)
{
    for (const AppContextProfile& p : AppContextProfile::builtInProfiles()) {
        const auto back = AppContextProfile::fromJson(p.toJson());
        ASSERT_TRUE(back) << p.id.toStdString();
        EXPECT_EQ(*back, p) << p.id.toStdString();
    }
    // Absent optional values are left out, not written as null.
    const QByteArray json = AppContextProfile::defaultProfile().toJson();
    EXPECT_FALSE(json.contains("minNodeDepth"));
    EXPECT_FALSE(json.contains("null"));
    EXPECT_TRUE(AppContextProfile::builtInProfiles()[1].toJson().contains("\"windowTitleMode\" : \"chat-channel\""));
}

TEST(AppContextProfiles, BuiltInsInRegistryOrder)
{
    QStringList ids;
    for (const auto& p : AppContextProfile::builtInProfiles())
        ids << p.id;
    EXPECT_EQ(ids, (QStringList{"default", "slack-default", "notion-default", "browser-communication", "whatsapp-default",
                                "conductor-default", "linear-default"}));
    const auto& all = AppContextProfile::builtInProfiles();
    EXPECT_EQ(all[0].filters.dropRegexes.size(), 10);
    EXPECT_EQ(all[1].filters.dropRegexes.size(), 17);
    EXPECT_EQ(all[3].windowTitleKeywords.size(), 12);
    EXPECT_EQ(all[4].filters.uiChromeStrings.size(), 31);
    EXPECT_EQ(all[5].filters.uiChromeStrings.size(), 55);
    EXPECT_EQ(all[6].filters.uiChromeStrings.size(), 33);
    EXPECT_EQ(all[1].promptHints.maxWindowContextChars, 3000);
    EXPECT_FALSE(all[0].promptHints.maxWindowContextChars);
}

class RegistryTest : public ::testing::Test {
protected:
    void write(const QString& name, const QByteArray& content)
    {
        ASSERT_TRUE(base::io::atomicWrite(dir.path() + QLatin1Char('/') + name, content));
    }
    static QByteArray profile(const char* id, const char* bundle, const char* name)
    {
        QByteArray j = QByteArray("{\"id\":\"") + id + "\",\"displayName\":\"X\"";
        if (bundle)
            j += QByteArray(",\"bundleIDs\":[\"") + bundle + "\"]";
        if (name)
            j += QByteArray(",\"appNames\":[\"") + name + "\"]";
        return j + "}";
    }
    QTemporaryDir dir;
};

TEST_F(RegistryTest, ReadsValidJsonFilesAfterTheBuiltIns)
{
    write(QStringLiteral("a.json"), profile("user-a", "org.a", nullptr));
    write(QStringLiteral("b.JSON"), profile("user-b", "org.b", nullptr));
    write(QStringLiteral("c.txt"), profile("user-c", "org.c", nullptr));
    write(QStringLiteral(".hidden.json"), profile("user-h", "org.h", nullptr));
    write(QStringLiteral("broken.json"), "{not json");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.json")));

    AppContextProfileRegistry registry(dir.path());
    QStringList ids;
    for (const auto& p : registry.profiles())
        ids << p.id;
    EXPECT_EQ(ids.mid(7), (QStringList{"user-a", "user-b"}));
    EXPECT_EQ(ids.mid(0, 7).front(), QStringLiteral("default"));

    AppContextProfileRegistry missing(dir.path() + QStringLiteral("/nowhere"));
    EXPECT_EQ(missing.profiles().size(), 7u);
}

TEST_F(RegistryTest, MatchingTable)
{
    write(QStringLiteral("1.json"), profile("default", "org.sample.Editor", "Editor"));
    write(QStringLiteral("2.json"), QByteArray("{\"id\":\"keywords-only\",\"displayName\":\"K\",\"windowTitleKeywords\":[\"standup\"]}"));
    AppContextProfileRegistry registry(dir.path());
    struct Case {
        std::optional<QString> bundle, name, title;
        const char* expected;
    };
    const Case cases[] = {
        {QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), std::nullopt, "slack-default"},
        {QStringLiteral("com.TinySpeck.slackmacgap"), QStringLiteral("Chat"), std::nullopt, "default"},
        {QStringLiteral("org.unknown"), QStringLiteral("My NOTION workspace"), std::nullopt, "notion-default"},
        {QStringLiteral("org.unknown"), QStringLiteral("tio"), std::nullopt, "notion-default"},
        {QStringLiteral("org.unknown"), QStringLiteral("Search Archive"), std::nullopt, "default"},
        {QStringLiteral("org.unknown"), QStringLiteral("Search Archive"), QStringLiteral("ChatGPT"), "browser-communication"},
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome"), QStringLiteral("Inbox - Gmail"), "browser-communication"},
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome"), QStringLiteral("Weather"), "default"},
        {QStringLiteral("org.sample.Editor"), QStringLiteral("Editor"), std::nullopt, "default"},
        {std::nullopt, std::nullopt, QStringLiteral("Daily standup notes"), "keywords-only"},
        {std::nullopt, QStringLiteral("Notes"), QStringLiteral("Daily standup notes"), "default"},
        {std::nullopt, std::nullopt, std::nullopt, "default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(registry.profile(c.bundle, c.name, c.title).id, QString::fromLatin1(c.expected))
            << c.bundle.value_or("-").toStdString() << " / " << c.name.value_or("-").toStdString();
    // "Search Archive" contains "arc": the name test is loose on purpose, and the browser profile's
    // keywords still have to appear in the title.
}

TEST_F(RegistryTest, UserProfilesWinTiesButNotWeakerMatches)
{
    write(QStringLiteral("a.json"), profile("my-slack", "com.tinyspeck.slackmacgap", "Slack"));
    AppContextProfileRegistry registry(dir.path());
    EXPECT_EQ(registry.profile(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), std::nullopt).id,
              QStringLiteral("my-slack"));
    write(QStringLiteral("a.json"), profile("bundle-only", "com.tinyspeck.slackmacgap", nullptr));
    registry.reload();
    EXPECT_EQ(registry.profile(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), std::nullopt).id,
              QStringLiteral("slack-default"));
}

TEST(AppMatcherTest, ScoresAndEligibility)
{
    const std::vector<AppMatchIdentity> ids{
        {{QStringLiteral("com.a")}, {}, {}},
        {{QStringLiteral("com.a")}, {QStringLiteral("Alpha")}, {}},
        {{}, {QStringLiteral("Alpha")}, {QStringLiteral("report")}},
    };
    EXPECT_EQ(AppMatcher::match(QStringLiteral("com.a"), QStringLiteral("Alpha"), std::nullopt, ids), 1u);
    EXPECT_EQ(AppMatcher::match(QStringLiteral("com.a"), QStringLiteral("Beta"), std::nullopt, ids), 1u); // full tie: the later wins
    EXPECT_EQ(AppMatcher::match(QStringLiteral("com.b"), QStringLiteral("Alpha"), QStringLiteral("Q3 Report"), ids), 2u);
    EXPECT_EQ(AppMatcher::match(QStringLiteral("com.b"), QStringLiteral("Alpha"), QStringLiteral("Notes"), ids), 1u);
    EXPECT_EQ(AppMatcher::match(QStringLiteral("com.b"), QStringLiteral("Beta"), QStringLiteral("Q3 Report"), ids), std::nullopt);
    EXPECT_EQ(AppMatcher::match(std::nullopt, std::nullopt, std::nullopt, {}), std::nullopt);
}

} // namespace
} // namespace qb::core
