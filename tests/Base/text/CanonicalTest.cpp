#include "Base/text/Canonical.h"

#include <gtest/gtest.h>

using namespace qb::base::text;

namespace {

const QString kE = QStringLiteral("e");
const QString kDecomposedE = QStringLiteral("e\u0301");
const QString kComposedE = QStringLiteral("\u00E9");
const QString kFlagFr = QStringLiteral("\U0001F1EB\U0001F1F7");
const QString kFlagDe = QStringLiteral("\U0001F1E9\U0001F1EA");

TEST(Canonical, NfcAndEquality)
{
    EXPECT_EQ(nfc(kDecomposedE), kComposedE);
    EXPECT_EQ(nfc(QStringLiteral("plain text")), QStringLiteral("plain text"));
    // Marks reorder by combining class: dot below (220) before circumflex (230).
    EXPECT_EQ(nfc(QStringLiteral("e\u0302\u0323")), QStringLiteral("\u1EC7"));

    struct Case {
        QString a, b;
        bool equal;
    };
    const Case cases[] = {
        {kDecomposedE, kComposedE, true},
        {QStringLiteral("caf") + kDecomposedE, QStringLiteral("caf") + kComposedE, true},
        {QStringLiteral("\u212B"), QStringLiteral("\u00C5"), true}, // Angstrom sign, A with ring
        {kE, kComposedE, false},
        {QStringLiteral("abc"), QStringLiteral("abd"), false},
        {QString(), QString(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a.toStdString() << " / " << c.b.toStdString();
}

TEST(Canonical, PrefixEndsOnClusterBoundary)
{
    struct Case {
        QString s, prefix;
        bool expected;
    };
    const Case cases[] = {
        {kComposedE, kE, false},
        {kDecomposedE, kE, false},
        {kDecomposedE + u'x', kComposedE, true},
        {kComposedE + u'x', kDecomposedE, true},
        {QStringLiteral("e\u20DD"), kE, false}, // enclosing circle does not compose
        {QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("\U0001F44D"), false},
        {kFlagFr + kFlagDe, kFlagFr, true},
        {kFlagFr, QStringLiteral("\U0001F1EB"), false},
        {QStringLiteral("hello"), QStringLiteral("hell"), true},
        {QStringLiteral("a\r\n"), QStringLiteral("a\r"), false},
        {QStringLiteral("ab"), QStringLiteral("abc"), false},
        {QStringLiteral("abc"), QString(), true},
        {QString(), QString(), true},
        {QString(), QStringLiteral("a"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasCanonicalPrefix(c.s, c.prefix), c.expected)
            << c.s.toStdString() << " / " << c.prefix.toStdString();
}

TEST(Canonical, SuffixStartsOnClusterBoundary)
{
    struct Case {
        QString s, suffix;
        bool expected;
    };
    const Case cases[] = {
        {QStringLiteral("caf") + kComposedE, kDecomposedE, true},
        {kDecomposedE, QStringLiteral("\u0301"), false},
        {kFlagFr + kFlagDe, kFlagDe, true},
        {kFlagFr + kFlagDe, QStringLiteral("\U0001F1F7") + kFlagDe, false},
        {QStringLiteral("x\r\n"), QStringLiteral("\n"), false},
        {QStringLiteral("hello"), QStringLiteral("llo"), true},
        {QStringLiteral("lo"), QStringLiteral("hello"), false},
        {QStringLiteral("abc"), QString(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasCanonicalSuffix(c.s, c.suffix), c.expected)
            << c.s.toStdString() << " / " << c.suffix.toStdString();
}

} // namespace
