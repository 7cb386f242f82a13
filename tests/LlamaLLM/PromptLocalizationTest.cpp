#include "LlamaLLM/ElisionSpacing.h"
#include "LlamaLLM/PromptLocalization.h"

#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/fakes/FakeLocaleServices.h"

#include <gtest/gtest.h>

using namespace qb::llm;
using qb::platform::FakeLanguageRecognizer;
using qb::platform::FakeLocaleServices;
using S = ResolvedLanguage::Source;

namespace {

class PromptLocalizationTest : public ::testing::Test {
protected:
    ResolvedLanguage language(const char* code, std::optional<QString> region = std::nullopt)
    {
        return ResolvedLanguage::make(QString::fromLatin1(code), std::move(region), S::explicit_, locale);
    }
    FakeLocaleServices locale;
};

TEST_F(PromptLocalizationTest, WriterLinesByCode)
{
    const auto line = [&](const char* code, std::optional<QString> name, const ResolvedLanguage& lang) {
        return PromptLocalization::strings(QString::fromLatin1(code)).writingStyle(name, lang);
    };
    const ResolvedLanguage british = language("en", QStringLiteral("GB"));
    const QString englishNoName = QStringLiteral(
        "I write in English. Use British English spelling (including -ise endings) and punctuation. Aim for a warm, "
        "professional tone. Keep completions short, clear and natural-sounding.");

    EXPECT_EQ(line("en", QStringLiteral("  "), british), englishNoName);
    EXPECT_EQ(line("en", std::nullopt, british), englishNoName);
    EXPECT_EQ(line("es", QStringLiteral("  Ana "), language("es")),
              QStringLiteral("Me llamo Ana y escribo en español. Usa la ortografía y la puntuación estándar del español. "
                             "Procura un tono cálido y profesional. Mantén las sugerencias breves, claras y naturales."));
    EXPECT_TRUE(line("DE", std::nullopt, british).startsWith(QStringLiteral("Ich schreibe auf Deutsch. Verwende")));
    EXPECT_TRUE(line("fr", QStringLiteral("Luc"), british).startsWith(QStringLiteral("Je m\u2019appelle Luc et j\u2019écris")));
    // Codes without an entry, regional codes included, get the English line for the language.
    EXPECT_TRUE(line("no", std::nullopt, british).startsWith(QStringLiteral("I write in English.")));
    EXPECT_TRUE(line("pt-br", std::nullopt, language("pt")).startsWith(
        QStringLiteral("I write in Portuguese. Use standard Portuguese spelling and punctuation. Aim")));
    EXPECT_EQ(line("ja", QStringLiteral("Yuki"), language("ja")),
              QStringLiteral("My name is Yuki and I write in Japanese. Use standard Japanese spelling and punctuation. "
                             "Aim for a warm, professional tone. Keep completions short, clear and natural-sounding."));

    // Every language shares the English instruction and guard.
    EXPECT_EQ(PromptLocalization::strings(QStringLiteral("ru")).ghostTextInstruction,
              PromptLocalization::strings(QStringLiteral("en")).ghostTextInstruction);
    EXPECT_EQ(PromptLocalization::strings(QStringLiteral("hi")).languageGuard,
              QStringLiteral("Always continue in the same language as the text before the cursor; never translate it "
                             "or switch to another language."));
}

TEST_F(PromptLocalizationTest, SpellingSentenceByRegion)
{
    EXPECT_EQ(language("en", QStringLiteral("us")).spellingInstruction(),
              QStringLiteral("Use American English spelling and punctuation."));
    EXPECT_EQ(language("en", QStringLiteral("CA")).spellingInstruction(),
              QStringLiteral("Use British English spelling (including -ise endings) and punctuation."));
    EXPECT_EQ(language("en").spellingInstruction(),
              QStringLiteral("Use British English spelling (including -ise endings) and punctuation."));
}

TEST_F(PromptLocalizationTest, DefaultUserPrompt)
{
    FakeLanguageRecognizer recognizer;
    locale.preferred = {QStringLiteral("en-US")};
    const LanguageResolver resolver(recognizer, locale);

    EXPECT_EQ(DefaultUserPromptBuilder::build(QStringLiteral("Ana"), language("en", QStringLiteral("US")), resolver),
              QStringLiteral("My name is Ana and I write in English. Use American English spelling and punctuation."));
    // Without a language the system language is used; a blank name is no name.
    EXPECT_EQ(DefaultUserPromptBuilder::build(QStringLiteral(" \n"), std::nullopt, resolver),
              QStringLiteral("I write in English. Use American English spelling and punctuation."));
    EXPECT_EQ(DefaultUserPromptBuilder::build(std::nullopt, language("de"), resolver),
              QStringLiteral("I write in German. Use standard German spelling and punctuation."));
}

TEST(ElisionSpacing, ClosesUpElisions)
{
    const struct {
        const char* input;
        std::optional<QString> language;
        const char* expected;
    } cases[] = {
        {"l ’ homme", QStringLiteral("fr"), "l’homme"},
        {"jusqu' à demain", QStringLiteral("fr"), "jusqu'à demain"},
        {"L 'Europe", QStringLiteral("fr"), "L'Europe"},
        {"il l ’a vu", QStringLiteral("fr"), "il l’a vu"},
        {"all ' ora", QStringLiteral("it"), "all'ora"},
        {"al ' ora", QStringLiteral("it"), "al ' ora"},     // "al" is not an elided form
        {"dell '\tarte", QStringLiteral("it-IT"), "dell'arte"},
        {"quell ' anno", QStringLiteral("it"), "quell'anno"},
        {"d ' 3", QStringLiteral("fr"), "d ' 3"},           // a letter must follow
        {"l ’ homme", QStringLiteral("de"), "l ’ homme"},
        {"l ’ homme", std::nullopt, "l ’ homme"},
        {"sans apostrophe", QStringLiteral("fr"), "sans apostrophe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElisionSpacing::apply(QString::fromUtf8(c.input), c.language), QString::fromUtf8(c.expected)) << c.input;

    EXPECT_TRUE(ElisionSpacing::isElisionLanguage(QStringLiteral("fr-CA")));
    EXPECT_TRUE(ElisionSpacing::isElisionLanguage(QStringLiteral("it")));
    EXPECT_FALSE(ElisionSpacing::isElisionLanguage(QStringLiteral("FR")));
    EXPECT_FALSE(ElisionSpacing::isElisionLanguage(std::nullopt));
    EXPECT_EQ(ElisionSpacing::elidedWords().size(), 39);
}

} // namespace
