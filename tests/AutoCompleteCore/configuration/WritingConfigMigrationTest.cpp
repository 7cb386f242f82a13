#include "AutoCompleteCore/configuration/WritingConfigCodec.h"
#include "AutoCompleteCore/configuration/WritingConfigMigration.h"

#include <gtest/gtest.h>

#include <QSet>

namespace qb::core {
namespace {

namespace M = WritingConfigMigration;

TEST(WritingConfigMigration, Language)
{
    for (const char* inherit : {"auto", "AUTO", "  Auto \n", "", "  "})
        EXPECT_TRUE(M::migratedLanguage(QString::fromLatin1(inherit)).isInherit()) << inherit;
    EXPECT_EQ(M::migratedLanguage("  de-AT\t"), OverrideValue<QString>::value("de-AT"));
    EXPECT_EQ(M::migratedLanguage("German"), OverrideValue<QString>::value("German"));
}

TEST(WritingConfigMigration, DefaultStyleKeepsThePromptAndSeededStylesFollow)
{
    const M::Result r = M::migrate("  keep my spaces  ", " fr ", {}, {}, std::nullopt);
    ASSERT_EQ(r.styles.size(), 4);
    EXPECT_EQ(r.styles[0], WritingStyle::makeDefault("  keep my spaces  ", OverrideValue<QString>::value("fr")));
    EXPECT_EQ(r.styles.mid(1), M::seededStyles(std::nullopt));
    EXPECT_TRUE(r.appOverrides.isEmpty());
    // Already normalised: one default carrying the reserved id, four distinct ids.
    EXPECT_EQ(WritingConfigCodec::normalizeStyles(r.styles), r.styles);
    QSet<QUuid> ids;
    for (const WritingStyle& s : r.styles)
        ids.insert(s.id());
    EXPECT_EQ(ids.size(), 4);
}

TEST(WritingConfigMigration, SeededStyles)
{
    const QList<WritingStyle> plain = M::seededStyles(std::nullopt);
    ASSERT_EQ(plain.size(), 3);
    const char* ids[] = {"5EED0000-0000-4000-A000-000000000001", "5EED0000-0000-4000-A000-000000000002",
                         "5EED0000-0000-4000-A000-000000000003"};
    const char* colours[] = {"sky", "sand", "teal"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plain[i].id(), QUuid::fromString(QString::fromLatin1(ids[i])));
        EXPECT_EQ(plain[i].colorID, colours[i]);
        EXPECT_EQ(plain[i].sortIndex, i + 1);
        EXPECT_FALSE(plain[i].isDefault);
        EXPECT_TRUE(plain[i].language.isInherit() && plain[i].maxWords.isInherit());
    }
    EXPECT_EQ(plain[1].name, "Friendly");
    EXPECT_EQ(plain[1].emoji, QString::fromUtf16(u"\U0001F60A"));
    EXPECT_EQ(plain[1].prompt,
              "I write in a warm, friendly tone, like a helpful colleague. I use contractions and "
              "everyday words to keep things personal and upbeat. Keep completions short, natural "
              "and genuine.");
    EXPECT_EQ(plain[2].name, "Concise");
    EXPECT_EQ(plain[2].emoji, QString::fromUtf16(u"\u2702\uFE0F"));
    EXPECT_TRUE(plain[0].prompt.startsWith("I write in a clear, professional tone"));
    EXPECT_TRUE(plain[2].prompt.startsWith("I get straight to the point."));

    // The writer line: trimmed plus exactly one space; a blank one is no line at all.
    EXPECT_EQ(M::seededStyles(QString("   \n")), plain);
    EXPECT_EQ(M::seededStyles(QString("")), plain);
    const QList<WritingStyle> lined = M::seededStyles(QString(" I am Ada.   "));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lined[i].prompt, "I am Ada. " + plain[i].prompt);
}

TEST(WritingConfigMigration, SeededStyleIDFallsBackToARandomID)
{
    EXPECT_EQ(M::seededStyleID("02"), QUuid::fromString(u"5EED0000-0000-4000-A000-000000000002"));
    const QUuid random = M::seededStyleID("zz");
    EXPECT_FALSE(random.isNull());
    EXPECT_NE(random, M::seededStyleID("zz"));
}

TEST(WritingConfigMigration, SuppressedApplicationsBecomeOverrides)
{
    const M::Result r = M::migrate("", "auto", {"com.a", " com.a \n", "", "  ", "com.b", "com.c"},
                                   {{"com.b", "Bee"}, {"com.c", ""}}, std::nullopt);
    ASSERT_EQ(r.appOverrides.size(), 3);
    EXPECT_EQ(r.appOverrides[0], AppOverride("com.a", "com.a", false, OverrideValue<bool>::value(false)));
    EXPECT_EQ(r.appOverrides[1].displayName, "Bee");
    EXPECT_EQ(r.appOverrides[2].displayName, "com.c");
}

TEST(WritingConfigMigration, ReadsTheFlatSettings)
{
    QHash<QString, QVariant> stored{
        {"quillbolt.userPrompt", QString(" be kind ")},
        {"quillbolt.suppressedBundleIDs", QVariantList{QString("com.a"), 7, QString("com.b")}},
    };
    QString languageSeen;
    const M::Result r = M::migrateFromSettings(
        [&](const QString& key) { return stored.value(key); },
        [&](const QString& language) -> std::optional<QString> {
            languageSeen = language;
            return QString("I am Ada.");
        });
    EXPECT_EQ(languageSeen, "auto"); // unset language reads as "auto"
    EXPECT_EQ(r.styles[0].prompt, " be kind ");
    EXPECT_TRUE(r.styles[0].language.isInherit());
    EXPECT_TRUE(r.styles[1].prompt.startsWith("I am Ada. I write"));
    ASSERT_EQ(r.appOverrides.size(), 2);
    EXPECT_EQ(r.appOverrides[1].bundleID(), "com.b");

    // Values of the wrong type read as unset.
    stored = {{"quillbolt.userPrompt", 3}, {"quillbolt.suggestionLanguage", QString("es")},
              {"quillbolt.suppressedBundleIDs", QString("com.a")}};
    const M::LegacySettings s = M::readLegacySettings([&](const QString& key) { return stored.value(key); });
    EXPECT_EQ(s.userPrompt, "");
    EXPECT_EQ(s.suggestionLanguage, "es");
    EXPECT_TRUE(s.suppressedBundleIDs.isEmpty());
}

} // namespace
} // namespace qb::core
