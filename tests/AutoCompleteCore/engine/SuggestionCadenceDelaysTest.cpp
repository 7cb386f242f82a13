#include "AutoCompleteCore/engine/SuggestionCadenceDelays.h"

#include <gtest/gtest.h>

using namespace qb::core;

TEST(SuggestionCadenceTest, DelaysPerCaseAndStoredNames)
{
    EXPECT_EQ(delays(SuggestionCadence::instant), (CadenceDelays{0.04, 0.03}));
    EXPECT_EQ(delays(SuggestionCadence::balanced), (CadenceDelays{0.12, 0.08}));
    EXPECT_EQ(delays(SuggestionCadence::relaxed), (CadenceDelays{0.5, 0.4}));
    for (SuggestionCadence c : allCases<SuggestionCadence>()) {
        EXPECT_LT(delays(c).midWord, delays(c).defaultDelay);
        EXPECT_EQ(fromString<SuggestionCadence>(toString(c)), c);
    }
    for (const char* bad : {"Relaxed", " relaxed", "", "RELAXED"})
        EXPECT_EQ(fromString<SuggestionCadence>(QString::fromUtf8(bad)), std::nullopt) << bad;
}

TEST(SuggestionCadenceTest, MidWordDependsOnTheCharacterBeforeTheCaret)
{
    struct Case {
        std::optional<QString> text;
        std::optional<qint64> caret;
        bool midWord;
    };
    const Case cases[] = {
        {QStringLiteral("Hel"), 3, true},
        {QStringLiteral("it’"), 3, true},            // typographic apostrophe
        {QStringLiteral("it'"), 3, true},
        {QStringLiteral("no 42"), 5, true},          // a number
        {QStringLiteral("Hello "), 6, false},        // after a space
        {QStringLiteral("Hi."), 3, false},
        {QStringLiteral("Hi"), 1, true},             // caret mid-text: the "H" before it
        {QString(), 0, false},                       // empty field
        {QStringLiteral("abc"), 0, false},
        {QStringLiteral("abc"), 4, false},           // beyond the text
        {std::nullopt, 2, false},
        {QStringLiteral("abc"), std::nullopt, false},
        {QStringLiteral("😀"), 1, false},             // one character, not a letter
        {QStringLiteral("cafe\u0301"), 4, true},     // counted in characters: the decomposed é
    };
    for (const Case& c : cases)
        EXPECT_EQ(caretIsMidWord(c.text, c.caret), c.midWord) << c.text.value_or("<none>").toStdString();
}

TEST(SuggestionCadenceTest, SlowSurfaceRaisesTheDelayToAFloor)
{
    const CadenceDelays relaxed = delays(SuggestionCadence::relaxed);
    const CadenceDelays instant = delays(SuggestionCadence::instant);
    EXPECT_DOUBLE_EQ(completionDebounceDelay(relaxed, false, true), 0.5);
    EXPECT_DOUBLE_EQ(completionDebounceDelay(relaxed, true, true), 0.4);
    EXPECT_DOUBLE_EQ(completionDebounceDelay(instant, true, true), 0.35);
    EXPECT_DOUBLE_EQ(completionDebounceDelay(instant, true, false), 0.03);
    EXPECT_DOUBLE_EQ(completionDebounceDelay(instant, false, false), 0.04);
}
