// Caret healing after lagging line breaks, and the two end-of-line tests.
#include "AutoCompleteCore/accessibility/CaretOffsetHealer.h"
#include "AutoCompleteCore/accessibility/EndOfLineDetector.h"

#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

using namespace qb::core;
using namespace qb::platform;
using namespace qb::platform::sim;

namespace {

class CaretCorrectionsTest : public ::testing::Test {
protected:
    CaretCorrectionsTest() : desk(loop), reader(desk.accessibility(), desk.workspace()), detector(reader)
    {
        SimFieldSpec spec;
        spec.text = QStringLiteral("x");
        field = &desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), spec);
        element = desk.elementRef(*field);
        other = desk.elementRef(desk.addElement(*field->window, nullptr, QStringLiteral("AXTextArea")));
    }

    qb::base::ManualMainLoop loop;
    SimulatedDesktop desk;
    AttributeReader reader;
    EndOfLineDetector detector;
    SimElement* field = nullptr;
    AccessibilityElement element;
    AccessibilityElement other;
    CaretOffsetHealer healer;
};

} // namespace

TEST_F(CaretCorrectionsTest, EditEndAndLineFeedCount)
{
    struct Case {
        const char* before;
        const char* after;
        std::optional<qint64> end;
    } cases[] = {
        {"abc", "abc", std::nullopt},
        {"abc", "abXYc", 4},    // two inserted at 2
        {"abcd", "ad", 1},      // deletion at 1
        {"aaa", "aaaa", 4},     // the suffix never reaches into the prefix
        {"", "\n", 1},
        {"e\u0301", "\u00e9x", 2}, // canonically equal first character
        {"👋🏽", "👋🏽!", 2},     // characters, not UTF-16 units
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaretOffsetHealer::editEndOffset(QString::fromUtf8(c.before), QString::fromUtf8(c.after)), c.end)
            << c.before << " → " << c.after;
    EXPECT_EQ(CaretOffsetHealer::lineFeedCount(QStringLiteral("a\nb\r\nc\n"), 6), 2); // CR LF is not a line feed
    EXPECT_EQ(CaretOffsetHealer::lineFeedCount(QStringLiteral("a\nb\nc\n"), 3), 1);
}

TEST_F(CaretCorrectionsTest, SoftBreakLagAndBlockResetShape)
{
    const QString before = QStringLiteral("abcde\nx");
    healer.heal(element, 7, before, std::nullopt, false);

    // The caret lags the new line feed by one unit: healed to the edit's end.
    const QString typed = QStringLiteral("abcde\n\nx");
    EXPECT_EQ(healer.heal(element, 6, typed, std::nullopt, false), 7);
    // The same reading again keeps the healed value; so does a caret moved by 1.5 pt...
    EXPECT_EQ(healer.heal(element, 6, typed, QRectF(10, 20, 2, 17), false), 7);
    EXPECT_EQ(healer.heal(element, 6, typed, QRectF(11.5, 21.5, 2, 17), false), 7);
    // ...the rectangle is kept when the next reading has none...
    EXPECT_EQ(healer.heal(element, 6, typed, std::nullopt, false), 7);
    EXPECT_EQ(healer.previous()->cursorRect, QRectF(11.5, 21.5, 2, 17));
    // ...but a caret moved by 3 pt has really moved.
    EXPECT_EQ(healer.heal(element, 6, typed, QRectF(14.5, 21.5, 2, 17), false), 6);

    // After "abcde": a line feed typed with the caret one unit behind is healed...
    const auto afterAbcde = [&](qint64 reported, const QString& text) {
        healer.reset();
        healer.heal(element, 5, QStringLiteral("abcde"), std::nullopt, false);
        return healer.heal(element, reported, text, std::nullopt, false);
    };
    EXPECT_EQ(afterAbcde(5, QStringLiteral("abcde\n")), 6);
    // ...two units behind with one line feed is not...
    EXPECT_EQ(afterAbcde(5, QStringLiteral("abcde\nf")), 5);
    // ...unless the caret fell back to 0: the block-reset shape.
    EXPECT_EQ(afterAbcde(0, QStringLiteral("abcde\nf")), 7);
    EXPECT_EQ(healer.previous()->reported, 0);
    EXPECT_EQ(healer.previous()->healed, 7);
    // The grown text must keep the old one as its start.
    EXPECT_EQ(afterAbcde(0, QStringLiteral("abXde\nf")), 0);
    // A selection is never healed and replaces the sample.
    healer.reset();
    healer.heal(element, 5, QStringLiteral("abcde"), std::nullopt, false);
    EXPECT_EQ(healer.heal(element, 5, QStringLiteral("abcde\n"), std::nullopt, true), 5);
    EXPECT_EQ(healer.previous()->healed, 5);
}

TEST_F(CaretCorrectionsTest, WhenHealingStaysOut)
{
    // No line feed at all.
    healer.heal(element, 3, QStringLiteral("abc"), std::nullopt, false);
    EXPECT_EQ(healer.heal(element, 3, QStringLiteral("abcd"), std::nullopt, false), 3);
    // Another element: the previous sample is dropped.
    healer.heal(element, 2, QStringLiteral("a\nb"), std::nullopt, false);
    EXPECT_EQ(healer.heal(other, 2, QStringLiteral("a\n\nb"), std::nullopt, false), 2);
    EXPECT_TRUE(healer.previous()->element == other);
    // Over 20,000 characters.
    const QString big = QString(20'000, QLatin1Char('a')) + QStringLiteral("\n");
    healer.heal(element, 5, big, std::nullopt, false);
    EXPECT_EQ(healer.heal(element, 5, big + QStringLiteral("\n"), std::nullopt, false), 5);
    // Same text, another reported caret: taken as it is.
    healer.reset();
    healer.heal(element, 1, QStringLiteral("a\nb"), std::nullopt, false);
    EXPECT_EQ(healer.heal(element, 2, QStringLiteral("a\nb"), std::nullopt, false), 2);
}

TEST_F(CaretCorrectionsTest, EndOfLineByScan)
{
    struct Case {
        const char* text;
        qint64 caret;
        bool atEnd;
    } cases[] = {
        {"ab  \ncd", 2, true},
        {"ab c", 2, false},
        {"ab\u200B\ncd", 2, true},
        {"ab\u200B\u2029", 2, true},
        {"ab\u00A0\u3000", 2, true}, // whitespace to the end
        {"ab", 2, true},
        {"ab", 9, true},
        {"", 0, true},
        {"ab\r\ncd", 2, true},       // a CR LF pair ends the line too
    };
    for (const Case& c : cases)
        EXPECT_EQ(EndOfLineDetector::isAtEndOfLineByScan(QString::fromUtf8(c.text), c.caret), c.atEnd) << c.text;
    EXPECT_TRUE(EndOfLineDetector::isAtEndOfLineByScan(std::nullopt, 0));
    // The scan stops after 500 characters.
    EXPECT_TRUE(EndOfLineDetector::isAtEndOfLineByScan(QString(600, QLatin1Char(' ')) + QStringLiteral("x"), 0));
}

TEST_F(CaretCorrectionsTest, EndOfLineByLineRange)
{
    const QString text = QString(600, QLatin1Char(' ')) + QStringLiteral("x\nnext");
    desk.setText(*field, text, TextRange{0, 0});
    // The line range looks up to the line's end, past the scan's window.
    EXPECT_EQ(detector.isAtEndOfLineByLineRange(element, text, 0, 0), false);
    EXPECT_EQ(detector.isAtEndOfLineByLineRange(element, std::nullopt, 601, 0), true); // reads the value itself
    EXPECT_EQ(detector.isAtEndOfLineByLineRange(element, text, 700, 0), true);          // past the line's end
    EXPECT_EQ(detector.isAtEndOfLineByLineRange(element, text, 0, std::nullopt), std::nullopt);
    EXPECT_EQ(detector.isAtEndOfLineByLineRange(element, text, 0, 7), std::nullopt); // no such line
}
