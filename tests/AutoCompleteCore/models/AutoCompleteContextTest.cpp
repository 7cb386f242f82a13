#include "AutoCompleteCore/models/AutoCompleteContext.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

TextFieldInfo field(const QString& text, qsizetype caret)
{
    TextFieldInfo f;
    f.applicationName = QStringLiteral("Mail");
    f.pid = 42;
    f.bundleID = QStringLiteral("com.example.mail");
    f.windowTitle = QStringLiteral("Re: Budget");
    f.documentURL = QStringLiteral("file:///tmp/a.txt");
    f.lineNumber = 7;
    f.textContent = text;
    f.cursorPosition = caret;
    return f;
}

struct CutCase {
    const char* name;
    QString text;
    qsizetype caret;
    qsizetype maxRecent;
    QString textBefore;
    QString textAfter;
    QString currentLine;
    QString linePrefix;
    QString lineSuffix;
    QStringList recentLines;
    qsizetype totalLength;
};

class AutoCompleteContextCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(AutoCompleteContextCut, CutsTextAroundCaret)
{
    const CutCase& c = GetParam();
    const auto ctx = AutoCompleteContext::make(field(c.text, c.caret), c.maxRecent);
    ASSERT_TRUE(ctx.has_value());
    EXPECT_EQ(ctx->textBefore(), c.textBefore);
    EXPECT_EQ(ctx->textAfter(), c.textAfter);
    EXPECT_EQ(ctx->currentLine(), c.currentLine);
    EXPECT_EQ(ctx->linePrefix(), c.linePrefix);
    EXPECT_EQ(ctx->lineSuffix(), c.lineSuffix);
    EXPECT_EQ(ctx->recentLines(), c.recentLines);
    EXPECT_EQ(ctx->totalLength(), c.totalLength);
    EXPECT_EQ(ctx->cursorPosition(), c.caret);
}

const QString eAcute = QStringLiteral("e\u0301");           // one character, two code points
const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD"); // emoji + skin tone: one character

INSTANTIATE_TEST_SUITE_P(
    Table, AutoCompleteContextCut,
    ::testing::Values(
        CutCase{"CaretAtEnd", "Hello\nwor", 9, 10, "Hello\nwor", "", "wor", "wor", "", {"Hello"}, 9},
        CutCase{"CaretAtStart", "Hello\nwor", 0, 10, "", "Hello\nwor", "Hello", "", "Hello", {}, 9},
        CutCase{"CaretMidLine", "Hello world", 5, 10, "Hello", " world", "Hello world", "Hello", " world", {}, 11},
        CutCase{"CaretBeforeLineFeed", "ab\ncd", 2, 10, "ab", "\ncd", "ab", "ab", "", {}, 5},
        CutCase{"CaretAfterLineFeed", "ab\ncd", 3, 10, "ab\n", "cd", "cd", "", "cd", {"ab"}, 5},
        CutCase{"EmptyText", "", 0, 10, "", "", "", "", "", {}, 0},
        CutCase{"EmptyLinesKept", "a\n\nb", 4, 10, "a\n\nb", "", "b", "b", "", {"a", ""}, 4},
        CutCase{"OtherSeparators", "a\u2028b\u000Bc", 5, 10, "a\u2028b\u000Bc", "", "c", "c", "", {"a", "b"}, 5},
        CutCase{"MaxZeroRecent", "a\nb", 3, 0, "a\nb", "", "b", "b", "", {}, 3},
        // CR LF is one character but two separators: an extra empty line, offsets one ahead.
        CutCase{"CrLfCaretAfterPair", "ab\r\ncd", 3, 10, "ab\r\n", "cd", "", "", "", {"ab"}, 5},
        CutCase{"CrLfCaretMidNextLine", "ab\r\ncd", 4, 10, "ab\r\nc", "d", "cd", "", "cd", {"ab", ""}, 5},
        CutCase{"CrLfCaretAtEnd", "ab\r\ncd", 5, 10, "ab\r\ncd", "", "cd", "c", "d", {"ab", ""}, 5},
        CutCase{"CrLfTrailing", "a\r\n", 2, 10, "a\r\n", "", "", "", "", {"a"}, 2},
        CutCase{"CombiningMark", eAcute + "x", 1, 10, eAcute, "x", eAcute + "x", eAcute, "x", {}, 2},
        CutCase{"EmojiModifier", thumbs + "\nhi", 1, 10, thumbs, "\nhi", thumbs, thumbs, "", {}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutoCompleteContext, RecentLinesKeepNearestUpToMaximum)
{
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QStringLiteral("line %1").arg(i);
    const QString text = lines.join(u'\n');
    const auto ctx = AutoCompleteContext::make(field(text, text.size()), 10);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->currentLine(), "line 12");
    EXPECT_EQ(ctx->recentLines(), lines.mid(1, 10)); // the first line excluded, oldest first
}

TEST(AutoCompleteContext, NoContextWithoutUsableTextOrCaret)
{
    EXPECT_FALSE(AutoCompleteContext::make(field("abc", -1), 10));
    EXPECT_FALSE(AutoCompleteContext::make(field("abc", 4), 10));
    // A caret past the character count but inside the UTF-16 length is still outside.
    EXPECT_FALSE(AutoCompleteContext::make(field(eAcute, 2), 10));

    TextFieldInfo noCaret = field("abc", 1);
    noCaret.cursorPosition.reset();
    EXPECT_FALSE(AutoCompleteContext::make(noCaret, 10));
    TextFieldInfo noText = field("abc", 1);
    noText.textContent.reset();
    EXPECT_FALSE(AutoCompleteContext::make(noText, 10));
    // The replacement's own caret is checked the same way.
    EXPECT_FALSE(AutoCompleteContext::make(noText, 10, QStringLiteral("xy"), 3));
}

TEST(AutoCompleteContext, ReplacementTextKeepsSnapshotFacts)
{
    TextFieldInfo f = field("stale", 5);
    f.textContent.reset(); // the typing model may know a text the snapshot lacks
    const auto ctx = AutoCompleteContext::make(f, 10, QStringLiteral("fresh\ntext"), 8);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->textBefore(), "fresh\nte");
    EXPECT_EQ(ctx->lineSuffix(), "xt");
    EXPECT_EQ(ctx->totalLength(), 10);
    EXPECT_EQ(ctx->cursorPosition(), 8);
    EXPECT_EQ(ctx->appName(), "Mail");
    EXPECT_EQ(ctx->bundleID, "com.example.mail");
    EXPECT_EQ(ctx->windowTitle(), "Re: Budget");
    EXPECT_EQ(ctx->documentURL(), "file:///tmp/a.txt");
    EXPECT_EQ(ctx->lineNumber(), 7);

    // Context blocks start empty; the revision carries only the window identity.
    EXPECT_FALSE(ctx->windowContext);
    EXPECT_FALSE(ctx->clipboardContext);
    EXPECT_TRUE(ctx->contextTerms.isEmpty());
    EXPECT_TRUE(ctx->writerPhrases.isEmpty());
    EXPECT_TRUE(ctx->recentCompositions.isEmpty());
    ContextRevision expected;
    expected.pid = 42;
    expected.windowTitle = QStringLiteral("Re: Budget");
    expected.documentURL = QStringLiteral("file:///tmp/a.txt");
    EXPECT_EQ(ctx->contextRevision, expected);
}

} // namespace
} // namespace qb::core
