#include "AutoCompleteCore/engine/SignOffGate.h"

#include "AutoCompleteCore/engine/SpellCheckCache.h"
#include "GuardsTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace G = qb::core::SuggestionOutputGuards;
using G::WriterIdentity;

struct SignOffCase {
    const char* text;
    bool signature;
};

class SignOffGate : public ::testing::Test {
protected:
    qb::platform::FakeSpellChecker checker = guards_test::makeEnglishChecker();
    qb::core::SpellCheckCache cache{checker};

    void expectCases(const std::vector<SignOffCase>& cases, const WriterIdentity& identity)
    {
        for (const SignOffCase& c : cases)
            EXPECT_EQ(G::endsWithSignOffSignature(QString::fromUtf8(c.text), identity, cache), c.signature)
                << "«" << QString::fromUtf8(c.text).replace(QLatin1Char('\n'), QStringLiteral("⏎")).toStdString() << "»";
    }
};

TEST_F(SignOffGate, WriterJohnSmith)
{
    expectCases(
        {
            {"Thanks for your help.\n\nBest regards,\nJohn Smith", true},
            {"Thanks for your help.\n\nBest regards,\nJohn", false},
            {"Thanks for your help.\n\nBest regards,\nJohn ", true},
            {"Thanks for your help.\n\nBest,\nMaria ", true},
            {"Thanks for your help.\n\nBest,\nTable ", false},
            {"Thanks for your help.\n\nBest,\nThanks ", false},
            {"Best\nMaria ", false},
            {"See you then. Cheers, John ", true},
            {"See you then. Cheers, Anna ", false},
            {"I want the best results ", false},
            {"Kind regards,\nThe Marketing Team ", true},
            {"Kind regards,\nthe team ", false},
            {"Best regards,\nJohn\nP.S. ", false},
            {"Cheers,\nJohn Smith.", true},
            {"Many thanks,\nMaria Lopez!", true},
            {"Sincerely yours,\nO'Brien ", true},
            {"Thanks, john ", true},
            {"Regards,\nMaria\nLopez ", false},
            {"Regards,\nMaria 2 ", false},
            {"Best regards,\nJohn Smith and", false},
            {"", false},
            {"John", false},
        },
        WriterIdentity(QStringLiteral("John Smith")));
}

TEST_F(SignOffGate, WithoutAnIdentity)
{
    expectCases(
        {
            {"Thanks for your help.\n\nBest regards,\nJohn Smith", false},
            {"Thanks for your help.\n\nBest regards,\nJohn Smith ", true},
            {"Thanks for your help.\n\nBest regards,\nMaria Lopez ", true},
            {"Thanks for your help.\n\nBest regards\nMaria Lopez ", false},
            {"Thanks for your help.\n\nBest\nMaria ", false},
            {"Thanks for your help.\n\nBest,\nMaria ", true},
            {"Thanks for your help. Best, Maria ", false},
            {"Kind regards,\nThe Team ", true},
            {"Kind regards,\nThe ", false},
        },
        WriterIdentity());
}

TEST_F(SignOffGate, AsksTheDictionaryOnlyForOneWordCandidates)
{
    checker.resetCalls();
    G::endsWithSignOffSignature(QStringLiteral("Best regards,\nMaria Lopez "), WriterIdentity(), cache);
    EXPECT_TRUE(checker.checkCalls().empty() || checker.checkCalls().front().text == qb::core::SpellCheckCache::probeWord);
    checker.resetCalls();
    EXPECT_FALSE(G::endsWithSignOffSignature(QStringLiteral("Best,\nTable "), WriterIdentity(), cache));
    bool askedTable = false;
    for (const auto& call : checker.checkCalls())
        askedTable = askedTable || (call.text == QStringLiteral("table") && call.language == QStringLiteral("en"));
    EXPECT_TRUE(askedTable);
}

TEST_F(SignOffGate, LooksOnlyAtTheLast200Characters)
{
    const WriterIdentity john(QStringLiteral("John Smith"));
    const QString filler = QString(300, QLatin1Char('a'));
    // The tail starts inside the long word, which is dropped; the sign-off then starts the tail
    // and needs its own line.
    EXPECT_TRUE(G::endsWithSignOffSignature(filler + QStringLiteral("\nBest regards,\nJohn Smith"), john, cache));
    const QString padded = filler + QString(QStringLiteral(" x")).repeated(90) + QStringLiteral(". Cheers, John ");
    EXPECT_TRUE(G::endsWithSignOffSignature(padded, john, cache));
}

} // namespace
