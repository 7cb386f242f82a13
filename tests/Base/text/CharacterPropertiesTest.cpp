#include "Base/text/CharacterProperties.h"

#include <gtest/gtest.h>

using namespace qb::base::text;

namespace {

struct TrimCase {
    QString input;
    TrimSet set;
    QString both, start, end;
};

TEST(CharacterProperties, TrimSets)
{
    const auto W = TrimSet::whitespaceAndNewlines;
    const auto S = TrimSet::spacesAndTabs;
    const auto H = TrimSet::horizontalBlanks;
    const QString emoji = QStringLiteral("\U0001F600");
    const QString high(QChar(0xD800));
    const QString low(QChar(0xDC00));
    const TrimCase cases[] = {
        // NBSP, narrow NBSP, ideographic space, tab, NEL, line and paragraph separators.
        {QStringLiteral("\u00A0\u202F\u3000 a b\t\u0085\n"), W, QStringLiteral("a b"),
         QStringLiteral("a b\t\u0085\n"), QStringLiteral("\u00A0\u202F\u3000 a b")},
        {QStringLiteral("\u2028x\u2029\v\f\r"), W, QStringLiteral("x"), QStringLiteral("x\u2029\v\f\r"),
         QStringLiteral("\u2028x")},
        {QStringLiteral("\u200Bx\u200B"), W, QStringLiteral("\u200Bx\u200B"), QStringLiteral("\u200Bx\u200B"),
         QStringLiteral("\u200Bx\u200B")}, // zero-width space is a format character
        {QStringLiteral(" \tx \u00A0"), S, QStringLiteral("x \u00A0"), QStringLiteral("x \u00A0"),
         QStringLiteral(" \tx \u00A0")},
        {QStringLiteral("\u00A0\tx\u202F\n"), H, QStringLiteral("x\u202F\n"), QStringLiteral("x\u202F\n"),
         QStringLiteral("\u00A0\tx\u202F\n")},
        {QStringLiteral("\u3000\t x \u202F"), H, QStringLiteral("x"), QStringLiteral("x \u202F"),
         QStringLiteral("\u3000\t x")},
        {QStringLiteral(" \n\t "), W, QString(), QString(), QString()},
        {QString(), W, QString(), QString(), QString()},
        {u' ' + emoji + u' ', W, emoji, emoji + u' ', u' ' + emoji},
        // Lone surrogates are kept, never paired across the trimmed edge.
        {u' ' + high, W, high, high, u' ' + high},
        {low + u' ', W, low, low + u' ', low},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TrimCase& c = cases[i];
        EXPECT_EQ(trimmed(c.input, c.set), c.both) << "case #" << i;
        EXPECT_EQ(trimmedStart(c.input, c.set), c.start) << "case #" << i;
        EXPECT_EQ(trimmedEnd(c.input, c.set), c.end) << "case #" << i;
    }
}

TEST(CharacterProperties, ScalarProperties)
{
    struct Case {
        char32_t c;
        bool letter, number, whitespace, newline, punctuation, symbol, upper, lower, alnum;
    };
    const Case cases[] = {
        //  c        let    num    ws     nl     punct  sym    upper  lower  alnum
        {U'A',      true,  false, false, false, false, false, true,  false, true},
        {U'\u00DF', true,  false, false, false, false, false, false, true,  true},
        {U'\u01C5', true,  false, false, false, false, false, false, false, true}, // title case
        {U'5',      false, true,  false, false, false, false, false, false, true},
        {U'\u0663', false, true,  false, false, false, false, false, false, true},
        {U'\u216B', false, true,  false, false, false, false, true,  false, true}, // Roman numeral
        {U'\u0301', false, false, false, false, false, false, false, false, true},
        {U' ',      false, false, true,  false, false, false, false, false, false},
        {U'\u00A0', false, false, true,  false, false, false, false, false, false},
        {U'\n',     false, false, true,  true,  false, false, false, false, false},
        {U'\u2028', false, false, true,  true,  false, false, false, false, false},
        {U'\u200B', false, false, false, false, false, false, false, false, false},
        {U'.',      false, false, false, false, true,  false, false, false, false},
        {U'\u00BF', false, false, false, false, true,  false, false, false, false},
        {U'\u20AC', false, false, false, false, false, true,  false, false, false},
        {U'\U0001F600', false, false, false, false, false, true, false, false, false},
        {U'\U0001D400', true, false, false, false, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << uint32_t(c.c));
        EXPECT_EQ(isLetter(c.c), c.letter);
        EXPECT_EQ(isNumber(c.c), c.number);
        EXPECT_EQ(isWhitespace(c.c), c.whitespace);
        EXPECT_EQ(isNewline(c.c), c.newline);
        EXPECT_EQ(isPunctuation(c.c), c.punctuation);
        EXPECT_EQ(isSymbol(c.c), c.symbol);
        EXPECT_EQ(isUppercase(c.c), c.upper);
        EXPECT_EQ(isLowercase(c.c), c.lower);
        EXPECT_EQ(isAlphanumeric(c.c), c.alnum);
    }
}

TEST(CharacterProperties, CharacterIsItsFirstScalar)
{
    EXPECT_EQ(firstScalar(QString()), 0u);
    EXPECT_EQ(lastScalar(QString()), 0u);
    EXPECT_EQ(firstScalar(QStringLiteral("\U0001F600x")), 0x1F600u);
    EXPECT_EQ(lastScalar(QStringLiteral("ae\u0301")), U'e');
    EXPECT_EQ(lastScalar(QStringLiteral("a\U0001F44D\U0001F3FD")), 0x1F44Du);
    EXPECT_EQ(lastScalar(QStringLiteral("a\r\n")), U'\r');
    EXPECT_TRUE(isLetter(QStringLiteral("e\u0301")));
    EXPECT_TRUE(isUppercase(QStringLiteral("\U0001D400")));
    EXPECT_FALSE(isLetter(QStringLiteral("\u0301e")));
}

TEST(CharacterProperties, DefaultCaseMapping)
{
    struct Case {
        QString input, lower, upper;
    };
    const Case cases[] = {
        {QStringLiteral("\u0130"), QStringLiteral("i\u0307"), QStringLiteral("\u0130")},
        {QStringLiteral("\u00DF"), QStringLiteral("\u00DF"), QStringLiteral("SS")},
        {QStringLiteral("\u03A3\u0391\u03A3"), QStringLiteral("\u03C3\u03B1\u03C2"), QStringLiteral("\u03A3\u0391\u03A3")},
        {QStringLiteral("Hello, World"), QStringLiteral("hello, world"), QStringLiteral("HELLO, WORLD")},
        {QStringLiteral("I\u00C0\U00010400"), QStringLiteral("i\u00E0\U00010428"), QStringLiteral("I\u00C0\U00010400")},
        {QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowercased(c.input), c.lower) << c.input.toStdString();
        EXPECT_EQ(uppercased(c.input), c.upper) << c.input.toStdString();
    }
}

} // namespace

TEST(CharacterProperties, SplitOnSetDropsEmptyPieces)
{
    using qb::base::text::splitOnSet;
    using qb::base::text::TrimSet;
    const struct {
        QString text;
        TrimSet set;
        QStringList pieces;
    } cases[] = {
        {QString(), TrimSet::whitespaceAndNewlines, {}},
        {QStringLiteral(" \t\n "), TrimSet::whitespaceAndNewlines, {}},
        {QStringLiteral("  a b\r\n\u00A0c\u3000"), TrimSet::whitespaceAndNewlines, {"a", "b", "c"}},
        {QStringLiteral("a\nb c"), TrimSet::spacesAndTabs, {"a\nb", "c"}},
        {QStringLiteral("\U0001F600 x\U0001F600"), TrimSet::whitespaceAndNewlines, {"\U0001F600", "x\U0001F600"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitOnSet(c.text, c.set), c.pieces) << c.text.toStdString();
}
