#include "LlamaLLM/PromptBuilder.h"

#include "LlamaLLM/PromptAssembler.h"

#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/fakes/FakeLocaleServices.h"

#include <gtest/gtest.h>

using namespace qb::llm;
using qb::platform::FakeLanguageRecognizer;
using qb::platform::FakeLocaleServices;
using qb::platform::LanguageHypothesis;

namespace {

const QString kWindowText = QStringLiteral(
    "Von: Anna Berger\n"
    "Betreff: Budget für das dritte Quartal\n"
    "Können wir das Budget bis Freitag abschließen? Die Zahlen aus dem Vertrieb fehlen noch.");

// One contract with every context block and a German (non-English) language.
PromptContract germanContract(const FakeLocaleServices& locale)
{
    PromptContract c;
    c.textBefore = QStringLiteral("Danke für das Update. Ich werde ");
    c.appName = QStringLiteral("Mail");
    c.windowTitle = QStringLiteral("Re: Budget");
    c.userPrompt = QStringLiteral("Schreibe kurz.");
    c.typingContext = QStringLiteral("https://mail.example.com/inbox");
    c.windowContext = kWindowText;
    c.clipboardContext = QStringLiteral("Rechnung 2024-117");
    c.visibleTerms = {QStringLiteral("Budget"), QStringLiteral("Quartal")};
    c.writerPhrases = {QStringLiteral("Viele Grüße"), QStringLiteral("Ich melde mich")};
    c.recentCompositions = {QStringLiteral("Das Meeting ist verschoben.")};
    c.language = ResolvedLanguage::make(QStringLiteral("de"), QStringLiteral("DE"),
                                        ResolvedLanguage::Source::explicit_, locale);
    c.endsAtWeakAnchor = true;
    return c;
}

// The user turn, written out in full.
const QString kGermanUserTurn = QStringLiteral(
    "Continue the user's text naturally from where it ends.\n"
    "Output only continuation text.\n"
    "If context is insufficient or confidence is low, output exactly [[NO_SUGGESTION]].\n"
    "Stay in the same writer voice; never role-switch into an assistant or another speaker.\n"
    "If the text ends with a question, do not answer the question directly.\n"
    "Continue what the same writer would type next, or output [[NO_SUGGESTION]].\n"
    "Never invent or simulate another person's reply in a conversation.\n"
    "Prefer abstaining over speculative or generic filler continuation.\n"
    "Do not repeat the provided text.\n"
    "Do not add role labels, markdown, or commentary.\n"
    "Keep the continuation short (one compact clause when possible).\n"
    "Always continue in the same language as the text before the cursor; never translate it or switch to another language.\n"
    "\n"
    "Context:\n"
    "Writer preference: Schreibe kurz.\n"
    "How this writer tends to phrase things (use only when it fits):\n"
    "- Viele Grüße\n"
    "- Ich melde mich\n"
    "Things this writer wrote before (reference only, never copy):\n"
    "- Das Meeting ist verschoben.\n"
    "App: Mail\n"
    "Window: Re: Budget\n"
    "Typing context: https://mail.example.com/inbox\n"
    "Visible text:\n"
    "Von: Anna Berger\n"
    "Betreff: Budget für das dritte Quartal\n"
    "Können wir das Budget bis Freitag abschließen? Die Zahlen aus dem Vertrieb fehlen noch.\n"
    "Visible terms (use only if relevant): Budget, Quartal\n"
    "Recently copied (reference only):\n"
    "Rechnung 2024-117\n"
    "\n"
    "Text before cursor:\n"
    "\n"
    "\n"
    "Continue exactly where the text ends with the writer's own next words. Never describe, summarize, or comment on the text.");

struct GoldenCase {
    ModelFormat format;
    QString opening;
    QString closing; // up to and including the model turn's opener
    QStringList markers; // the template's markers, in order
};

class PromptBuilderGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PromptBuilderGolden, FullPromptText)
{
    FakeLocaleServices locale;
    FakeLanguageRecognizer recognizer;
    recognizer.setDefault(LanguageHypothesis{QStringLiteral("de"), 0.95});
    const GoldenCase& g = GetParam();

    const BuiltPrompt built = PromptBuilder::build(germanContract(locale), g.format, recognizer);

    // A text within the model turn's budget opens the model turn alone, trimmed of its final
    // space; the user turn holds none of it.
    EXPECT_EQ(built.text, g.opening + kGermanUserTurn + g.closing + QStringLiteral("Danke für das Update. Ich werde"));
    // The markers are the template's, where the template put them.
    QStringList markers;
    for (const TextRange& r : built.markers)
        markers << built.text.mid(r.start, r.length);
    EXPECT_EQ(markers, g.markers);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PromptBuilderGolden,
    ::testing::Values(
        GoldenCase{ModelFormat::gemmaInstruct, QStringLiteral("<start_of_turn>user\n"),
                   QStringLiteral("<end_of_turn>\n<start_of_turn>model\n"),
                   {QStringLiteral("<start_of_turn>"), QStringLiteral("<end_of_turn>"), QStringLiteral("<start_of_turn>")}},
        GoldenCase{ModelFormat::gemma4Turn,
                   QStringLiteral("<|turn>system\nOutput only the continuation text. Do not emit reasoning, thought "
                                  "channels, tool calls, or control tokens.<turn|>\n<|turn>user\n"),
                   QStringLiteral("<turn|>\n<|turn>model\n"),
                   {QStringLiteral("<|turn>"), QStringLiteral("<turn|>"), QStringLiteral("<|turn>"), QStringLiteral("<turn|>"),
                    QStringLiteral("<|turn>")}},
        GoldenCase{ModelFormat::chatml, QStringLiteral("<|im_start|>user\n"),
                   QStringLiteral("<|im_end|>\n<|im_start|>assistant\n"),
                   {QStringLiteral("<|im_start|>"), QStringLiteral("<|im_end|>"), QStringLiteral("<|im_start|>")}}));

TEST(PromptBuilder, EnglishWithoutContextHasNoGuardNoContextBlockAndEmptyModelTurn)
{
    FakeLanguageRecognizer recognizer;
    FakeLocaleServices locale;
    PromptContract c;
    c.language = ResolvedLanguage::make(QStringLiteral("en"), QStringLiteral("GB"), ResolvedLanguage::Source::explicit_, locale);

    const QString prompt = PromptBuilder::build(c, ModelFormat::chatml, recognizer).text;

    EXPECT_FALSE(prompt.contains(QStringLiteral("Always continue in the same language")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Context:")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("(one compact clause when possible).\n\nText before cursor:\n"
                                               "<|im_end|>\n<|im_start|>assistant\n")));
}

TEST(PromptBuilder, LongTextIsSplitBetweenTheUserTurnAndTheModelTurn)
{
    FakeLanguageRecognizer recognizer;
    PromptContract c;
    // 100 words of 9 characters plus a space: 999 characters (no final space).
    for (int i = 0; i < 100; ++i)
        c.textBefore += QStringLiteral("word%1abcd").arg(i, 3, 10, QLatin1Char('0')).left(9) + QLatin1Char(' ');
    c.textBefore.chop(1);
    c.maxPromptChars = 800;

    const QString prompt = PromptBuilder::build(c, ModelFormat::gemmaInstruct, recognizer).text;

    // The hard cut (character 199) is rounded up to character 240 and moved past the next space:
    // 749 characters are kept, from word 25. Of those, the model turn's part starts past the first
    // space after character 600 (its own cut of 180, at 569, rounded up to 120s): the last 14
    // words. The user turn holds the 610 characters before them, each word once.
    const QString kept = c.textBefore.mid(250);
    EXPECT_TRUE(prompt.contains(QStringLiteral("Text before cursor:\n") + kept.left(610) + QStringLiteral("<end_of_turn>")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("<start_of_turn>model\n") + kept.mid(610)));
    EXPECT_TRUE(kept.mid(610).startsWith(QStringLiteral("word086ab ")));
    EXPECT_EQ(prompt.count(QStringLiteral("word099")), 1);
    EXPECT_EQ(prompt.count(QStringLiteral("word025")), 1);
    EXPECT_EQ(prompt.count(QStringLiteral("word024")), 0);
}

TEST(PromptBuilder, TypingAWordOnlyAppendsToThePromptMostOfTheTime)
{
    // A writer types 1,500 characters word by word. The prompt after each word is the previous
    // prompt with the word appended, except when one of the two cuts advances: about once per
    // 240 characters (the text's cut) and once per 120 (the model turn's part). With words of 5.5
    // characters on average that is about one word in 15.
    FakeLanguageRecognizer recognizer;
    const QStringList words = {QStringLiteral("we"), QStringLiteral("shipped"), QStringLiteral("the"),
                               QStringLiteral("fixes"), QStringLiteral("and"), QStringLiteral("numbers")};
    for (const ModelFormat format : {ModelFormat::chatml, ModelFormat::gemmaInstruct}) {
        PromptContract c;
        c.appName = QStringLiteral("Mail");
        QString previous;
        int appended = 0;
        int pairs = 0;
        for (int i = 0; c.textBefore.size() < 1500; ++i) {
            c.textBefore += (c.textBefore.isEmpty() ? QString() : QStringLiteral(" ")) + words[i % words.size()];
            const QString prompt = PromptBuilder::build(c, format, recognizer).text;
            if (!previous.isEmpty()) {
                ++pairs;
                appended += prompt.startsWith(previous) ? 1 : 0;
            }
            previous = prompt;
        }
        EXPECT_GE(appended, pairs * 85 / 100) << appended << " of " << pairs;
    }
}

TEST(PromptBuilder, MidWordAndAfterSpacePromptsDifferOnlyInTheirLastLines)
{
    // Typing with a request mid-word before every space and one after it, as the pipeline asks:
    // mid-word, the text ends before the partial word and has no weak anchor; after the space it
    // holds the word and has one. The two prompts of a word hold the same text and differ only in
    // the weak-anchor instruction, and all that follows the instruction is the turn's end and the
    // model turn's words: everything else is shared, so the model service, which keeps the prompt
    // of each kind, extends the one of the same kind by the new word (PromptEncoderSide).
    FakeLanguageRecognizer recognizer;
    const QString instruction = QStringLiteral("\n\n") + PromptContract::weakAnchorInstruction;
    const QStringList words = QStringLiteral("Thanks for sending the figures over so quickly, we went through the "
                                             "quarterly numbers with the team this morning and agree")
                                  .split(QLatin1Char(' '));
    for (const ModelFormat format : {ModelFormat::chatml, ModelFormat::gemmaInstruct, ModelFormat::gemma4Turn}) {
        PromptContract c;
        c.appName = QStringLiteral("Mail");
        c.windowContext = QStringLiteral("From: Jordan\nThe figures for the third quarter are attached.");
        c.clipboardContext = QStringLiteral("Q3 shipping costs: 48,200");
        QString text;
        for (int i = 0; i < 8 * words.size(); ++i) {
            text += words[i % words.size()] + QLatin1Char(' ');
            c.textBefore = text;
            c.endsAtWeakAnchor = true;
            const QString afterSpace = PromptBuilder::build(c, format, recognizer).text;
            c.endsAtWeakAnchor = false;
            const QString nextMidWord = PromptBuilder::build(c, format, recognizer).text;

            ASSERT_EQ(afterSpace.count(instruction), 1);
            const qsizetype at = afterSpace.indexOf(instruction);
            EXPECT_EQ(QString(afterSpace).remove(at, instruction.size()), nextMidWord) << i;
            const QString tail = afterSpace.mid(at + instruction.size());
            EXPECT_LE(tail.size(), 40 + PromptAssembler::modelTurnTextChars)
                << i << ": " << tail.toStdString();
        }
    }
}

TEST(ModelFormat, DetectFromFileName)
{
    const struct {
        const char* name;
        std::optional<ModelFormat> expected;
    } cases[] = {
        {"gemma-3-4b-it-Q4_K_M.gguf", ModelFormat::gemmaInstruct},
        {"gemma-4-E4B_q4_0-it.gguf", ModelFormat::gemma4Turn},
        {"Qwen3-1.7B-Q8_0.gguf", ModelFormat::chatml},
        {"Qwen3-1.7B-Base-Q8_0.gguf", std::nullopt},
        {"llama-3.2-1b.gguf", std::nullopt},
        {"Llama-3.2-1B-Instruct-Q4.gguf", ModelFormat::chatml},
        {"mistral-7b-chat.gguf", ModelFormat::chatml},
        {"GEMMA-2-2B-IT.GGUF", ModelFormat::gemmaInstruct},
        {"phi-italic.gguf", ModelFormat::chatml}, // "-it" starting a longer word still counts
        {"gemma-4-base.gguf", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectModelFormat(QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST(PromptBuilder, PrefixReuseAgainstLastFullTokens)
{
    PromptBuilder builder;
    const auto tokenizer = [](const BuiltPrompt& p) {
        std::vector<PromptBuilder::Token> ids;
        for (QChar c : p.text)
            ids.push_back(c.unicode());
        return ids;
    };
    const auto prompt = [](const QString& text) { return BuiltPrompt{text, {}}; };

    EXPECT_EQ(builder.tokenizeReusingPrefix(prompt(QStringLiteral("abc")), tokenizer).second, 0u);

    builder.setLastFullTokens(tokenizer(prompt(QStringLiteral("abcdef"))));
    auto [tokens, reusable] = builder.tokenizeReusingPrefix(prompt(QStringLiteral("abc")), tokenizer);
    EXPECT_EQ(tokens.size(), 3u);
    EXPECT_EQ(reusable, 3u); // stored list longer and equal on every new token
    EXPECT_EQ(builder.tokenizeReusingPrefix(prompt(QStringLiteral("abXdef")), tokenizer).second, 2u);
    EXPECT_EQ(builder.lastFullTokens().size(), 6u); // not changed by tokenizing

    builder.keepTokenPrefix(tokens, -5);
    EXPECT_TRUE(builder.lastFullTokens().empty());
    builder.keepTokenPrefix(tokens, 2);
    EXPECT_EQ(builder.lastFullTokens(), (std::vector<PromptBuilder::Token>{'a', 'b'}));
    builder.keepTokenPrefix(tokens, 99);
    EXPECT_EQ(builder.lastFullTokens().size(), 3u);
    builder.reset();
    EXPECT_TRUE(builder.lastFullTokens().empty());
}

} // namespace
