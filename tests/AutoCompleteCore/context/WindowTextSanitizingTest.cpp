#include "AutoCompleteCore/context/WindowContextService.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using S = WindowContextService;

QString u(const char16_t* s)
{
    return QString::fromUtf16(s);
}

TEST(WindowTextSanitizing, InvisibleCharacters)
{
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {u(u"ab\u200Bcd"), QStringLiteral("abcd")},
        {u(u"a\u00A0b\u202Fc"), QStringLiteral("a b c")},
        {u(u"co\u00ADop\u2066x\u2069\uFEFF"), QStringLiteral("coopx")},
        {u(u"keep\u2065this"), u(u"keep\u2065this")},
        {QStringLiteral("plain"), QStringLiteral("plain")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::stripInvisibleCharacters(c.in), c.out) << c.in.toStdString();
    // Nothing to change: the same string comes back, not a copy.
    const QString plain = QString::fromLatin1("nothing hidden");
    EXPECT_TRUE(S::stripInvisibleCharacters(plain).isSharedWith(plain));
}

TEST(WindowTextSanitizing, Markdown)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a **bold** word", "a bold word"},
        {"x**y", "x**y"},
        {"a ** b", "a  b"},
        {"run `make` then ```code```", "run make then code"},
        {"single *stars* only", "single *stars* only"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::stripMarkdown(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(WindowTextSanitizing, MeaningfulInterfaceTexts)
{
    struct Case {
        const char* text;
        bool meaningful;
    };
    const Case cases[] = {
        {"12:30", false},
        {"3/4", false},
        {"Today 10:30", false},
        {"Yesterday at 9:05 PM", false},
        {"3 replies", false},
        {"12 new messages", false},
        {"Cmd+K", false},
        {"Press Shift + Enter for a new line", false},
        {"Type a message", false},
        {"Uploading 2 files", false},
        {"Ticket 0F8FAD5B-D9CB-469F-A165-70867728950E is open", false},
        {"Download report", false},
        {"ok", true},
        {"#!", false},
        {"today 10:30", true},
        {"a", false},
        {"Budget review moved to Thursday", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::isMeaningful(QString::fromUtf8(c.text)), c.meaningful) << c.text;
    EXPECT_TRUE(S::isMeaningful(QStringLiteral("Download ") + QString(111, QLatin1Char('x'))));
    EXPECT_FALSE(S::isMeaningful(QStringLiteral("Download ") + QString(110, QLatin1Char('x'))));
}

TEST(WindowTextSanitizing, MailSignatures)
{
    EXPECT_EQ(S::stripMailSignatures(QStringLiteral("Hi Sam,\nSent from my iPhone\nSee you")), QStringLiteral("Hi Sam,\nSee you"));
    EXPECT_EQ(S::stripMailSignatures(QStringLiteral("Thanks\r\nGet Outlook for iOS")), QStringLiteral("Thanks"));
    const QString notSignature = QStringLiteral("Thanks\nSent from my iPhone, thanks");
    EXPECT_EQ(S::stripMailSignatures(notSignature), notSignature);
    const QString untouched = QStringLiteral("line one\r\nline two");
    EXPECT_EQ(S::stripMailSignatures(untouched), untouched);
}

TEST(WindowTextSanitizing, InlineNoise)
{
    struct Case {
        const char* in;
        bool chat;
        const char* out;
    };
    const Case cases[] = {
        {"Meeting moved, 3 Mar at 10:30 am", false, "Meeting moved"},
        {"Lunch at 12:45 pm, Seen", false, "Lunch at 12:45 pm, Seen"},
        {"Lunch at 12:45 pm, Seen", true, "Lunch at"},
        {"Photo, Delivered", true, ""},
        {"Notes, read by Anna Berg", false, "Notes"},
        {"see https://example.com/x now", true, "see now"},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::stripInlineNoise(QString::fromUtf8(c.in), c.chat), QString::fromUtf8(c.out)) << c.in;
}

TEST(WindowTextSanitizing, FieldTextOverlap)
{
    auto outcome = [](const QString& a, const QString& b) -> QString {
        const auto o = S::fieldTextOverlap(a, b);
        if (std::holds_alternative<S::Keep>(o))
            return QStringLiteral("keep");
        if (std::holds_alternative<S::Drop>(o))
            return QStringLiteral("drop");
        return QStringLiteral("replace:") + std::get<S::Replace>(o).text;
    };
    const QString key23 = QStringLiteral("Short field text here!!"); // 23 characters
    ASSERT_EQ(key23.size(), 23);
    EXPECT_EQ(outcome(key23, key23), QStringLiteral("drop"));
    EXPECT_EQ(outcome(QStringLiteral("field text here"), key23), QStringLiteral("keep"));

    const QString key = QStringLiteral("Please review the budget draft before Friday"); // 44 characters
    EXPECT_EQ(outcome(QStringLiteral("review the budget draft"), key), QStringLiteral("drop"));
    EXPECT_EQ(outcome(QStringLiteral("the budget"), key), QStringLiteral("keep")); // under 16 characters

    const QString key30 = QStringLiteral("Quarterly numbers look healthy"); // 30
    const QString prefix = QString(35, QLatin1Char('a')) + QLatin1Char(' ');
    const QString suffix = QLatin1Char(' ') + QString(33, QLatin1Char('b'));
    EXPECT_EQ(outcome(prefix + key30 + suffix, key30),
              QStringLiteral("replace:") + QString(35, QLatin1Char('a')) + QLatin1Char(' ') + QString(33, QLatin1Char('b')));
    const QString key70 = QString(70, QLatin1Char('k'));
    EXPECT_EQ(outcome(QString(15, QLatin1Char('x')) + QLatin1Char(' ') + key70 + QLatin1Char(' ') + QString(13, QLatin1Char('y')), key70),
              QStringLiteral("drop"));

    const QString shared45 = QString(45, QLatin1Char('s'));
    EXPECT_EQ(outcome(shared45 + QStringLiteral("AAAAA"), shared45 + QStringLiteral("BBBBB")), QStringLiteral("drop"));
    const QString shared44 = QString(44, QLatin1Char('s'));
    EXPECT_EQ(outcome(shared44 + QStringLiteral("AAAAAA"), shared44 + QStringLiteral("BBBBBB")), QStringLiteral("keep"));
    EXPECT_EQ(outcome(QString(), key), QStringLiteral("keep"));
}

TEST(WindowTextSanitizing, SecretGateRemovesSecretShapedTextOnly)
{
    const QString clean = QString::fromLatin1("The launch review is on Thursday.\nBring the Q3 numbers.");
    EXPECT_TRUE(S::redactSecrets(clean).isSharedWith(clean));

    const QString token = QStringLiteral("ghp_") + QStringLiteral("4f9Kq2LmZx8Rt7Vb1Nc6Hy3Jw5Pd0Sa2Ge1U");
    const QString withToken = QStringLiteral("Deploy notes for Friday.\nUse token ") + token + QStringLiteral(" for the CI run.\nThanks!");
    const QString redacted = S::redactSecrets(withToken);
    EXPECT_FALSE(redacted.contains(token));
    EXPECT_TRUE(redacted.contains(QStringLiteral("Deploy notes for Friday.")));
    EXPECT_TRUE(redacted.contains(QStringLiteral("Thanks!")));

    // A label and its value on neighbouring lines are secret only when read together.
    EXPECT_EQ(S::redactSecrets(QStringLiteral("Meeting at noon\nThe password is\norange\nSee you")),
              QStringLiteral("Meeting at noon\nSee you"));

    const QString sentence = QStringLiteral("My password is Tr0ub4dor&3xq, don't share it.");
    EXPECT_FALSE(S::redactSecrets(QStringLiteral("Hello team.\n") + sentence).contains(QStringLiteral("Tr0ub4dor")));
}

TEST(WindowTextSanitizing, CollapseAndKeys)
{
    EXPECT_EQ(S::collapseWhitespace(QStringLiteral("  a \n\t b  ")), QStringLiteral("a b"));
    EXPECT_EQ(S::dedupeKey(std::nullopt), std::nullopt);
    EXPECT_EQ(S::dedupeKey(u(u" \u200B ")), std::nullopt);
    EXPECT_EQ(S::dedupeKey(u(u" draft\u200B \n")), QStringLiteral("draft"));
    EXPECT_EQ(S::stripControlCharacters(QStringLiteral("a\rb\tc\nd\x01")), QStringLiteral("ab\tc\nd"));
}

} // namespace
} // namespace qb::core
