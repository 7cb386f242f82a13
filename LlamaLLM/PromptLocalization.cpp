#include "LlamaLLM/PromptLocalization.h"

#include "Base/text/CharacterProperties.h"
#include "LlamaLLM/PromptContract.h"

#include <array>

namespace qb::llm {

namespace text = qb::base::text;

namespace {

QString ghostTextInstruction()
{
    const QString& sentinel = PromptContract::noSuggestionSentinel;
    return QStringList{
        QStringLiteral("Continue the user's text naturally from where it ends."),
        QStringLiteral("Output only continuation text."),
        QStringLiteral("If context is insufficient or confidence is low, output exactly ") + sentinel + QStringLiteral("."),
        QStringLiteral("Stay in the same writer voice; never role-switch into an assistant or another speaker."),
        QStringLiteral("If the text ends with a question, do not answer the question directly."),
        QStringLiteral("Continue what the same writer would type next, or output ") + sentinel + QStringLiteral("."),
        QStringLiteral("Never invent or simulate another person's reply in a conversation."),
        QStringLiteral("Prefer abstaining over speculative or generic filler continuation."),
        QStringLiteral("Do not repeat the provided text."),
        QStringLiteral("Do not add role labels, markdown, or commentary."),
        QStringLiteral("Keep the continuation short (one compact clause when possible)."),
    }.join(QLatin1Char('\n'));
}

const QString& languageGuard()
{
    static const QString guard = QStringLiteral(
        "Always continue in the same language as the text before the cursor; never translate it or switch to "
        "another language.");
    return guard;
}

// The name trimmed of whitespace and newlines; none when nothing is left.
std::optional<QString> usableName(const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    QString trimmed = text::trimmed(*name);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

struct WriterLine {
    const char* code;
    const char* withNameStart;
    const char* withNameEnd;
    const char* withoutName;
    const char* style; // begins with a space
};

// The apostrophes in the French, Italian and Catalan lines are U+2019.
const std::array<WriterLine, 15> writerLines = {{
    {"es", "Me llamo ", " y escribo en español.", "Escribo en español.",
     " Usa la ortografía y la puntuación estándar del español. Procura un tono cálido y profesional. Mantén las sugerencias breves, claras y naturales."},
    {"de", "Mein Name ist ", " und ich schreibe auf Deutsch.", "Ich schreibe auf Deutsch.",
     " Verwende die übliche deutsche Rechtschreibung und Zeichensetzung. Bemühe dich um einen freundlichen, professionellen Ton. Halte die Vorschläge kurz, klar und natürlich."},
    {"fr", "Je m’appelle ", " et j’écris en français.", "J’écris en français.",
     " Utilisez l’orthographe et la ponctuation françaises standard. Adoptez un ton chaleureux et professionnel. Gardez les complétions courtes, claires et naturelles."},
    {"pt", "Meu nome é ", " e escrevo em português.", "Escrevo em português.",
     " Use ortografia e pontuação padrão do português. Busque um tom acolhedor e profissional. Mantenha os complementos curtos, claros e que soem naturais."},
    {"it", "Mi chiamo ", " e scrivo in italiano.", "Scrivo in italiano.",
     " Usa l’ortografia e la punteggiatura standard dell’italiano. Punta a un tono cordiale e professionale. Mantieni i completamenti brevi, chiari e dal suono naturale."},
    {"nl", "Mijn naam is ", " en ik schrijf in het Nederlands.", "Ik schrijf in het Nederlands.",
     " Gebruik standaard Nederlandse spelling en interpunctie. Streef naar een warme, professionele toon. Houd aanvullingen kort, helder en natuurlijk klinkend."},
    {"ru", "Меня зовут ", ", и я пишу на русском языке.", "Я пишу на русском языке.",
     " Используйте стандартную русскую орфографию и пунктуацию. Придерживайтесь тёплого, профессионального тона. Дополнения делайте короткими, ясными и естественными."},
    {"pl", "Nazywam się ", " i piszę po polsku.", "Piszę po polsku.",
     " Stosuj poprawną polską pisownię i interpunkcję. Zachowaj ciepły, profesjonalny ton. Twórz uzupełnienia krótkie, jasne i brzmiące naturalnie."},
    {"tr", "Adım ", " ve Türkçe yazıyorum.", "Türkçe yazıyorum.",
     " Standart Türkçe yazım ve noktalama kullan. Sıcak, profesyonel bir ton hedefle. Tamamlamaları kısa, açık ve doğal tut."},
    {"sv", "Jag heter ", " och skriver på svenska.", "Jag skriver på svenska.",
     " Använd korrekt svensk stavning och interpunktion. Sträva efter en varm, professionell ton. Håll slutförandena korta, tydliga och naturliga."},
    {"id", "Nama saya ", " dan saya menulis dalam bahasa Indonesia.", "Saya menulis dalam bahasa Indonesia.",
     " Gunakan ejaan dan tanda baca bahasa Indonesia yang baku. Usahakan nada yang hangat dan profesional. Buat pelengkapan tetap singkat, jelas, dan terdengar alami."},
    {"da", "Jeg hedder ", ", og jeg skriver på dansk.", "Jeg skriver på dansk.",
     " Brug korrekt dansk stavning og tegnsætning. Sigt efter en varm, professionel tone. Hold fuldførelserne korte, klare og naturligt klingende."},
    {"nb", "Jeg heter ", ", og jeg skriver på norsk.", "Jeg skriver på norsk.",
     " Bruk standard norsk rettskriving og tegnsetting. Sikt mot en varm og profesjonell tone. Hold fullføringene korte, klare og naturlige."},
    {"hi", "मेरा नाम ", " है और मैं हिन्दी में लिखता हूँ।", "मैं हिन्दी में लिखता हूँ।",
     " मानक हिन्दी वर्तनी और विराम-चिह्नों का उपयोग करें। एक गर्मजोशी भरा, पेशेवर लहज़ा रखें। पूर्ण किए गए वाक्य छोटे, स्पष्ट और स्वाभाविक रखें।"},
    {"ca", "Em dic ", " i escric en català.", "Escric en català.",
     " Utilitza l’ortografia i la puntuació estàndard del català. Busca un to càlid i professional. Mantén les complecions curtes, clares i amb un to natural."},
}};

PromptStrings makeStrings(const WriterLine* line)
{
    PromptStrings strings;
    strings.ghostTextInstruction = ghostTextInstruction();
    strings.languageGuard = languageGuard();
    if (line) {
        const QString start = QString::fromUtf8(line->withNameStart);
        const QString end = QString::fromUtf8(line->withNameEnd);
        const QString without = QString::fromUtf8(line->withoutName);
        const QString style = QString::fromUtf8(line->style);
        strings.writingStyle = [=](const std::optional<QString>& name, const ResolvedLanguage&) {
            const auto n = usableName(name);
            return (n ? start + *n + end : without) + style;
        };
    } else {
        strings.writingStyle = [](const std::optional<QString>& name, const ResolvedLanguage& language) {
            const auto n = usableName(name);
            const QString opening = n ? QStringLiteral("My name is ") + *n + QStringLiteral(" and I write in ")
                                            + language.displayName + QLatin1Char('.')
                                      : QStringLiteral("I write in ") + language.displayName + QLatin1Char('.');
            return opening + QLatin1Char(' ') + language.spellingInstruction()
                   + QStringLiteral(" Aim for a warm, professional tone. Keep completions short, clear and natural-sounding.");
        };
    }
    return strings;
}

} // namespace

const PromptStrings& PromptLocalization::strings(const QString& languageCode)
{
    // One table per language, each built on first use of any language; never freed.
    static const std::array<PromptStrings, 15> localized = [] {
        std::array<PromptStrings, 15> table;
        for (std::size_t i = 0; i < writerLines.size(); ++i)
            table[i] = makeStrings(&writerLines[i]);
        return table;
    }();
    static const PromptStrings english = makeStrings(nullptr);

    const QString code = text::lowercased(languageCode);
    for (std::size_t i = 0; i < writerLines.size(); ++i) {
        if (code == QLatin1String(writerLines[i].code))
            return localized[i];
    }
    return english;
}

QString DefaultUserPromptBuilder::build(const std::optional<QString>& name,
                                        const std::optional<ResolvedLanguage>& language,
                                        const LanguageResolver& resolver)
{
    const ResolvedLanguage resolved = language ? *language : resolver.resolve(std::nullopt, std::nullopt, std::nullopt);
    const auto n = usableName(name);
    const QString opening = n ? QStringLiteral("My name is ") + *n + QStringLiteral(" and I write in ") + resolved.displayName
                              : QStringLiteral("I write in ") + resolved.displayName;
    return opening + QStringLiteral(". ") + resolved.spellingInstruction();
}

} // namespace qb::llm
