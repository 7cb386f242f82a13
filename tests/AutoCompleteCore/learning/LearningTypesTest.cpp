#include "AutoCompleteCore/learning/LearningTypes.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

TEST(LearningScope, DomainFromURL)
{
    const struct {
        std::optional<QString> url;
        std::optional<QString> domain;
    } cases[] = {
        {QStringLiteral("HTTPS://WWW.Example.COM:8443/path?q=1#f"), QStringLiteral("example.com")},
        {QStringLiteral("http://www.www.example.org/"), QStringLiteral("www.example.org")},
        {QStringLiteral("https://mail.example.co.uk"), QStringLiteral("mail.example.co.uk")},
        {QStringLiteral("http://localhost:8080/"), std::nullopt},
        {QStringLiteral("http://intranet"), std::nullopt},
        {QStringLiteral("file:///tmp/a.b/c.txt"), std::nullopt},
        {QStringLiteral("mailto:anna@example.com"), std::nullopt},
        {QStringLiteral("ftp://files.example.com"), std::nullopt},
        {QStringLiteral("example.com"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LearningScope::domainFromURL(c.url), c.domain) << c.url.value_or(QStringLiteral("<absent>")).toStdString();
}

TEST(LearningEnums, StoredValuesConvertStrictlyAndKindsReadLeniently)
{
    EXPECT_EQ(storedValue(LearningEventKind::recallRejected), QStringLiteral("recall_rejected"));
    EXPECT_EQ(learningEventKindFromStored(QStringLiteral("accept_full")), LearningEventKind::acceptFull);
    EXPECT_EQ(learningEventKindFromStored(QStringLiteral("acceptFull")), std::nullopt);

    EXPECT_EQ(learnedPhraseKindFromStored(QStringLiteral("identity")), LearnedPhraseKind::identity);
    EXPECT_EQ(learnedPhraseKindFromStored(QStringLiteral("Phrase")), std::nullopt);
    for (const std::optional<QString>& stored :
         {std::optional<QString>(QStringLiteral("greeting")), std::optional<QString>(QStringLiteral("Phrase")),
          std::optional<QString>()})
        EXPECT_EQ(learnedPhraseKindFromStoredLenient(stored), LearnedPhraseKind::unknown);
    EXPECT_EQ(learnedPhraseKindFromStoredLenient(QStringLiteral("phrase")), LearnedPhraseKind::phrase);

    EXPECT_EQ(phraseRegionFromStored(QStringLiteral("closing")), PhraseRegion::closing);
    EXPECT_EQ(phraseRegionFromStored(QStringLiteral("Closing")), std::nullopt);
}

TEST(LearningRecords, LearningTextEqualityAndStats)
{
    CompositionRecord record;
    record.text = QStringLiteral("full text");
    record.typedText = QStringLiteral("  \n");
    EXPECT_EQ(record.learningText(), QStringLiteral("full text"));
    record.typedText = QStringLiteral(" word ");
    EXPECT_EQ(record.learningText(), QStringLiteral(" word "));

    LearningScope a;
    a.bundleID = QStringLiteral("com.example.mail");
    a.appName = QStringLiteral("Caf\u00e9");
    LearningScope b = a;
    b.appName = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(a, b) << "texts compare by canonical equivalence";
    b.styleID = QUuid::createUuid();
    EXPECT_NE(a, b) << "styleID takes part";

    LearningStats stats;
    stats.quarantineCopyCount = 1;
    EXPECT_TRUE(stats.isEmpty());
    EXPECT_TRUE(stats.hasStoredData());
    stats.quarantineCopyCount = 0;
    EXPECT_FALSE(stats.hasStoredData());
}

} // namespace
} // namespace qb::core
