#include "AutoCompleteCore/models/DiagnosticDumps.h"

#include "Base/log/Logger.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using base::Logger;

QByteArray g_captured;
int g_writes = 0;

void capture(const QByteArray& utf8)
{
    g_captured += utf8;
    ++g_writes;
}

const QString rule = QString(80, QChar(0x2500)) + u'\n';
const QString dotted = QString(80, QChar(0x00B7)) + u'\n';
const QString header = QStringLiteral("Recently copied (reference only):");

// The dumps' switches are on for the test and off again afterwards. Repeat suppression is
// process-wide, so each test dumps inputs no other test uses.
class DiagnosticDumpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_captured.clear();
        g_writes = 0;
        Logger::setSinkForTesting(&capture);
        setSwitches(true);
    }
    void TearDown() override
    {
        setSwitches(false);
        Logger::setSinkForTesting(nullptr);
    }
    static void setSwitches(bool on)
    {
        Logger::fieldSignatureEnabled = on;
        Logger::contextDumpEnabled = on;
        Logger::promptDumpEnabled = on;
    }
    // Everything written so far, with each timestamp replaced by "TS".
    static QString output()
    {
        static const QRegularExpression stamp(
            QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"));
        return QString::fromUtf8(g_captured).replace(stamp, QStringLiteral("TS"));
    }
};

TextFieldInfo notesField()
{
    TextFieldInfo f;
    f.applicationName = QStringLiteral("Notes");
    f.role = QStringLiteral("AXTextArea");
    f.isMultiline = true;
    f.isLikelyUtilityField = true;
    f.domIdentifier = QStringLiteral("a\\\nb"); // backslash, line feed
    f.axIdentifier = QString();                // present but empty
    f.roleDescription = QStringLiteral("text area");
    f.textContent = QStringLiteral("Hi\tthere\n") + QString(70, u'x');
    return f;
}

TEST_F(DiagnosticDumpsTest, FieldSignatureLayout)
{
    DiagnosticDumps::fieldSignature(notesField(), false, QStringLiteral("utility-field"));

    const QString expected = QStringLiteral("\n[FIELD-SIG TS] app=Notes bundle=none\n") + rule
        + QStringLiteral("  overlay: \u2717 suppress (reason=utility-field)\n"
                         "  role: AXTextArea  multiline=true  compact=false\n"
                         "  AXDOMIdentifier: \"a\\\\\\nb\"\n"
                         "  AXIdentifier: \"\"\n"
                         "  placeholder: none\n"
                         "  roleDescription: \"text area\"\n"
                         "  AXDescription: none\n"
                         "  classifier: search=false utility=true form=false hardRule=none "
                         "codeEditor=false terminal=false\n"
                         "  text(79): \"Hi\\tthere\\n")
        + QString(51, u'x') + QStringLiteral("\"\n  window: none\n") + rule;
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(g_writes, 1);
}

TEST_F(DiagnosticDumpsTest, FieldSignaturePrintsPresentValuesAndSuppressesRepeats)
{
    TextFieldInfo f;
    f.applicationName = QStringLiteral("Editor");
    f.bundleID = QStringLiteral("org.example.editor");
    f.role = QStringLiteral("AXTextField");
    f.windowTitle = QStringLiteral("Draft\t1");
    f.hardFieldSuppressionReason = QStringLiteral("secure");
    f.isTerminal = true;

    DiagnosticDumps::fieldSignature(f, true, QStringLiteral("ok"));
    const QString first = output();
    EXPECT_TRUE(first.contains(QStringLiteral("app=Editor bundle=org.example.editor\n")));
    EXPECT_TRUE(first.contains(QStringLiteral("  overlay: \u2713 SHOW (reason=ok)\n")));
    EXPECT_TRUE(first.contains(QStringLiteral("hardRule=secure codeEditor=false terminal=true\n")));
    EXPECT_TRUE(first.contains(QStringLiteral("  window: Draft\\t1\n")));
    EXPECT_FALSE(first.contains(QStringLiteral("  text("))); // no text, no text line

    // Same field facts and reason: nothing new, whatever the shown flag or the text.
    DiagnosticDumps::fieldSignature(f, true, QStringLiteral("ok"));
    DiagnosticDumps::fieldSignature(f, false, QStringLiteral("ok"));
    f.textContent = QStringLiteral("typed more");
    DiagnosticDumps::fieldSignature(f, true, QStringLiteral("ok"));
    EXPECT_EQ(g_writes, 1);

    DiagnosticDumps::fieldSignature(f, true, QStringLiteral("other-reason"));
    EXPECT_EQ(g_writes, 2);
    f.windowTitle = QStringLiteral("Draft 2");
    DiagnosticDumps::fieldSignature(f, true, QStringLiteral("other-reason"));
    EXPECT_EQ(g_writes, 3);
}

TEST_F(DiagnosticDumpsTest, SwitchesOffWriteNothingAndKeepNoHash)
{
    setSwitches(false);
    TextFieldInfo f = notesField();
    f.applicationName = QStringLiteral("Quiet");
    const auto ctx = AutoCompleteContext::make(f, 10, QStringLiteral("abc"), 1);
    DiagnosticDumps::fieldSignature(f, true, QStringLiteral("quiet"));
    DiagnosticDumps::context(*ctx);
    DiagnosticDumps::prompt(QStringLiteral("quiet prompt"), QStringLiteral("request"));
    DiagnosticDumps::windowContextText(QStringLiteral("Quiet"), std::nullopt, QStringLiteral("p"),
                                       QStringLiteral("b"), QStringLiteral("b"), {});
    EXPECT_EQ(g_writes, 0);

    // A dump skipped while off is not a "previous dump": the first one after switching on prints.
    setSwitches(true);
    DiagnosticDumps::fieldSignature(f, true, QStringLiteral("quiet"));
    DiagnosticDumps::prompt(QStringLiteral("quiet prompt"), QStringLiteral("request"));
    EXPECT_EQ(g_writes, 2);
}

TEST_F(DiagnosticDumpsTest, ContextLayout)
{
    TextFieldInfo f;
    f.applicationName = QStringLiteral("Mail");
    f.lineNumber = 7;
    f.textContent = QStringLiteral("l1\nl2\nl3\nl4\nl5\nl6\nl7\nDear\tBob, hi");
    f.cursorPosition = 29;
    const auto ctx = AutoCompleteContext::make(f, 10);
    ASSERT_TRUE(ctx);
    DiagnosticDumps::context(*ctx);

    const QString expected = QStringLiteral(
        "[CONTEXT TS] app=Mail\n"
        "  cursor: 29/33 line=7\n"
        "  linePrefix: \"Dear\\tBob\"\n"
        "  lineSuffix: \", hi\"\n"
        "  currentLine: \"Dear\\tBob, hi\"\n"
        "  recentLines (7):\n"
        "    [0]: \"l3\"\n"
        "    [1]: \"l4\"\n"
        "    [2]: \"l5\"\n"
        "    [3]: \"l6\"\n"
        "    [4]: \"l7\"\n"
        "  textBefore (last 29): \"l1\\nl2\\nl3\\nl4\\nl5\\nl6\\nl7\\nDear\\tBob\"\n"
        "  textAfter (first 4): \", hi\"\n");
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(g_writes, 1);
}

TEST_F(DiagnosticDumpsTest, ContextCutsLongTextAndIsNeverSuppressed)
{
    TextFieldInfo f;
    f.applicationName = QStringLiteral("Mail");
    f.textContent = QString(150, u'a') + QString(100, u'b');
    f.cursorPosition = 250;
    const auto ctx = AutoCompleteContext::make(f, 10);
    ASSERT_TRUE(ctx);
    DiagnosticDumps::context(*ctx);
    DiagnosticDumps::context(*ctx);

    const QString once = QStringLiteral("[CONTEXT TS] app=Mail\n"
                                        "  cursor: 250/250\n"
                                        "  linePrefix: \"")
        + QString(150, u'a') + QString(100, u'b') + QStringLiteral("\"\n  lineSuffix: \"\"\n  currentLine: \"")
        + QString(150, u'a') + QString(100, u'b') + QStringLiteral("\"\n  textBefore (last 100): \"")
        + QString(100, u'b') + QStringLiteral("\"\n");
    EXPECT_EQ(output(), once + once);
    EXPECT_EQ(g_writes, 2);
}

struct RedactionCase {
    const char* name;
    QString prompt;
    QString expected;
};

class ClipboardRedaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(ClipboardRedaction, ReplacesCopiedTextUpToNextSection)
{
    EXPECT_EQ(DiagnosticDumps::redactClipboard(GetParam().prompt), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClipboardRedaction,
    ::testing::Values(
        RedactionCase{"NoHeaderUnchanged", "Context:\nApp: Mail\n\nText before cursor:\nHi",
                      "Context:\nApp: Mail\n\nText before cursor:\nHi"},
        RedactionCase{"HeaderInsideLineUnchanged", "Note Recently copied (reference only): x\n\nMore",
                      "Note Recently copied (reference only): x\n\nMore"},
        // Copied text holding a blank line: what follows the blank line is still copied text.
        RedactionCase{"BlankLineInsideClipboard",
                      "Context:\nApp: Mail\n" + header
                          + "\nuser: bob\n\npassword: hunter2\n\nText before cursor:\nHello",
                      "Context:\nApp: Mail\n" + header + "\n[clipboard redacted]\n\nText before cursor:\nHello"},
        // Copied text may itself hold lines that look like the prompt's section headers.
        RedactionCase{"HeaderLinesInsideClipboard",
                      header + "\nclip\nVisible text:\nkey1\nContext:\nkey2\n\nText before cursor:\nkey3"
                          + "\n\nText before cursor:\nHello",
                      header + "\n[clipboard redacted]\n\nText before cursor:\nHello"},
        RedactionCase{"OtherHeaderDoesNotEndIt", header + "\nclip\nVisible text:\nwindow",
                      header + "\n[clipboard redacted]"},
        RedactionCase{"RunsToEnd", "Context:\n" + header + "\nsecret\n\nmore secret",
                      "Context:\n" + header + "\n[clipboard redacted]"},
        RedactionCase{"EmptyBody", header + "\n\nText before cursor:\n",
                      header + "\n[clipboard redacted]\n\nText before cursor:\n"},
        RedactionCase{"SecondClipboardSection", header + "\na\n" + header + "\nb\n\nText before cursor:\nx",
                      header + "\n[clipboard redacted]\n\nText before cursor:\nx"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiagnosticDumpsTest, PromptLayoutRedactsAndSuppressesRepeatsAcrossSources)
{
    const QString prompt = "<|im_start|>user\nBe brief.\n\nContext:\nApp: Mail\n" + header
        + "\ntoken: abc\n\nsecret-after-blank\n\nText before cursor:\nDear";
    const QString redacted = "<|im_start|>user\nBe brief.\n\nContext:\nApp: Mail\n" + header
        + "\n[clipboard redacted]\n\nText before cursor:\nDear";

    DiagnosticDumps::prompt(prompt, QStringLiteral("pre-encode"));
    const QString expected = QStringLiteral("\n[PROMPT TS] source=pre-encode (%1 chars)\n").arg(redacted.size())
        + rule + redacted + u'\n' + rule;
    EXPECT_EQ(output(), expected);
    EXPECT_FALSE(output().contains(QStringLiteral("secret")));

    // The same prompt from another source, or with other copied text, redacts to the same text.
    DiagnosticDumps::prompt(prompt, QStringLiteral("request"));
    QString otherClip = prompt;
    otherClip.replace(QStringLiteral("token: abc"), QStringLiteral("token: xyz"));
    DiagnosticDumps::prompt(otherClip, QStringLiteral("speculative"));
    EXPECT_EQ(g_writes, 1);

    DiagnosticDumps::prompt(prompt + QStringLiteral(" Bob"), QStringLiteral("request"));
    EXPECT_EQ(g_writes, 2);
}

std::vector<WindowTextElement> nodes(int count)
{
    std::vector<WindowTextElement> elements;
    for (int i = 0; i < count; ++i)
        elements.push_back({QStringLiteral("AXStaticText"), QStringLiteral("n%1").arg(i), 1, std::nullopt});
    return elements;
}

TEST_F(DiagnosticDumpsTest, WindowContextTextLayout)
{
    const std::vector<WindowTextElement> elements = {
        {QStringLiteral("AXStaticText"), QStringLiteral("Line A\nLine B"), 3, std::nullopt},
        {QStringLiteral("AXHeading"), QString(81, u'y'), 2, std::nullopt},
        {QStringLiteral("AXLink"), QString(80, u'z'), -1, std::nullopt},
    };
    DiagnosticDumps::windowContextText(QStringLiteral("Browser"), QStringLiteral("org.example.browser"),
                                       QStringLiteral("default"), QStringLiteral("Line A\nLine B"),
                                       QStringLiteral("Line A"), elements);

    const QString expected =
        QStringLiteral("\n[WINDOW-CTX-TEXT TS] app=Browser bundle=org.example.browser profile=default\n")
        + rule + QStringLiteral("BASE (13 chars):\nLine A\nLine B\n") + dotted
        + QStringLiteral("OUTPUT after profile (6 chars):\nLine A\n") + dotted
        + QStringLiteral("NODES (3) [depth role: text]:\n"
                         "  [3 AXStaticText] Line A\u23CELine B\n"
                         "  [2 AXHeading] ")
        + QString(80, u'y') + QStringLiteral("\u2026\n  [-1 AXLink] ") + QString(80, u'z') + u'\n' + rule;
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(g_writes, 1);
}

TEST_F(DiagnosticDumpsTest, WindowContextTextCapsNodesAndSuppressesRepeats)
{
    DiagnosticDumps::windowContextText(QStringLiteral("Reader"), std::nullopt, QStringLiteral("none"),
                                       QStringLiteral("same"), QStringLiteral("same"), nodes(151));
    const QString out = output();
    EXPECT_TRUE(out.contains(QStringLiteral("] app=Reader bundle=none profile=none\n")));
    EXPECT_FALSE(out.contains(QStringLiteral("OUTPUT after profile")));
    EXPECT_TRUE(out.contains(QStringLiteral("NODES (151) [depth role: text]:\n")));
    EXPECT_TRUE(out.contains(QStringLiteral("  [1 AXStaticText] n149\n")));
    EXPECT_FALSE(out.contains(QStringLiteral("n150")));
    EXPECT_TRUE(out.endsWith(QStringLiteral("  \u2026 (1 more nodes)\n") + rule));

    // The elements are not part of the identity; the texts and the profile are.
    DiagnosticDumps::windowContextText(QStringLiteral("Reader"), std::nullopt, QStringLiteral("none"),
                                       QStringLiteral("same"), QStringLiteral("same"), nodes(3));
    EXPECT_EQ(g_writes, 1);
    DiagnosticDumps::windowContextText(QStringLiteral("Reader"), std::nullopt, QStringLiteral("mail"),
                                       QStringLiteral("same"), QStringLiteral("same"), nodes(3));
    EXPECT_EQ(g_writes, 2);
}

} // namespace
} // namespace qb::core
