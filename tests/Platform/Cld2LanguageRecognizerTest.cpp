#include "Platform/linux/Cld2LanguageRecognizer.h"

#include <gtest/gtest.h>

using qb::platform::Cld2LanguageRecognizer;

namespace {

TEST(Cld2LanguageRecognizer, RecognisesRealSentences)
{
    const Cld2LanguageRecognizer recognizer;
    const struct {
        const char* code;
        const char* text;
    } cases[] = {
        {"en", "Thanks for sending the report so quickly. I will read it tonight and get back to you with my "
               "comments before the meeting on Friday."},
        {"de", "Vielen Dank für den schnellen Bericht. Ich werde ihn heute Abend lesen und mich vor dem Treffen am "
               "Freitag mit meinen Anmerkungen melden."},
        {"fr", "Merci de m'avoir envoyé le rapport si rapidement. Je le lirai ce soir et je vous enverrai mes "
               "commentaires avant la réunion de vendredi."},
        {"es", "Gracias por enviarme el informe tan rápido. Lo leeré esta noche y te enviaré mis comentarios antes "
               "de la reunión del viernes."},
        {"it", "Grazie per avermi inviato il rapporto così velocemente. Lo leggerò stasera e ti manderò i miei "
               "commenti prima della riunione di venerdì."},
        {"ru", "Спасибо, что так быстро прислали отчёт. Я прочитаю его сегодня вечером и отправлю свои замечания до "
               "встречи в пятницу."},
        {"pt", "Obrigado por enviar o relatório tão rapidamente. Vou lê-lo hoje à noite e enviarei os meus "
               "comentários antes da reunião de sexta-feira."},
        {"he", "תודה ששלחת את הדוח כל כך מהר. אני אקרא אותו הערב ואשלח לך את ההערות שלי לפני הפגישה ביום שישי."},
    };
    for (const auto& c : cases) {
        const auto result = recognizer.dominantLanguage(QString::fromUtf8(c.text));
        ASSERT_TRUE(result.has_value()) << c.code;
        EXPECT_EQ(result->code, QString::fromLatin1(c.code));
        // Clean single-language text is reliable and clears every threshold the engine uses.
        EXPECT_GE(result->probability, 0.8) << c.code;
        EXPECT_LE(result->probability, 1.0) << c.code;
    }
}

TEST(Cld2LanguageRecognizer, NoLanguageForTextWithoutWords)
{
    const Cld2LanguageRecognizer recognizer;
    EXPECT_EQ(recognizer.dominantLanguage(QString()), std::nullopt);
    EXPECT_EQ(recognizer.dominantLanguage(QStringLiteral("12345 67890 !!! ???")), std::nullopt);
}

TEST(Cld2LanguageRecognizer, CodeAndProbabilityMapping)
{
    const struct {
        const char* cld2;
        std::optional<QString> engine;
    } codes[] = {
        {"no", QStringLiteral("nb")}, {"iw", QStringLiteral("he")}, {"jw", QStringLiteral("jv")},
        {"un", std::nullopt},         {"", std::nullopt},           {"xx-Arab", std::nullopt},
        {"zh-Hant", QStringLiteral("zh-Hant")}, {"de", QStringLiteral("de")},
    };
    for (const auto& c : codes)
        EXPECT_EQ(Cld2LanguageRecognizer::engineCode(QString::fromLatin1(c.cld2)), c.engine) << c.cld2;

    EXPECT_DOUBLE_EQ(Cld2LanguageRecognizer::probability(97, true), 0.97);
    EXPECT_DOUBLE_EQ(Cld2LanguageRecognizer::probability(97, false), 0.485);
    EXPECT_DOUBLE_EQ(Cld2LanguageRecognizer::probability(140, true), 1.0);
    EXPECT_DOUBLE_EQ(Cld2LanguageRecognizer::probability(-3, true), 0.0);
}

} // namespace
