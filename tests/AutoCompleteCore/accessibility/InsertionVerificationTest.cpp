#include "AutoCompleteCore/accessibility/InsertionVerification.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using platform::TextRange;

// What a read-back of a paste or of typed keys shows, against the field before: the rule that
// decides whether the read-back goes on waiting (no answer, no change yet, the keys' start) or
// stops (the text, or something else).
TEST(InsertionVerificationTest, LandingTellsTheTextFromItsStartAndFromSomethingElse)
{
    const AXTextSnapshot before{QStringLiteral("Say"), TextRange{3, 0}, std::nullopt};
    const QString payload = QStringLiteral(" \u201Chi\u201D");
    const auto reads = [](const char16_t* value, std::optional<TextRange> range = std::nullopt) {
        return std::optional<AXTextSnapshot>(AXTextSnapshot{QString::fromUtf16(value), range, std::nullopt});
    };
    struct Case {
        const char* name;
        AXTextSnapshot before;
        std::optional<AXTextSnapshot> after;
        Landing expected;
    };
    const Case cases[] = {
        {"no reading answered", before, std::nullopt, Landing::unreadable},
        {"a reading without a value", before, AXTextSnapshot{std::nullopt, TextRange{3, 0}, std::nullopt}, Landing::unreadable},
        {"nothing known from before", AXTextSnapshot{std::nullopt, TextRange{3, 0}, std::nullopt}, reads(u"Say \u201Chi\u201D"),
         Landing::unreadable},
        {"the text at the caret", before, reads(u"Say \u201Chi\u201D", TextRange{7, 0}), Landing::landed},
        {"the text with straight quotes", before, reads(u"Say \"hi\""), Landing::landed},
        {"the text from before", before, reads(u"Say", TextRange{3, 0}), Landing::unchanged},
        {"the text from before, caret moved", before, reads(u"Say", TextRange{0, 0}), Landing::unchanged},
        {"the first keys", before, reads(u"Say \u201Ch"), Landing::part},
        {"the text somewhere else", before, reads(u" \u201Chi\u201DSay"), Landing::other},
        {"the text and more", before, reads(u"Say \u201Chi\u201D!"), Landing::other},
        {"a start that is not the text's", before, reads(u"Say x"), Landing::other},
        // The setter's read-backs: what the setter reported proves nothing.
        {"only the selected text reads after the write", before, AXTextSnapshot{std::nullopt, std::nullopt, QStringLiteral(" \u201Chi\u201D")},
         Landing::unreadable},
        {"only the selected text read before the write", AXTextSnapshot{std::nullopt, std::nullopt, QStringLiteral("x")},
         reads(u"Say \u201Chi\u201D", TextRange{7, 0}), Landing::unreadable},
        {"the selection was already the text, the caret now after it",
         AXTextSnapshot{QString::fromUtf16(u"Say \u201Chi\u201D"), TextRange{3, 5}, std::nullopt}, reads(u"Say \u201Chi\u201D", TextRange{8, 0}),
         Landing::landed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeLanding(payload, c.before, c.after), c.expected);
    }
}

// A caret read before the write may be wrong (read at the text's start by an application that could
// not tell it) or missing; the text the application put at its real caret, which the caret read
// after the write sits right behind, has landed. Offsets are UTF-16: an emoji counts two, a
// combining mark one of its own.
TEST(InsertionVerificationTest, TextBeforeTheCaretReadAfterTheWriteLandedWhateverTheCaretReadBefore)
{
    struct Case {
        const char* name;
        QString before;
        std::optional<TextRange> caretBefore;
        QString payload;
        QString after;
        std::optional<TextRange> caretAfter;
        Landing expected;
    };
    const QString emoji = QString::fromUtf16(u"And \U0001F642 and \U0001F389 and");
    const QString marks = QString::fromUtf16(u"Cafe\u0301 nai\u0308ve");
    const Case cases[] = {
        {"emoji, caret read at the start, text at the end", emoji, TextRange{0, 0}, QStringLiteral(" and more"),
         emoji + QStringLiteral(" and more"), TextRange{emoji.size() + 9, 0}, Landing::landed},
        {"emoji, no caret read before", emoji, std::nullopt, QStringLiteral(" and more"), emoji + QStringLiteral(" and more"),
         TextRange{emoji.size() + 9, 0}, Landing::landed},
        {"emoji, text mid-line at the application's caret", emoji, TextRange{0, 0}, QStringLiteral(" x"),
         QString(emoji).insert(6, QStringLiteral(" x")), TextRange{8, 0}, Landing::landed},
        {"emoji payload after an emoji", emoji, TextRange{0, 0}, QString::fromUtf16(u" \U0001F44D done"),
         emoji + QString::fromUtf16(u" \U0001F44D done"), TextRange{emoji.size() + 8, 0}, Landing::landed},
        {"combining marks, caret read at the start", marks, TextRange{0, 0}, QStringLiteral(" vibes"),
         marks + QStringLiteral(" vibes"), TextRange{marks.size() + 6, 0}, Landing::landed},
        {"combining marks, composed by the application", marks, TextRange{marks.size(), 0}, QStringLiteral(" x"),
         QString::fromUtf16(u"Caf\u00E9 na\u00EFve x"), TextRange{12, 0}, Landing::landed},
        {"the caret read after is not behind the text", emoji, TextRange{0, 0}, QStringLiteral(" and more"),
         emoji + QStringLiteral(" and more"), TextRange{3, 0}, Landing::other},
        {"no caret read after, text not at the caret read before", emoji, TextRange{0, 0}, QStringLiteral(" and more"),
         emoji + QStringLiteral(" and more"), std::nullopt, Landing::other},
        {"the caret read after selects text", emoji, TextRange{0, 0}, QStringLiteral(" and more"),
         emoji + QStringLiteral(" and more"), TextRange{emoji.size(), 9}, Landing::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AXTextSnapshot before{c.before, c.caretBefore, std::nullopt};
        EXPECT_EQ(judgeLanding(c.payload, before, AXTextSnapshot{c.after, c.caretAfter, std::nullopt}), c.expected);
    }
}

// The seam's space is repeated only where the text before the caret, as read, already ends in one.
TEST(InsertionVerificationTest, ALeadingSpaceRepeatsOnlyAfterASpaceBeforeTheCaret)
{
    struct Case {
        const char* name;
        AXTextSnapshot before;
        QString payload;
        bool repeats;
    };
    const auto at = [](const QString& value, std::optional<TextRange> range) { return AXTextSnapshot{value, range, std::nullopt}; };
    const QString you = QStringLiteral(" you");
    const Case cases[] = {
        {"space", at(QStringLiteral("Hi "), TextRange{3, 0}), you, true},
        {"no-break space", at(QStringLiteral("Hi") + QChar(0x00A0), TextRange{3, 0}), you, true},
        {"narrow no-break space", at(QStringLiteral("Hi") + QChar(0x202F), TextRange{3, 0}), you, true},
        {"two opening spaces still repeat one", at(QStringLiteral("Hi "), TextRange{3, 0}), QStringLiteral("  you"), true},
        {"a letter", at(QStringLiteral("Hi"), TextRange{2, 0}), you, false},
        {"an empty field", at(QString(), TextRange{0, 0}), you, false},
        {"no opening space", at(QStringLiteral("Hi "), TextRange{3, 0}), QStringLiteral("you"), false},
        {"a space after the caret only", at(QStringLiteral("Hi there"), TextRange{2, 0}), you, false},
        {"a space before a caret inside the text", at(QStringLiteral("Hi there"), TextRange{3, 0}), you, true},
        {"no range: the end of the value", at(QStringLiteral("Hi "), std::nullopt), you, true},
        {"no value", AXTextSnapshot{std::nullopt, TextRange{3, 0}, std::nullopt}, you, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(leadingSpaceRepeats(c.payload, c.before), c.repeats);
    }
}

} // namespace
} // namespace qb::core
