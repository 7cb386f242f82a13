#include "AutoCompleteCore/learning/LearningEligibility.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

TEST(LearningEligibilityTest, FirstReasonWins)
{
    LearningFieldFacts secure;
    secure.isSecure = true;
    EXPECT_EQ(LearningEligibility::evaluate(secure, {false, true, false, false}), QStringLiteral("learning-off-for-app"));
    EXPECT_EQ(LearningEligibility::evaluate(secure, {}), QStringLiteral("secure-field"));

    LearningFieldFacts combo;
    combo.role = QStringLiteral("AXComboBox");
    EXPECT_EQ(LearningEligibility::evaluate(combo, {}), QStringLiteral("combo-box"));
    combo.role = QStringLiteral("axcombobox");
    EXPECT_TRUE(LearningEligibility::isEligible(combo, {}));

    LearningFieldFacts searchAndForm;
    searchAndForm.isLikelySearchField = true;
    searchAndForm.isLikelyFormField = true;
    EXPECT_EQ(LearningEligibility::evaluate(searchAndForm, {}), QStringLiteral("form-field"));

    LearningFieldFacts terminal;
    terminal.isTerminal = true;
    EXPECT_EQ(LearningEligibility::evaluate(terminal, {}), QStringLiteral("terminal"));
    EXPECT_TRUE(LearningEligibility::isEligible(terminal, {false, false, true, false}));

    LearningFieldFacts editor;
    editor.isLikelyCodeEditorSurface = true;
    EXPECT_EQ(LearningEligibility::evaluate(editor, {}), QStringLiteral("code-editor"));
    EXPECT_EQ(LearningEligibility::evaluate({}, {true, false, false, false}), QStringLiteral("suggestions-off-for-app"));
    EXPECT_TRUE(LearningEligibility::isEligible({}, {}));
}

TEST(LearningEligibilityTest, AddedText)
{
    EXPECT_EQ(LearningEligibility::addedText(QString(), QStringLiteral("Hello there")), QStringLiteral("Hello there"));
    // The focus text ended inside "wonderful": the rest of that word is not new.
    EXPECT_EQ(LearningEligibility::addedText(QStringLiteral("It was won"), QStringLiteral("It was wonderful, really")),
              QStringLiteral(", really"));
    // A third of the focus text replaced.
    EXPECT_EQ(LearningEligibility::addedText(QStringLiteral("abcdefghijkl"), QStringLiteral("abcdXXXXijkl")), std::nullopt);
    // Less than a quarter removed: the text between the common beginning and end.
    EXPECT_EQ(LearningEligibility::addedText(QStringLiteral("Hello world, bye"), QStringLiteral("Hello big world, bye")),
              QStringLiteral("big"));
}

TEST(LearningEligibilityTest, KeepLearnableSentences)
{
    const QString clean = QStringLiteral("Thanks  for coming.\n\nSee you soon!");
    EXPECT_EQ(LearningEligibility::keepLearnableSentences(clean, std::nullopt), clean);
    EXPECT_EQ(LearningEligibility::keepLearnableSentences(
                  QStringLiteral("See you at the office. My password is tulip. Bring the notes.\nHave a good day."),
                  std::nullopt),
              QStringLiteral("See you at the office.\nBring the notes.\nHave a good day."));
    EXPECT_EQ(LearningEligibility::keepLearnableSentences(QStringLiteral("Good morning all.\nMy pin is 4812."), std::nullopt),
              QStringLiteral("Good morning all.\n"));
}

TEST(LearningEligibilityTest, ALabelAndItsValueOnTwoLinesAreBothDropped)
{
    struct Case {
        QString text;
        QString kept;
    };
    const Case cases[] = {
        {QStringLiteral("Here is the office wifi password:\ncorrect horse battery staple\nSee you at the standup tomorrow."),
         QStringLiteral("\n\nSee you at the standup tomorrow.")},
        // Two ordinary neighbours stay.
        {QStringLiteral("Here is the plan for the trip:\nwe leave early on Monday morning"),
         QStringLiteral("Here is the plan for the trip:\nwe leave early on Monday morning")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LearningEligibility::keepLearnableSentences(c.text, std::nullopt), c.kept) << c.text.toStdString();
    EXPECT_EQ(LearningEligibility::learnableText(
                  QStringLiteral("Here is the office wifi password:\ncorrect horse battery staple"), std::nullopt),
              std::nullopt);
}

TEST(LearningEligibilityTest, LearnableTextAndNaturalText)
{
    EXPECT_EQ(LearningEligibility::learnableText(QStringLiteral("Hi you there"), std::nullopt), QStringLiteral("Hi you there"));
    EXPECT_EQ(LearningEligibility::learnableText(QStringLiteral("  Hi you there "), std::nullopt),
              QStringLiteral("  Hi you there "));
    EXPECT_EQ(LearningEligibility::learnableText(QStringLiteral("  Hi you the "), std::nullopt), std::nullopt);

    struct Case {
        QString text;
        bool natural;
    };
    const Case cases[] = {
        {QStringLiteral("abc123"), false},
        {QStringLiteral("Hello there!"), true},
        {QStringLiteral("abcd===="), true},
        {QStringLiteral("abcd====="), false},
        {QStringLiteral("ab##cd"), true},
        {QStringLiteral("abcde\u0001"), true},
        {QStringLiteral("abcde\u0001\u0002"), false},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LearningEligibility::looksLikeNaturalText(c.text), c.natural) << c.text.toStdString();
}

} // namespace
} // namespace qb::core
