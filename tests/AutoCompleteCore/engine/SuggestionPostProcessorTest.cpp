#include "AutoCompleteCore/engine/SuggestionPostProcessor.h"

#include "AutoCompleteCore/engine/SpellCheckCache.h"
#include "AutoCompleteCore/models/AutoCompleteContext.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"
#include "Base/text/Graphemes.h"
#include "GuardsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qb::core::ConfidenceSignals;
using qb::core::OutputContext;
using qb::core::PostProcessingState;
using qb::core::SuggestionDecisionPolicy;
using qb::core::SuggestionFrequency;
using qb::core::SuggestionOutcome;
using qb::core::SuggestionPostProcessor;
using qb::core::SuggestionOutputGuards::WriterIdentity;
using qb::llm::ResolvedLanguage;
using P = SuggestionPostProcessor;

const ConfidenceSignals confident{0.9f, 0.9f, 0.9f};

class PostProcessing : public ::testing::Test {
protected:
    qb::platform::FakeSpellChecker checker = guards_test::makeEnglishChecker();
    qb::core::SpellCheckCache cache{checker};
    SuggestionPostProcessor processor{cache, WriterIdentity(QStringLiteral("John Smith"))};
    PostProcessingState state;

    SuggestionOutcome run(const QString& textBefore, const std::optional<QString>& text, bool isMidWord = false,
                          std::optional<ConfidenceSignals> confidence = confident,
                          std::optional<QString> stopReason = QStringLiteral("eog"), bool enforce = true)
    {
        OutputContext context;
        context.textBefore = textBefore;
        context.linePrefix = textBefore.section(QLatin1Char('\n'), -1);
        return processor.finalizeSuggestion(text, text, context, isMidWord, confidence, stopReason, enforce, state);
    }
};

SuggestionOutcome abstained(const char* reason)
{
    return SuggestionOutcome::abstained(QString::fromUtf8(reason));
}

SuggestionOutcome shown(const char* text)
{
    return SuggestionOutcome::shown(QString::fromUtf8(text));
}

} // namespace

namespace qb::core {
void PrintTo(const SuggestionOutcome& o, std::ostream* os)
{
    if (o.text)
        *os << "shown «" << o.text->toStdString() << "»";
    if (o.abstainReason)
        *os << "abstained " << o.abstainReason->toStdString();
}
} // namespace qb::core

namespace {

TEST_F(PostProcessing, EachStepAbstainsWithItsReason)
{
    struct Case {
        const char* textBefore;
        const char* output;
        SuggestionOutcome outcome;
    } cases[] = {
        {"Hi ", "  \n ", abstained("eog")},
        {"Hi ", "[[NO_SUGGESTION]] sorry", abstained("model-no-suggestion")},
        {"Hi ", "   [[NO_SUGGESTION]]", abstained("model-no-suggestion")},
        {"Hi ", "[ no suggestion]", abstained("model-no-suggestion-mangled")},
        {"Sure, I'm ", "going to help", abstained("contraction-seam-degenerate")},
        {"Sure, I'm ", " going to help", shown("going to help")},
        {"I don ", "'t know", abstained("contraction-seam-degenerate")},
        {"Thanks for walk ", "ing me home", abstained("contraction-seam-degenerate")},
        {"Could you send it?", "Sure, will do.", abstained("filtered-display-head")},
        {"Notes:\n", "The user is writing notes.", abstained("filtered-display-head")},
        {"Visit ", "www.example.com today", abstained("filtered-display")},
        {"Looking forward to it. ", "John Smith. Bye now", abstained("writer-self-address-capped")},
        {"Great. ", "See you soon, John. Bye now", shown("See you soon.")},
        {"Tomorrow ", "we will meet at the stati", shown("we will meet at the stati")},
        {"I am", " going", shown(" going")},
        {"Great", "Thanks. See you", shown(" Thanks.")},
        {"Great. ", "we\n\nwill  meet it 's", shown("we will meet it's")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(QString::fromUtf8(c.textBefore), QString::fromUtf8(c.output)), c.outcome)
            << "«" << c.textBefore << "» + «" << c.output << "»";
    EXPECT_EQ(run(QStringLiteral("Hi"), QStringLiteral(" \n"), false, confident, std::nullopt),
              abstained("empty-model-output"));
    EXPECT_EQ(run(QStringLiteral("Hi"), std::nullopt, false, confident, std::nullopt), abstained("empty-model-output"));
}

TEST_F(PostProcessing, RepairedTextIsJudgedWhenPresent)
{
    OutputContext context;
    context.textBefore = QStringLiteral("I said ");
    EXPECT_EQ(processor.finalizeSuggestion(QStringLiteral("[[NO_SUGGESTION]]"), QStringLiteral("hello"), context, false,
                                           confident, std::nullopt, true, state),
              shown("hello"));
    EXPECT_EQ(processor.finalizeSuggestion(QStringLiteral("hello"), std::nullopt, context, false, confident,
                                           std::nullopt, true, state),
              shown("hello"));
}

TEST_F(PostProcessing, SentenceCapAndWriterCheckFollowTheSetting)
{
    state.continueAfterSentenceEnd = true;
    EXPECT_EQ(run(QStringLiteral("Great"), QStringLiteral("Thanks. See you")), shown(" Thanks. See you"));
    EXPECT_EQ(run(QStringLiteral("Looking forward to it. "), QStringLiteral("John Smith. Bye now")),
              shown("John Smith. Bye now"));
}

TEST_F(PostProcessing, FragmentAndConfidenceChecksDoNotRunMidWord)
{
    const auto stop = QStringLiteral("max-tokens");
    EXPECT_EQ(run(QStringLiteral("Tomorrow "), QStringLiteral("we will meet at the stati"), false, confident, stop),
              abstained("trailing-word-fragment"));
    EXPECT_EQ(run(QStringLiteral("Tomorrow w"), QStringLiteral("e will meet at the stati"), true, std::nullopt, stop),
              shown("e will meet at the stati"));
    EXPECT_EQ(run(QStringLiteral("I am"), QStringLiteral(" going"), true, ConfidenceSignals{}), shown(" going"));
}

TEST_F(PostProcessing, ConfidenceGate)
{
    const ConfidenceSignals middling{0.50f, 0.40f, 0.20f};
    const QString before = QStringLiteral("I said ");
    const QString text = QStringLiteral("hello");
    EXPECT_EQ(run(before, text, false, middling), shown("hello"));
    state.decisionPolicy = SuggestionDecisionPolicy(SuggestionFrequency::fewer);
    EXPECT_EQ(run(before, text, false, middling), abstained("low-confidence-threshold"));
    state.decisionPolicy = SuggestionDecisionPolicy(SuggestionFrequency::more);
    EXPECT_EQ(run(before, text, false, ConfidenceSignals{0.34f, 0.24f, 0.08f}), shown("hello"));

    for (const ConfidenceSignals& missing : {ConfidenceSignals{std::nullopt, 0.9f, 0.9f},
                                             ConfidenceSignals{0.9f, std::nullopt, 0.9f},
                                             ConfidenceSignals{0.9f, 0.9f, std::nullopt},
                                             ConfidenceSignals{0.9f, 0.9f, std::nanf("")}})
        EXPECT_EQ(run(before, text, false, missing), abstained("low-confidence-threshold"));
    EXPECT_EQ(run(before, text, false, std::nullopt), abstained("low-confidence-threshold"));
    EXPECT_EQ(run(before, text, false, std::nullopt, std::nullopt, false), shown("hello"));
}

TEST_F(PostProcessing, QuietReasons)
{
    EXPECT_EQ(P::quietAbstainReasons(),
              (QSet<QString>{"low-confidence-threshold", "trailing-word-fragment", "filtered-display",
                             "writer-self-address-capped"}));
}

TEST_F(PostProcessing, Languages)
{
    const auto language = [](const char* code, const char* region, ResolvedLanguage::Source source) {
        ResolvedLanguage l;
        l.code = QString::fromUtf8(code);
        if (region)
            l.regionCode = QString::fromUtf8(region);
        l.source = source;
        return std::optional<ResolvedLanguage>(l);
    };
    using S = ResolvedLanguage::Source;
    EXPECT_EQ(P::spellCheckLanguage(std::nullopt), QStringLiteral("en"));
    EXPECT_EQ(P::spellCheckLanguage(language("en", "GB", S::system)), QStringLiteral("en"));
    EXPECT_EQ(P::spellCheckLanguage(language("en", "GB", S::explicit_)), QStringLiteral("en_GB"));
    EXPECT_EQ(P::repairLanguageCode(language("fr", "CA", S::system)), QStringLiteral("fr"));
    EXPECT_EQ(P::repairLocale(language("fr", "CA", S::system)), std::nullopt);
    EXPECT_EQ(P::repairLocale(language("fr", "CA", S::detected)), QStringLiteral("fr_CA"));

    // French: elisions are closed up and the blank before "!" stays.
    state.resolvedLanguage = language("fr", nullptr, S::detected);
    EXPECT_EQ(run(QStringLiteral("Je vois "), QStringLiteral("l ’ homme")), shown("l’homme"));
    EXPECT_EQ(run(QStringLiteral("Bonjour"), QStringLiteral(" !")), shown(" !"));
}

TEST_F(PostProcessing, SeamChecksFallBackToEnglish)
{
    EXPECT_TRUE(processor.formsWordAcrossSpace(QStringLiteral("I was walk "), QStringLiteral("ing home"),
                                               QStringLiteral("xx")));
    EXPECT_FALSE(processor.formsWordAcrossSpace(QStringLiteral("I was walk "), QStringLiteral("home"), QStringLiteral("en")));
    EXPECT_FALSE(processor.formsWordAcrossSpace(QStringLiteral("I was walk "), QStringLiteral("i"), QStringLiteral("en")));
    EXPECT_FALSE(processor.formsWordAcrossSpace(QStringLiteral("I was walk"), QStringLiteral("ing"), QStringLiteral("en")));
    bool checkedInEnglish = false;
    for (const auto& call : checker.checkCalls())
        checkedInEnglish = checkedInEnglish || (call.text == QStringLiteral("walking") && call.language == QStringLiteral("en"));
    EXPECT_TRUE(checkedInEnglish);

    EXPECT_TRUE(processor.formsContractionAcrossSpace(QStringLiteral("I don "), QStringLiteral("’t know"), QStringLiteral("en")));
    EXPECT_FALSE(processor.formsContractionAcrossSpace(QStringLiteral("I don "), QStringLiteral("'"), QStringLiteral("en")));
    EXPECT_FALSE(processor.formsContractionAcrossSpace(QStringLiteral("I do "), QStringLiteral("'zt"), QStringLiteral("en")));

    EXPECT_TRUE(P::hasApostropheSeam(QStringLiteral("it "), QStringLiteral("'s")));
    EXPECT_TRUE(P::hasApostropheSeam(QStringLiteral("I'm \t"), QStringLiteral("going")));
    EXPECT_FALSE(P::hasApostropheSeam(QStringLiteral("it "), QStringLiteral("goes")));
    EXPECT_FALSE(P::hasApostropheSeam(QStringLiteral("I'm\n"), QStringLiteral("going")));
    EXPECT_FALSE(P::hasApostropheSeam(QStringLiteral("  "), QStringLiteral("'s")));
    EXPECT_FALSE(P::hasApostropheSeam(QStringLiteral("I'm. "), QStringLiteral("going")));
}

// Realistic raw model outputs through the whole post-processing, with a context built from a
// field the way the engine builds it.
TEST_F(PostProcessing, RealisticOutputs)
{
    const auto contextFor = [](const QString& fieldText) {
        qb::core::TextFieldInfo field;
        field.textContent = fieldText;
        field.cursorPosition = qb::base::text::graphemeCount(fieldText);
        return *qb::core::AutoCompleteContext::make(field, 10);
    };
    const QString email = QStringLiteral("Hi Sarah,\n\nThanks for sending the report. I will review it and");
    struct Case {
        const char* raw;
        const char* stopReason;
        SuggestionOutcome outcome;
    } cases[] = {
        {" get back to you by Friday. Let me know if", "max-tokens", shown(" get back to you by Friday.")},
        {"I will review it and get back to you", "eog", shown(" get back to you")},
        {"[[NO_SUGGESTION]]", "eog", abstained("model-no-suggestion")},
        {"https://example.com/report", "eog", abstained("filtered-display")},
        {" send my\n\ncomments   tomorrow", "eog", shown(" send my comments tomorrow")},
        {" get back to Sar", "max-tokens", shown(" get back to Sar")},
        {" get back to you, John Smith. Best", "eog", shown(" get back to you.")},
    };
    for (const Case& c : cases) {
        const auto context = contextFor(email);
        EXPECT_EQ(processor.finalizeSuggestion(QString::fromUtf8(c.raw), QString::fromUtf8(c.raw), context, false,
                                               confident, QString::fromUtf8(c.stopReason), true, state),
                  c.outcome)
            << c.raw;
    }
    const auto question = contextFor(QStringLiteral("Can you send the slides before the meeting?\n"));
    EXPECT_EQ(processor.finalizeSuggestion(QStringLiteral("Sure, I can do that."), std::nullopt, question, false,
                                           confident, QStringLiteral("eog"), true, state),
              abstained("filtered-display-head"));
    const auto midWord = contextFor(QStringLiteral("Please confi"));
    EXPECT_EQ(processor.finalizeSuggestion(QStringLiteral(" rm the booking"), std::nullopt, midWord, true, std::nullopt,
                                           std::nullopt, false, state),
              shown("rm the booking"));
}

} // namespace
