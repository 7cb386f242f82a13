#include "AutoCompleteCore/accessibility/SecretShapeGate.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

struct Case {
    const char* text;
    bool secret;
};

void expectCases(std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(SecretShapeGate::looksLikeSecret(QString::fromUtf8(c.text)), c.secret) << c.text;
}

TEST(SecretShapeGateTest, KeyBlocksKeysAndHeaders)
{
    expectCases({
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n-----END OPENSSH PRIVATE KEY-----", true},
        {"-----begin certificate-----", false}, // lower-case armour: no other rule fires either
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGx user@host", true},
        {"ssh-rsa AAAAB3NzaC1yc2E", true},
        {"Authorization: Bearer abc", true},
        {"AUTHORIZATION: BEARER abc", true},
        {"export API_KEY=whatever", true},
        {"password=hunter", true},
    });
}

TEST(SecretShapeGateTest, CredentialSentences)
{
    expectCases({
        {"my password is tulip", true},
        {"the password is stored", false},
        {"Your password is expired.", false},
        {"Das Passwort ist Sonnenblume", true},
        {"mot de passe: soleil", true},
        {"La contraseña es girasol", true},
        {"a senha é girassol", true},
        {"het wachtwoord is zonnebloem", true},
        {"parola d\u2019ordine: girasole", true},
        {"set the password to tulip", true},
        {"setze das passwort auf Blume", true},
        {"mets le mot de passe \u00e0 soleil", true},
        {"pon la contrase\u00f1a en girasol", true},
        {"imposta la password su girasole", true},
        {"set the password to expired", false},
        {"use tulip as my password", true},
        {"use tulip as my password manager", false},
        {"use that as your password field", false},
        {"pass=tulip", true},
        {"pass: tulip", false},
        {"pass - tulip", true},
        {"pass is tulip", false},
        {"my pin is 4812", true},
        {"the pin is tulip", false},
        {"the pin is tulip garden", true},
        {"pin: tulip", true},
        {"the pin code is ab12", true},
        {"the mnemonic is banana", false},
    });
}

TEST(SecretShapeGateTest, TokensAndNumbers)
{
    expectCases({
        {"key sk-abcdefghijkl", true},
        {"SK-abcdefghijkl", false},                         // vendor prefixes keep their case
        {"token ghp_abcdefghijklmnop", true},
        {"AKIAIOSFODNN", true},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", true},
        {"eyJhbGciOi.eyJzdWIi", false},                     // two parts: letters only, under 20
        {"https://user:pw@example.com/x", true},
        {"see https://example.com/page", false},
        {"www.example.com", false},
        {"4111 1111 1111 1111", true},                      // Luhn passes
        {"4111 1111 1111 1112", false},                     // Luhn fails
        {"4111-1111-1111-1112", true},                      // one token: dashed code
        {"your code is 482913 now", true},
        {"it was built in 2024", false},
        {"4812", true},
        {"SSN 078-05-1120", true},
        {"ABCD-EFGH-IJKL", true},
        {"abc-defg-hi", false},
        {"hunter42", true},
        {"sunflower", false},
        {"my_long_identifier_name", true},
        {"docs/reference/index.html", false},
    });
}

// A card number is a secret wherever it stands in the text, not only when it is the whole text.
TEST(SecretShapeGateTest, CardNumbersInsideText)
{
    expectCases({
        {"my card is 4111 1111 1111 1111", true},
        {"card: 4111 1111 1111 1111, exp 12/27, cvv 123", true},
        {"pay with 4111-1111-1111-1111 please", true},
        {"number 4111111111111111 on file", true},
        {"amex 3782 822463 10005 works", true},              // 15 digits in uneven groups
        {"my card is 4111 1111 1111 1112", false},           // Luhn fails
        {"order 4111 1111 1111 1111 2222 shipped", false},   // 20 digits: not a card's length
        {"call 555 0100 or 555 0101 tomorrow", false},
        {"From 1999 to 2024 and 2025 we grew", false},
    });
}

TEST(SecretShapeGateTest, OrdinaryTextPasses)
{
    expectCases({
        {"", false},
        {"  \n\t ", false},
        {"Thanks for the update, see you tomorrow at the meeting.", false},
        {"The launch moved to 2024-03-15 and the review to 15/03/2024.", false},
        {"Let's meet at 10:30 or 4.15pm, not 23:59.", false},
        {"It costs $1,299.99 or \u20ac49, about 12.5% more.", false},
        {"Upgrade to v2.3.1-beta2 or 10.4 today.", false},
        {"Call getUserName and then render.", false},
        {"The password manager keeps everything safe.", false},
    });
}

// Digit runs too long for an hour around ":" or "." must be judged without overflowing the
// clock-time reading (the sanitizer build halts on it); clock times and prices keep their answers.
TEST(SecretShapeGateTest, LongDigitRunsBesideClockSeparators)
{
    expectCases({
        {"3000000000.5", false},                  // a version-number shape
        {"9999999999:0", true},                   // digits mixed with a colon
        {"total 2147483648.00 today", false},
        {"99999999999999999999999:00 pm", true},
        {"at 07:45 or 9.30am", false},
        {"12:00:59pm sharp", false},
        {"pay 19.99 or 2147.48 now", false},
    });
    for (const char* token : {"3000000000.5", "9999999999:0", "2147483648.00", "4294967296:00:00"})
        EXPECT_FALSE(SecretShapeGate::isClockTime(QString::fromLatin1(token))) << token;
    EXPECT_TRUE(SecretShapeGate::isClockTime(QStringLiteral("07:45")));
    EXPECT_TRUE(SecretShapeGate::isClockTime(QStringLiteral("12.30PM")));
}

TEST(SecretShapeGateTest, Steps)
{
    EXPECT_TRUE(SecretShapeGate::passesLuhn(QStringLiteral("79927398713")));
    EXPECT_FALSE(SecretShapeGate::passesLuhn(QStringLiteral("79927398710")));
    EXPECT_FALSE(SecretShapeGate::passesLuhn(QStringLiteral("7992a")));
    EXPECT_TRUE(SecretShapeGate::isClockTime(QStringLiteral("9:05pm")));
    EXPECT_TRUE(SecretShapeGate::isClockTime(QStringLiteral("23:59:01")));
    EXPECT_FALSE(SecretShapeGate::isClockTime(QStringLiteral("13:00pm")));
    EXPECT_FALSE(SecretShapeGate::isClockTime(QStringLiteral("24:00")));
    EXPECT_FALSE(SecretShapeGate::isClockTime(QStringLiteral("10:5")));
    EXPECT_EQ(SecretShapeGate::tokenCore(QStringLiteral("(\"abc123\"),")), QStringLiteral("abc123"));
    EXPECT_EQ(SecretShapeGate::tokenCore(QStringLiteral("2024-01-05.")), QString());
    EXPECT_EQ(SecretShapeGate::stripTrailingPunctuation(QStringLiteral("tulip!\u201D.")), QStringLiteral("tulip"));
    EXPECT_EQ(SecretShapeGate::splitWords(QStringLiteral(" a\u00A0b\n\nc ")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QString alternation = SecretShapeGate::credentialAlternation();
    alternation.replace(QStringLiteral("\\x{0020}"), QStringLiteral(" ")).remove(QLatin1Char('\\'));
    EXPECT_TRUE(alternation.startsWith(QString::fromUtf8("phrase de récupération|frase de recuperação|recovery phrase|")));
    EXPECT_TRUE(alternation.endsWith(QStringLiteral("|mnemonic|creds|senha|clave|pass|pwd|pin|pw")));
    // The miner's function words are value stop words too.
    EXPECT_TRUE(SecretShapeGate::isValueStopWord(QStringLiteral("und")) ||
                SecretShapeGate::isValueStopWord(QStringLiteral("les")));
}

} // namespace
} // namespace qb::core
