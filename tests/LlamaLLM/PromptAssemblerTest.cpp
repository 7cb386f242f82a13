#include "LlamaLLM/PromptAssembler.h"

#include "Base/text/Graphemes.h"

#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/fakes/FakeLocaleServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace qb::llm;
using qb::platform::FakeLanguageRecognizer;
using qb::platform::FakeLocaleServices;
using qb::platform::LanguageHypothesis;

namespace {

// "aaaa…" with a space at each given 1-based position.
QString lettersWithSpacesAt(int length, std::initializer_list<int> spaces, QChar space = QLatin1Char(' '))
{
    QString s(length, QLatin1Char('a'));
    for (int p : spaces)
        s[p - 1] = space;
    return s;
}

TEST(PromptAssemblerCuts, CutAtTheFirstBoundaryAfterTheHardCut)
{
    // 1,000 characters, budget 800: the hard cut keeps characters 201…1000, the search window is
    // characters 201…250.
    EXPECT_EQ(PromptAssembler::tailAtWordBoundary(lettersWithSpacesAt(1000, {230, 240}), 800).size(), 770);
    EXPECT_EQ(PromptAssembler::tailAtWordBoundary(lettersWithSpacesAt(1000, {201}), 800).size(), 799);
    EXPECT_EQ(PromptAssembler::tailAtWordBoundary(lettersWithSpacesAt(1000, {251}), 800).size(), 800);
    EXPECT_EQ(PromptAssembler::tailAtWordBoundary(lettersWithSpacesAt(1000, {200}), 800).size(), 800);
    // Only the plain space counts.
    EXPECT_EQ(PromptAssembler::tailAtWordBoundary(lettersWithSpacesAt(1000, {230}, QChar(0x00A0)), 800).size(), 800);
    // Within budget: whole text, untouched.
    EXPECT_EQ(PromptAssembler::tailAtWordBoundary(QStringLiteral("short text "), 800), QStringLiteral("short text "));

    // Line boundary: only "\n", not "\r\n" as one unit, not a space.
    QString window = lettersWithSpacesAt(100, {60}, QLatin1Char('\n'));
    EXPECT_EQ(PromptAssembler::tailAtLineBoundary(window, 50), window.mid(60));
    EXPECT_EQ(PromptAssembler::tailAtLineBoundary(lettersWithSpacesAt(100, {60}), 50).size(), 50);

    // Counts are in characters: a flag emoji is one character of four UTF-16 units.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    EXPECT_EQ(PromptAssembler::tailAtWordBoundary(flag + flag + flag, 2), flag + flag);
}

TEST(PromptAssemblerCuts, SteppedCutStaysPutWhileTheTextGrows)
{
    // A text grown word by word well past the budget: every kept text is within the budget and
    // starts at the text's start or just after a space, and the start moves only about once per
    // `step` characters typed. Words of several scripts, counted in characters: a flag is one
    // character of four UTF-16 units, "é" written as e and a combining accent is one of two.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    const QString eAcute = QStringLiteral("e\u0301");
    struct Case {
        const char* name;
        QStringList words;
        std::int64_t n;
        std::int64_t step;
    };
    const std::vector<Case> cases = {
        {"ASCII", {QStringLiteral("quarterly"), QStringLiteral("report"), QStringLiteral("a")}, 800, 240},
        {"Cyrillic", {QStringLiteral("отчёт"), QStringLiteral("показывает"), QStringLiteral("рост")}, 800, 240},
        {"flags and accents", {flag + flag, QStringLiteral("caf") + eAcute, QStringLiteral("d") + eAcute + QStringLiteral("j") + eAcute}, 800, 240},
        {"model-turn split", {QStringLiteral("send"), QStringLiteral("the"), QStringLiteral("numbers")}, 180, 120},
        {"step above the budget", {QStringLiteral("word")}, 100, 500},
    };
    for (const Case& c : cases) {
        const QStringList& words = c.words;
        QString text;
        qsizetype lastStart = -1;
        int moves = 0;
        int wordsSinceMove = 0;
        int shortestRun = 1 << 30;
        for (int i = 0; qb::base::text::graphemeCount(text) < 4 * c.n; ++i) {
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + words[i % words.size()];
            const QString kept = PromptAssembler::steppedTailAtWordBoundary(text, c.n, c.step);
            ASSERT_TRUE(text.endsWith(kept)) << c.name;
            EXPECT_LE(qb::base::text::graphemeCount(kept), c.n) << c.name;
            const qsizetype start = text.size() - kept.size();
            EXPECT_TRUE(start == 0 || text[start - 1] == QLatin1Char(' ')) << c.name << " cut inside a word at " << start;
            if (start != lastStart) {
                if (lastStart > 0)
                    shortestRun = std::min(shortestRun, wordsSinceMove);
                if (lastStart >= 0)
                    ++moves;
                lastStart = start;
                wordsSinceMove = 0;
            }
            ++wordsSinceMove;
        }
        // Typed: 3n characters past the budget; one move per step at most (plus the first).
        const std::int64_t step = std::clamp<std::int64_t>(c.step, 1, c.n - 50);
        EXPECT_LE(moves, 3 * c.n / step + 1) << c.name;
        EXPECT_GE(moves, 3 * c.n / step - 1) << c.name;
        // Between two moves the start holds for a step's worth of words (longest word + space).
        qsizetype longest = 0;
        for (const QString& w : words)
            longest = std::max(longest, qb::base::text::graphemeCount(w) + 1);
        EXPECT_GE(shortestRun, int((step - 50) / longest)) << c.name;
    }
    // Within the budget the text is kept whole; a zero budget keeps nothing.
    EXPECT_EQ(PromptAssembler::steppedTailAtWordBoundary(QStringLiteral("short text "), 800, 240), QStringLiteral("short text "));
    EXPECT_EQ(PromptAssembler::steppedTailAtWordBoundary(QStringLiteral("short text "), 0, 240), QString());
}

TEST(PromptAssemblerCuts, ModelTurnPrefix)
{
    // 150 characters, budget 120: window is characters 31…50; the kept text starts at the space,
    // which the trim removes.
    const QString text = lettersWithSpacesAt(150, {40});
    EXPECT_EQ(PromptAssembler::modelTurnPrefix(text, 120), text.mid(40));
    EXPECT_EQ(PromptAssembler::modelTurnPrefix(lettersWithSpacesAt(150, {51}), 120).size(), 120);
    EXPECT_EQ(PromptAssembler::modelTurnPrefix(QStringLiteral("I will "), 120), QStringLiteral("I will"));
    EXPECT_EQ(PromptAssembler::modelTurnPrefix(QString(), 120), QString());
}

TEST(PromptAssembler, WeakAnchorAndCollapse)
{
    EXPECT_TRUE(PromptAssembler::endsAtWeakAnchor(QString()));
    EXPECT_TRUE(PromptAssembler::endsAtWeakAnchor(QStringLiteral("Hello ")));
    EXPECT_TRUE(PromptAssembler::endsAtWeakAnchor(QStringLiteral("Hello\n")));
    EXPECT_TRUE(PromptAssembler::endsAtWeakAnchor(QStringLiteral("Hello\r\n")));
    EXPECT_FALSE(PromptAssembler::endsAtWeakAnchor(QStringLiteral("Hello")));
    EXPECT_FALSE(PromptAssembler::endsAtWeakAnchor(QStringLiteral("Hello,")));

    EXPECT_EQ(PromptAssembler::collapseWhitespace(QStringLiteral("  One\t two\n\nThree\u00A0 ")),
              QStringLiteral("One two Three"));
}

TEST(PromptAssemblerEcho, RemovesLinesThatRepeatTheTypedText)
{
    const QString typed = QStringLiteral("Thanks for the update,   I will send\nthe numbers"); // 43 collapsed
    const QString collapsed = QStringLiteral("Thanks for the update, I will send the numbers");
    const struct {
        const char* name;
        QString window;
        QString expected;
    } cases[] = {
        {"line equal to the typed text is dropped",
         QStringLiteral("Inbox\n") + collapsed + QStringLiteral("\nSent"), QStringLiteral("Inbox\nSent")},
        {"line that is a long part of the typed text is dropped",
         QStringLiteral("Thanks for the update, I will send\nOther"), QStringLiteral("Other")},
        {"short label before the typed text: the line goes",
         QStringLiteral("Draft: ") + collapsed + QStringLiteral("\nOther"), QStringLiteral("Other")},
        {"long label before the typed text: the label stays",
         QStringLiteral("Message to Anna Berger: ") + collapsed, QStringLiteral("Message to Anna Berger:")},
        {"nothing echoed: returned unchanged, spacing kept",
         QStringLiteral("A  line\n\nanother"), QStringLiteral("A  line\n\nanother")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PromptAssembler::removeEchoedLines(c.window, typed), c.expected) << c.name;

    // A typed text of 31 characters after collapsing is never de-duplicated.
    const QString typed31 = QStringLiteral("Thanks for the update, I will s");
    ASSERT_EQ(typed31.size(), 31);
    EXPECT_EQ(PromptAssembler::removeEchoedLines(typed31 + QStringLiteral("\nx"), typed31),
              typed31 + QStringLiteral("\nx"));
}

class WindowLanguageMismatch : public ::testing::Test {
protected:
    FakeLocaleServices locale;
    FakeLanguageRecognizer recognizer;
    ResolvedLanguage english(ResolvedLanguage::Source source)
    {
        return ResolvedLanguage::make(QStringLiteral("en"), std::nullopt, source, locale);
    }
};

TEST_F(WindowLanguageMismatch, ThresholdsAndSources)
{
    const QString longText(2000, QLatin1Char('x'));
    const QString text120(120, QLatin1Char('x'));
    const QString text119(119, QLatin1Char('x'));
    using S = ResolvedLanguage::Source;
    const struct {
        const char* name;
        QString window;
        std::optional<ResolvedLanguage> language;
        std::optional<LanguageHypothesis> recognized;
        bool mismatch;
    } cases[] = {
        {"German 0.9 against explicit English", longText, english(S::explicit_), LanguageHypothesis{"de", 0.9}, true},
        {"detected source is checked too", longText, english(S::detected), LanguageHypothesis{"de", 0.9}, true},
        {"system source is never checked", longText, english(S::system), LanguageHypothesis{"de", 0.9}, false},
        {"no language", longText, std::nullopt, LanguageHypothesis{"de", 0.9}, false},
        {"probability 0.79", longText, english(S::explicit_), LanguageHypothesis{"de", 0.79}, false},
        {"probability 0.8", longText, english(S::explicit_), LanguageHypothesis{"de", 0.8}, true},
        {"119 characters", text119, english(S::explicit_), LanguageHypothesis{"de", 0.9}, false},
        {"120 characters", text120, english(S::explicit_), LanguageHypothesis{"de", 0.9}, true},
        {"nothing recognised", longText, english(S::explicit_), std::nullopt, false},
        {"same language", longText, english(S::explicit_), LanguageHypothesis{"en", 0.99}, false},
        {"script suffix is the same base", longText,
         ResolvedLanguage::make("zh", std::nullopt, S::explicit_, locale), LanguageHypothesis{"zh-Hant", 0.9}, false},
        {"region suffix is the same base", longText,
         ResolvedLanguage::make("pt", std::nullopt, S::explicit_, locale), LanguageHypothesis{"pt-BR", 0.9}, false},
    };
    for (const auto& c : cases) {
        recognizer.setDefault(c.recognized);
        EXPECT_EQ(PromptAssembler::windowContextLanguageMismatch(c.window, c.language, recognizer), c.mismatch) << c.name;
    }

    // The recogniser sees at most the first 400 characters.
    recognizer.clearCalls();
    PromptAssembler::windowContextLanguageMismatch(longText, english(S::explicit_), recognizer);
    ASSERT_EQ(recognizer.calls().size(), 1);
    EXPECT_EQ(recognizer.calls().first().size(), 400);
}

TEST(PromptAssemblerAssemble, SectionsAndTheirConditions)
{
    FakeLanguageRecognizer recognizer;
    FakeLocaleServices locale;

    PromptContract empty;
    EXPECT_EQ(PromptAssembler::assemble(empty, recognizer), QString());

    PromptContract c;
    c.appName = QStringLiteral("Notes");
    c.windowTitle = QStringLiteral("NOTES"); // equal to the app name in another case: left out
    c.typingContext = QStringLiteral(" -");  // not exactly "-": emitted unchanged
    c.userPrompt = QString();                // empty: left out
    for (int i = 1; i <= 11; ++i)
        c.visibleTerms.append(QStringLiteral("term%1-").arg(i) + QString(40, QLatin1Char('z')));
    c.clipboardContext = QString(1000, QLatin1Char('c'));
    const QString term = QStringLiteral("term%1-") + QString(24, QLatin1Char('z')); // 30 characters
    QStringList terms;
    for (int i = 1; i <= 8; ++i)
        terms.append(term.arg(i));
    EXPECT_EQ(PromptAssembler::assemble(c, recognizer),
              QStringLiteral("App: Notes\nTyping context:  -\nVisible terms (use only if relevant): ")
                  + terms.join(QStringLiteral(", ")) + QStringLiteral("\nRecently copied (reference only):\n")
                  + QString(400, QLatin1Char('c')));

    PromptContract titled;
    titled.windowTitle = QStringLiteral("Notes");
    titled.typingContext = QStringLiteral("-");
    titled.clipboardContext = QStringLiteral("copied");
    titled.maxClipboardContextChars = -3;
    EXPECT_EQ(PromptAssembler::assemble(titled, recognizer),
              QStringLiteral("Window: Notes\nRecently copied (reference only):\n"));
}

TEST(PromptAssemblerAssemble, WindowTextIsDroppedInAnotherLanguageAndCappedAt1400)
{
    FakeLanguageRecognizer recognizer;
    FakeLocaleServices locale;
    PromptContract c;
    c.language = ResolvedLanguage::make(QStringLiteral("en"), std::nullopt, ResolvedLanguage::Source::explicit_, locale);
    QString window;
    for (int i = 0; i < 200; ++i)
        window += QStringLiteral("line %1 of the window\n").arg(i, 3, 10, QLatin1Char('0'));
    c.windowContext = window;

    recognizer.setDefault(LanguageHypothesis{QStringLiteral("de"), 0.9});
    EXPECT_EQ(PromptAssembler::assemble(c, recognizer), QString());

    recognizer.setDefault(LanguageHypothesis{QStringLiteral("en"), 0.9});
    const QString assembled = PromptAssembler::assemble(c, recognizer);
    ASSERT_TRUE(assembled.startsWith(QStringLiteral("Visible text:\nline ")));
    const QString body = assembled.mid(QStringLiteral("Visible text:\n").size());
    EXPECT_LE(body.size(), 1400);
    EXPECT_GT(body.size(), 1350);
    EXPECT_TRUE(window.endsWith(body));
}

} // namespace
