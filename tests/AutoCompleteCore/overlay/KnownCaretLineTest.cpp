// The caret's line last placed in a field, recalled while the text says where the caret is.
#include "AutoCompleteCore/overlay/KnownCaretLine.h"

#include <gtest/gtest.h>

using qb::core::bubble::KnownCaretLine;

TEST(KnownCaretLine, TheSameLineOrTheNextOneAndNothingElse)
{
    const KnownCaretLine::Field field{42, QRectF(580, 327, 690, 463)};
    const QString seenText = QStringLiteral("Once upon a time\nAnd then");
    const QRectF seenLine(640, 346, 2, 17);
    struct Case {
        const char* what;
        KnownCaretLine::Field field;
        QString text;
        qsizetype caret;
        std::optional<QRectF> expected;
    };
    const QRectF nextLine(640, 364, 2, 33); // from under the last line down twice its height
    const Case cases[] = {
        {"typed on along the line", field, seenText + QStringLiteral(" so"), 28, seenLine},
        {"the caret back on the same line", field, seenText, 20, seenLine},
        {"the field moved a point", {42, QRectF(581, 328, 690, 463)}, seenText, 25, seenLine},
        {"a new line after it", field, seenText + QStringLiteral(" so\nAnd"), 32, nextLine},
        {"a new line at once", field, seenText + QStringLiteral("\n"), 26, nextLine},
        {"two new lines", field, seenText + QStringLiteral("\n\nAnd"), 30, std::nullopt},
        {"back on the line above", field, seenText, 5, std::nullopt},
        {"the text above edited", field, QStringLiteral("Once upon a tim\nAnd then"), 24, std::nullopt},
        {"another application", {43, field.textArea}, seenText, 25, std::nullopt},
        {"another field", {42, QRectF(580, 100, 690, 200)}, seenText, 25, std::nullopt},
        {"a caret past the text", field, seenText, 99, std::nullopt},
    };
    for (const Case& c : cases) {
        KnownCaretLine known;
        EXPECT_FALSE(known.recall(field, seenText, 25)) << "nothing placed yet";
        known.remember(field, seenText, 25, seenLine);
        EXPECT_EQ(known.recall(c.field, c.text, c.caret), c.expected) << c.what;
    }
    // Emoji are one character each, however many UTF-16 units they take.
    KnownCaretLine known;
    const QString emoji = QString::fromUtf16(u"A\nAnd \U0001F642 and");
    known.remember(field, emoji, 11, seenLine);
    EXPECT_EQ(known.recall(field, emoji + QStringLiteral(" \U0001F389"), 13), seenLine);
    EXPECT_EQ(known.recall(field, emoji + QStringLiteral("\nSo"), 14), nextLine);
    known.forget();
    EXPECT_FALSE(known.recall(field, emoji, 11));

    // Seen a line down once: the next line reaches two pitches down from the last line's top, its
    // ink (capitals without descents) shorter than the line.
    known.remember(field, QStringLiteral("A\nBy"), 4, QRectF(640, 346, 2, 17));
    known.remember(field, QStringLiteral("A\nBy\nCo"), 7, QRectF(640, 366, 2, 11));
    EXPECT_EQ(known.recall(field, QStringLiteral("A\nBy\nCo\nD"), 9), QRectF(640, 378, 2, 28));
    // A move of the caret by a line that no field draws (less than half a line) teaches no pitch.
    known.forget();
    known.remember(field, QStringLiteral("A\nBy"), 4, QRectF(640, 346, 2, 17));
    known.remember(field, QStringLiteral("A\nBy\nCo"), 7, QRectF(640, 350, 2, 17));
    EXPECT_EQ(known.recall(field, QStringLiteral("A\nBy\nCo\nD"), 9), QRectF(640, 368, 2, 33));
}
