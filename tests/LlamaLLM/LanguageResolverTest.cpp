#include "LlamaLLM/LanguageResolver.h"

#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/fakes/FakeLocaleServices.h"

#include <gtest/gtest.h>

using namespace qb::llm;
using qb::platform::FakeLanguageRecognizer;
using qb::platform::FakeLocaleServices;
using qb::platform::LanguageHypothesis;
using S = ResolvedLanguage::Source;

namespace {

const QString kSpanish = QStringLiteral("Hola, ¿cómo estás hoy?");       // 22 characters
const QString kShort = QStringLiteral("Hola amigo!");                    // 11 characters
const QString kGerman = QStringLiteral("Ich schreibe dir morgen wieder.");
const QString kUnclear = QStringLiteral("ok ok ok ok ok ok");

class LanguageResolverTest : public ::testing::Test {
protected:
    LanguageResolverTest()
    {
        recognizer.setResult(kSpanish, LanguageHypothesis{QStringLiteral("es"), 0.9});
        recognizer.setResult(kShort, LanguageHypothesis{QStringLiteral("es"), 0.99});
        recognizer.setResult(kGerman, LanguageHypothesis{QStringLiteral("de"), 0.95});
        recognizer.setResult(kUnclear, std::nullopt);
        locale.preferred = {QStringLiteral("en-GB")};
    }
    FakeLanguageRecognizer recognizer;
    FakeLocaleServices locale;
    LanguageResolver resolver{recognizer, locale};
};

struct Expect {
    const char* code;
    std::optional<QString> region;
    const char* displayName;
    S source;
};

TEST_F(LanguageResolverTest, PrecedenceTable)
{
    const std::optional<QString> none;
    const struct {
        const char* name;
        std::optional<QString> first, second, explicitSetting, system;
        Expect expected;
    } cases[] = {
        {"explicit pt-BR", kSpanish, none, QStringLiteral("pt-BR"), QStringLiteral("en-GB"),
         {"pt", QStringLiteral("BR"), "Portuguese", S::explicit_}},
        {"explicit en inherits the British system region", kSpanish, none, QStringLiteral("en"), QStringLiteral("en-GB"),
         {"en", QStringLiteral("GB"), "English", S::explicit_}},
        {"explicit en on a German system has no region", none, none, QStringLiteral("en"), QStringLiteral("de-DE"),
         {"en", none, "English", S::explicit_}},
        {"explicit underscore identifier", none, none, QStringLiteral("fr_CA"), QStringLiteral("en-GB"),
         {"fr", QStringLiteral("CA"), "French", S::explicit_}},
        {"spaces only are explicit and normalise to en-GB", kSpanish, none, QStringLiteral("   "), QStringLiteral("de"),
         {"en", QStringLiteral("GB"), "English", S::explicit_}},
        {"auto means detect", kSpanish, none, QStringLiteral("auto"), QStringLiteral("en-GB"),
         {"es", none, "Spanish", S::detected}},
        {"empty means detect", kSpanish, none, QString(), QStringLiteral("en-GB"), {"es", none, "Spanish", S::detected}},
        {"absent means detect", kSpanish, none, none, QStringLiteral("en-GB"), {"es", none, "Spanish", S::detected}},
        {"detected language of the system takes its region", kSpanish, none, none, QStringLiteral("es_MX"),
         {"es", QStringLiteral("MX"), "Spanish", S::detected}},
        {"11-character first sample is skipped, second is tried", kShort, kGerman, none, QStringLiteral("en-GB"),
         {"de", none, "German", S::detected}},
        {"unrecognised samples fall to the system", kUnclear, kUnclear, none, QStringLiteral("en-AU"),
         {"en", QStringLiteral("AU"), "English", S::system}},
        {"empty system identifier is en-GB", none, none, none, QString(), {"en", QStringLiteral("GB"), "English", S::system}},
        {"system with script and region", none, none, none, QStringLiteral("zh-Hant-TW"),
         {"zh", QStringLiteral("TW"), "Chinese", S::system}},
        {"system with script only", none, none, none, QStringLiteral("zh-Hans"), {"zh", none, "Chinese", S::system}},
        {"system with numeric region", none, none, none, QStringLiteral("es-419"),
         {"es", QStringLiteral("419"), "Spanish", S::system}},
    };
    for (const auto& c : cases) {
        const ResolvedLanguage r = resolver.resolve(c.first, c.second, c.explicitSetting, c.system);
        EXPECT_EQ(r.code, QString::fromLatin1(c.expected.code)) << c.name;
        EXPECT_EQ(r.regionCode, c.expected.region) << c.name;
        EXPECT_EQ(r.displayName, QString::fromLatin1(c.expected.displayName)) << c.name;
        EXPECT_EQ(r.source, c.expected.source) << c.name;
    }
    // The 11-character sample never reached the recogniser.
    EXPECT_FALSE(recognizer.calls().contains(kShort));
}

TEST_F(LanguageResolverTest, DetectionThresholds)
{
    const QString sample = QStringLiteral("Esto es una prueba sencilla.");
    const struct {
        double probability;
        std::optional<QString> expected;
    } cases[] = {{0.61, std::nullopt}, {0.62, QStringLiteral("es")}, {0.99, QStringLiteral("es")}};
    for (const auto& c : cases) {
        recognizer.setResult(sample, LanguageHypothesis{QStringLiteral("es"), c.probability});
        EXPECT_EQ(resolver.detectLanguageCode(sample), c.expected) << c.probability;
    }
    // Script suffix dropped; surrounding whitespace does not count toward the 12 characters.
    recognizer.setDefault(LanguageHypothesis{QStringLiteral("zh-Hant"), 0.9});
    EXPECT_EQ(resolver.detectLanguageCode(QStringLiteral("這是一個相當長的中文句子，用來測試。")), QStringLiteral("zh"));
    EXPECT_EQ(resolver.detectLanguageCode(QStringLiteral("   short one \n  ")), std::nullopt);
    EXPECT_EQ(resolver.detectLanguageCode(std::nullopt), std::nullopt);

    // Only the first 1000 characters are examined.
    recognizer.clearCalls();
    resolver.detectLanguageCode(QString(1500, QLatin1Char('a')));
    ASSERT_EQ(recognizer.calls().size(), 1);
    EXPECT_EQ(recognizer.calls().first().size(), 1000);
}

TEST_F(LanguageResolverTest, SystemIdentifierFromPreferredLanguagesAndRegionalSetting)
{
    const struct {
        QStringList preferred;
        std::optional<QString> regional;
        const char* expected;
    } cases[] = {
        {{QStringLiteral("en"), QStringLiteral("de")}, QStringLiteral("en_US"), "en_US"},
        {{QStringLiteral("en-AU")}, QStringLiteral("en_US"), "en-AU"},
        {{QStringLiteral("en")}, QStringLiteral("de_DE"), "en"},
        {{QStringLiteral(" fr ")}, std::nullopt, "fr"},
        {{}, QStringLiteral(" pt_BR "), "pt_BR"},
        {{}, std::nullopt, "en_GB"}, // the current locale of the fake
    };
    for (const auto& c : cases) {
        locale.preferred = c.preferred;
        locale.regional = c.regional;
        EXPECT_EQ(resolver.systemLocaleIdentifier(), QString::fromLatin1(c.expected));
    }
    // Plain "en" with a US regional setting resolves to American English from the system.
    locale.preferred = {QStringLiteral("en")};
    locale.regional = QStringLiteral("en_US");
    const ResolvedLanguage r = resolver.resolve(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(r, ResolvedLanguage::make(QStringLiteral("en"), QStringLiteral("US"), S::system, locale));
}

TEST_F(LanguageResolverTest, DisplayNamesAndLocaleIdentifier)
{
    locale.setName(QStringLiteral("nb"), QStringLiteral("norwegian bokmål"));
    EXPECT_EQ(resolver.displayName(QStringLiteral("nb")), QStringLiteral("Norwegian Bokmål"));
    EXPECT_EQ(resolver.displayName(QStringLiteral("pt-BR")), QStringLiteral("Portuguese"));
    EXPECT_EQ(resolver.displayName(QString()), QStringLiteral("English"));
    EXPECT_EQ(resolver.displayName(QStringLiteral("qq")), QStringLiteral("qq")); // no name: the code

    EXPECT_EQ(ResolvedLanguage::make(QString(), std::nullopt, S::system, locale).code, QStringLiteral("en"));
    EXPECT_EQ(ResolvedLanguage::make("en", QStringLiteral("GB"), S::system, locale).localeIdentifier(),
              QStringLiteral("en_GB"));
    EXPECT_EQ(ResolvedLanguage::make("en", QString(), S::system, locale).localeIdentifier(), QStringLiteral("en"));
}

TEST(LanguageResolverOptions, SeventeenChoicesAutomaticFirst)
{
    const auto& options = LanguageResolver::options();
    ASSERT_EQ(options.size(), 17u);
    EXPECT_EQ(options.front(), (LanguageResolver::Option{QStringLiteral("auto"), QStringLiteral("Automatic")}));
    EXPECT_EQ(options[12], (LanguageResolver::Option{QStringLiteral("pt-BR"), QStringLiteral("Portuguese (Brazil)")}));
    EXPECT_EQ(options.back().code, QStringLiteral("tr"));
    EXPECT_EQ(LanguageResolver::automaticCode, QStringLiteral("auto"));
}

} // namespace
