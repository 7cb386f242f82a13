// Scenarios on the simulated desktop: what the field snapshot says about the fields real
// applications present, and how the builder reuses its cached reads.
#include "FieldReadingFixture.h"

#include "Base/log/Logger.h"

using namespace qb::platform;
using namespace qb::platform::sim;
using namespace qb::core;
using qb::test::FieldReadingFixture;

namespace {

// Geometry of the simulated layout at 13 pt: 7.8 pt per character, 17 pt per line, text inset
// 4 pt from the left and 3 pt from the top of the field's frame.
constexpr double kCharacter = 7.8;
constexpr double kLine = 17;

class TextFieldInfoBuilderTest : public FieldReadingFixture {
protected:
    SimFieldSpec spec(const QString& role, const QString& text, std::optional<QRectF> frame = std::nullopt)
    {
        SimFieldSpec s;
        s.role = role;
        s.text = text;
        s.frame = frame;
        return s;
    }
};

void expectRect(const std::optional<QRectF>& actual, QRectF expected)
{
    ASSERT_TRUE(actual.has_value());
    EXPECT_NEAR(actual->x(), expected.x(), 1e-6);
    EXPECT_NEAR(actual->y(), expected.y(), 1e-6);
    EXPECT_NEAR(actual->width(), expected.width(), 1e-6);
    EXPECT_NEAR(actual->height(), expected.height(), 1e-6);
}

} // namespace

TEST_F(TextFieldInfoBuilderTest, NativeSingleLineField)
{
    const QRectF frame(120, 140, 300, 24);
    SimElement& field = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"),
                                       spec(QStringLiteral("AXTextField"), QStringLiteral("Hello wörld 👋🏽 ok"), frame));
    const auto info = snapshot(field);
    ASSERT_TRUE(info.has_value());

    EXPECT_EQ(info->applicationName, QStringLiteral("Notes"));
    EXPECT_EQ(info->pid, field.pid);
    EXPECT_EQ(info->bundleID, QStringLiteral("com.example.Notes"));
    EXPECT_EQ(info->role, QStringLiteral("AXTextField"));
    EXPECT_EQ(info->textContent, QStringLiteral("Hello wörld 👋🏽 ok"));
    // 19 UTF-16 units (the waving hand and its skin tone are two surrogate pairs), 16 characters.
    EXPECT_EQ(info->selectedRange, (qb::core::TextRange{19, 0}));
    EXPECT_EQ(info->cursorPosition, 16);
    EXPECT_FALSE(info->hasSelection);
    // A caret on the right edge of the character before it; the layout gives each character a cell.
    EXPECT_EQ(info->cursorBoundsSource, CursorBoundsSource::boundsForRange);
    expectRect(info->cursorBounds, QRectF(124 + 16 * kCharacter - 1, 143, 2, kLine));
    ASSERT_TRUE(info->fontInfo.has_value());
    EXPECT_EQ(info->fontInfo->fontName, QStringLiteral("Helvetica"));
    EXPECT_EQ(info->fontInfo->familyName, QStringLiteral("Helvetica"));
    EXPECT_DOUBLE_EQ(info->fontInfo->pointSize, 13);
    EXPECT_FALSE(info->fontInfo->sizeWasDefault);
    EXPECT_TRUE(info->fontInfo->foregroundColor.has_value());
    EXPECT_TRUE(info->isAtEndOfLine);
    EXPECT_EQ(info->lineNumber, 0);
    EXPECT_EQ(info->textLeftPadding, 4.0);
    expectRect(info->textAreaBounds, frame);
    EXPECT_FALSE(info->visibleTextAreaBounds.has_value());
    expectRect(info->windowBounds, QRectF(100, 100, 600, 400));
    EXPECT_EQ(info->windowTitle, QStringLiteral("Notes"));
    EXPECT_EQ(info->roleDescription, QStringLiteral("text field"));
    EXPECT_FALSE(info->isMultiline);
    EXPECT_TRUE(info->isCompactField);
    EXPECT_TRUE(info->isLikelyFormField); // a compact single-line text field
    EXPECT_FALSE(info->isLikelySearchField);
    EXPECT_FALSE(info->isLikelyUtilityField);
    EXPECT_FALSE(info->isLikelyCodeEditorSurface);
    EXPECT_FALSE(info->isTerminal);
    EXPECT_FALSE(info->isSecure);
    EXPECT_FALSE(info->isNonEditableWebRoot);
    EXPECT_FALSE(info->reportsEmptyCharacterCount);
    EXPECT_FALSE(info->hardFieldSuppressionReason.has_value());
    EXPECT_FALSE(info->tapSeqAtReadStart.has_value());
    EXPECT_FALSE(info->readStartedAt.has_value());
    EXPECT_TRUE(builder.lastBuildUsedFullReads());

    // Typing reuses the invariants: no window or identifier reads, and the new caret.
    ax.clear();
    desk.typeText(QStringLiteral("!"));
    const auto next = snapshot(field);
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(builder.lastBuildUsedFullReads());
    EXPECT_EQ(next->cursorPosition, 17);
    EXPECT_EQ(next->textLeftPadding, 4.0);
    EXPECT_EQ(ax.readCount(QStringLiteral("AXWindow")), 0);
    EXPECT_EQ(ax.readCount(QStringLiteral("AXPlaceholderValue")), 0);
    EXPECT_EQ(ax.readCount(QStringLiteral("AXValue")), 1);
}

TEST_F(TextFieldInfoBuilderTest, MultiLineEditor)
{
    SimElement& field = desk.openField(QStringLiteral("com.example.Editor"), QStringLiteral("Writer"),
                                       spec(QStringLiteral("AXTextArea"), QStringLiteral("First line  \nSecond line")));
    desk.setSelection(field, {5, 0}); // after "First"
    auto info = snapshot(field);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->isMultiline);
    EXPECT_FALSE(info->isCompactField);
    EXPECT_FALSE(info->isLikelyFormField);
    EXPECT_FALSE(info->isLikelySearchField);
    EXPECT_EQ(info->cursorPosition, 5);
    EXPECT_EQ(info->lineNumber, 0);
    EXPECT_FALSE(info->isAtEndOfLine); // " line" follows
    expectRect(info->cursorBounds, QRectF(124 + 5 * kCharacter - 1, 143, 2, kLine));

    desk.setSelection(field, {10, 0}); // only two spaces before the line feed
    info = snapshot(field);
    EXPECT_TRUE(info->isAtEndOfLine);
    EXPECT_FALSE(builder.lastBuildUsedFullReads());

    // A selection on the second line: the caret is its start, after the "S".
    desk.setSelection(field, {14, 5});
    info = snapshot(field);
    EXPECT_TRUE(info->hasSelection);
    EXPECT_EQ(info->selectedRange, (qb::core::TextRange{14, 5}));
    EXPECT_EQ(info->cursorPosition, 14);
    EXPECT_EQ(info->lineNumber, 1);
    EXPECT_FALSE(info->isAtEndOfLine);
    expectRect(info->cursorBounds, QRectF(124 + kCharacter - 1, 143 + kLine, 2, kLine));

    // The text losing its only line break changes the classification inputs: full reads again.
    desk.setText(field, QStringLiteral("One line"));
    info = snapshot(field);
    EXPECT_TRUE(builder.lastBuildUsedFullReads());
    EXPECT_TRUE(info->isMultiline); // still an AXTextArea
    desk.setText(field, QStringLiteral("One line\nand another"));
    snapshot(field);
    EXPECT_TRUE(builder.lastBuildUsedFullReads());
    desk.setText(field, QStringLiteral("One line\nand another!"));
    snapshot(field);
    EXPECT_FALSE(builder.lastBuildUsedFullReads());
}

TEST_F(TextFieldInfoBuilderTest, WebAreaNeedingTheManualAccessibilitySwitch)
{
    SimFieldSpec s = spec(QStringLiteral("AXWebArea"), QStringLiteral("Hey team\u00A0there"));
    s.quirks.textNeedsManualAccessibility = true;
    SimElement& field = desk.openField(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), s);
    SimApplication& slack = desk.applicationOf(field);
    desk.shipElectronFramework(slack);

    // Asleep: the page answers nothing about its text or caret.
    auto info = snapshot(field);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->textContent.has_value());
    EXPECT_FALSE(info->cursorPosition.has_value());
    EXPECT_FALSE(info->selectedRange.has_value());
    EXPECT_FALSE(info->cursorBounds.has_value());
    EXPECT_EQ(info->cursorBoundsSource, CursorBoundsSource::unspecified);
    EXPECT_TRUE(info->isAtEndOfLine);
    EXPECT_FALSE(info->isNonEditableWebRoot); // the web area is its own editable ancestor

    enabler.wakeIfNeeded(ax.applicationElement(slack.pid()), slack.pid());
    EXPECT_EQ(ax.writes, (QStringList{QStringLiteral("AXManualAccessibility=true"),
                                      QStringLiteral("AXEnhancedUserInterface=true")}));
    EXPECT_TRUE(enabler.manualAccessibilityEnabledAt(slack.pid()).has_value());

    // Awake: text and selection come through the text markers; the no-break space of the web
    // text becomes a plain space; the caret is the text-marker caret.
    info = snapshot(field);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->textContent, QStringLiteral("Hey team there"));
    EXPECT_EQ(info->selectedRange, (qb::core::TextRange{14, 0}));
    EXPECT_EQ(info->cursorPosition, 14);
    EXPECT_EQ(info->cursorBoundsSource, CursorBoundsSource::textMarkerCaret);
    expectRect(info->cursorBounds, QRectF(124 + 14 * kCharacter, 143, 0, kLine));
    ASSERT_TRUE(info->fontInfo.has_value());
    EXPECT_EQ(info->fontInfo->fontName, QStringLiteral("Helvetica"));
    EXPECT_TRUE(info->isAtEndOfLine);
    EXPECT_TRUE(info->isMultiline); // a tall page
    EXPECT_FALSE(info->textLeftPadding.has_value()); // never measured in a browser engine
    EXPECT_FALSE(info->hardFieldSuppressionReason.has_value());
    EXPECT_TRUE(enabler.isChromiumFamily(slack.pid()));
    EXPECT_TRUE(enabler.isElectronProcess(slack.pid()));
}

TEST_F(TextFieldInfoBuilderTest, FieldWithoutBoundsForRangeGetsTheLineNumberEstimate)
{
    SimFieldSpec s = spec(QStringLiteral("AXTextArea"), QStringLiteral("one\ntwo\nthree\nfour"));
    s.quirks.noBoundsForRange = true;
    s.font.shape = SimFontShape::fontObject;
    s.font.name = QStringLiteral("Menlo");
    s.font.size = 12;
    SimElement& field = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), s);
    auto info = snapshot(field);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->lineNumber, 3);
    EXPECT_EQ(info->cursorPosition, 18);
    EXPECT_EQ(info->cursorBoundsSource, CursorBoundsSource::lineNumberEstimate);
    // Line 3 of a field at (120, 140): 140 + 3 × 16.52; x = 120 + 8 + width of "four" in the
    // caret's 12 pt Menlo (4 units × 0.5 × 12).
    expectRect(info->cursorBounds, QRectF(128 + 24, 140 + 3 * 16.52, 2, 16.52));
    ASSERT_TRUE(info->fontInfo.has_value());
    EXPECT_EQ(info->fontInfo->fontName, QStringLiteral("Menlo"));
    EXPECT_EQ(info->fontInfo->familyName, QStringLiteral("Menlo"));
    EXPECT_DOUBLE_EQ(info->fontInfo->pointSize, 12);
    EXPECT_FALSE(info->textLeftPadding.has_value()); // neither character bounds nor text markers
    EXPECT_TRUE(info->isAtEndOfLine);

    // Without a platform font at the caret the width is measured in the 14 pt system font.
    field.font.shape = SimFontShape::axFontDictionary;
    info = snapshot(field);
    expectRect(info->cursorBounds, QRectF(128 + 28, 140 + 3 * 16.52, 2, 16.52));
}

TEST_F(TextFieldInfoBuilderTest, SecureFieldsGiveNoSnapshotAndNoTextRead)
{
    SimFieldSpec s = spec(QStringLiteral("AXTextField"), QStringLiteral("hunter2"));
    s.secure = true;
    SimElement& field = desk.openField(QStringLiteral("com.example.Bank"), QStringLiteral("Bank"), s);
    const auto element = desk.elementRef(field);
    ax.clear();
    EXPECT_FALSE(builder.build(element, QStringLiteral("AXTextField"), false).has_value()); // subrole says secure
    EXPECT_FALSE(builder.build(element, QStringLiteral("AXSecureTextField"), false).has_value());
    EXPECT_EQ(ax.readCount(QStringLiteral("AXValue")), 0);
    EXPECT_EQ(ax.readCount(QStringLiteral("AXAttributedStringForRange")), 0);
    EXPECT_FALSE(builder.cachedInvariants().has_value());

    // A caller that knows the field is secure is believed, even after a cached plain read.
    SimElement& plain = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"),
                                       spec(QStringLiteral("AXTextField"), QStringLiteral("visible")));
    ASSERT_TRUE(snapshot(plain).has_value());
    EXPECT_FALSE(builder.build(desk.elementRef(plain), plain.role, true).has_value());
}

TEST_F(TextFieldInfoBuilderTest, SlowFieldReusesItsInvariantsAndSurvivesTimeouts)
{
    SimFieldSpec s = spec(QStringLiteral("AXTextArea"), QStringLiteral("Dear team,\nthanks"));
    s.quirks.readLatency = 0.1;
    SimElement& field = desk.openField(QStringLiteral("com.example.Mailer"), QStringLiteral("Mailer"), s);

    double t0 = loop.now();
    auto full = snapshot(field);
    const double fullCost = loop.now() - t0;
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->textContent, QStringLiteral("Dear team,\nthanks"));
    EXPECT_EQ(full->cursorPosition, 17);

    desk.typeText(QStringLiteral("!"));
    t0 = loop.now();
    const auto typed = snapshot(field);
    const double typedCost = loop.now() - t0;
    ASSERT_TRUE(typed.has_value());
    EXPECT_FALSE(builder.lastBuildUsedFullReads());
    EXPECT_EQ(typed->cursorPosition, 18);
    EXPECT_LT(typedCost, fullCost); // each keystroke skips the invariant reads

    // Past the 0.5 s messaging timeout every read of the field fails: a field whose kind cannot
    // be read may be a password field, so nothing of it is taken, and no read blocks longer than
    // the timeout. Once it answers again it is read as before.
    field.quirks.readLatency = 0.8;
    ax.clear();
    t0 = loop.now();
    EXPECT_FALSE(snapshot(field, true).has_value());
    EXPECT_FALSE(ax.reads.empty());
    EXPECT_LE(loop.now() - t0, 0.5 * ax.reads.size() + 1e-9);
    field.quirks.readLatency = 0.1;
    const auto answered = snapshot(field, true);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->textContent, QStringLiteral("Dear team,\nthanks!"));
}

TEST_F(TextFieldInfoBuilderTest, AWindowThatDidNotAnswerAtFirstIsLookedForAgain)
{
    // The application was too busy to say its window when the field was first read: the next
    // snapshots of the same field, which reuse the rest of that read, still look for it.
    SimFieldSpec s = spec(QStringLiteral("AXTextArea"), QStringLiteral("Dear team"));
    s.quirks.failingAttributes = {QStringLiteral("AXWindow")};
    s.quirks.failWith = AccessibilityError::cannotComplete;
    SimElement& field = desk.openField(QStringLiteral("com.example.Mailer"), QStringLiteral("Mailer"), s);
    const auto first = snapshot(field);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->windowBounds.has_value());
    field.quirks.failingAttributes.clear();
    desk.typeText(QStringLiteral("!"));
    const auto typed = snapshot(field);
    ASSERT_TRUE(typed.has_value());
    EXPECT_FALSE(builder.lastBuildUsedFullReads());
    expectRect(typed->windowBounds, QRectF(100, 100, 600, 400));
    EXPECT_EQ(typed->windowTitle, QStringLiteral("Mailer"));
}

TEST_F(TextFieldInfoBuilderTest, LaggingCaretAfterALineBreakIsHealedInWebTextOnly)
{
    // The field reports its caret where it was before the line break was typed.
    const auto lagging = [&](const QString& bundle) -> SimElement& {
        SimElement& field = desk.openField(bundle, bundle.section(QLatin1Char('.'), -1),
                                           spec(QStringLiteral("AXTextArea"), QStringLiteral("abcde")));
        EXPECT_EQ(snapshot(field)->cursorPosition, 5);
        desk.setText(field, QStringLiteral("abcde\n"));
        field.extraAttributes = {{QStringLiteral("AXSelectedTextRange"), AccessibilityValue(qb::platform::TextRange{5, 0})}};
        return field;
    };
    SimElement& browser = lagging(QStringLiteral("com.google.Chrome"));
    auto info = snapshot(browser);
    EXPECT_EQ(info->selectedRange, (qb::core::TextRange{5, 0}));
    EXPECT_EQ(info->cursorPosition, 6); // healed to the end of the edit
    EXPECT_EQ(snapshot(browser)->cursorPosition, 6); // and kept while nothing changes

    // A native text view is taken at its word.
    EXPECT_EQ(snapshot(lagging(QStringLiteral("com.example.Notes")))->cursorPosition, 5);
}

namespace {
QStringList g_logLines;
void captureLog(const QByteArray& line) { g_logLines << QString::fromUtf8(line); }
} // namespace

TEST_F(TextFieldInfoBuilderTest, TextFilters)
{
    // The placeholder reported as the value is no text; one INFO line names the application.
    SimFieldSpec s = spec(QStringLiteral("AXTextField"), QStringLiteral("Search mail"), QRectF(120, 140, 300, 24));
    s.placeholder = QStringLiteral("Search mail");
    SimElement& field = desk.openField(QStringLiteral("com.example.Mailer"), QStringLiteral("Mailer"), s);
    g_logLines.clear();
    qb::base::Logger::setSinkForTesting(captureLog);
    const auto info = snapshot(field);
    qb::base::Logger::setSinkForTesting(nullptr);
    EXPECT_FALSE(info->textContent.has_value());
    ASSERT_EQ(g_logLines.size(), 1);
    EXPECT_TRUE(g_logLines[0].contains(
        QStringLiteral("[PLACEHOLDER] Filtered placeholder text: \"Search mail\" | app: Mailer")));
    EXPECT_TRUE(info->isLikelySearchField);

    // A no-break space in a native application's text view stays.
    SimElement& native = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"),
                                        spec(QStringLiteral("AXTextArea"), QStringLiteral("a\u00A0b")));
    EXPECT_EQ(snapshot(native)->textContent, QStringLiteral("a\u00A0b"));

    // Text shown while the character count says 0, with the caret at 0.
    SimElement& empty = desk.openField(QStringLiteral("com.example.Chat"), QStringLiteral("Chat"),
                                       spec(QStringLiteral("AXTextArea"), QStringLiteral("abc")));
    empty.extraAttributes = {{QStringLiteral("AXNumberOfCharacters"), AccessibilityValue::integer(0)}};
    desk.setSelection(empty, {0, 0});
    EXPECT_TRUE(snapshot(empty)->reportsEmptyCharacterCount);
    desk.setSelection(empty, {1, 0});
    EXPECT_FALSE(snapshot(empty)->reportsEmptyCharacterCount);
}

TEST_F(TextFieldInfoBuilderTest, TerminalPaddingGateAndInlineImages)
{
    SimElement& terminal = desk.openField(QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal"),
                                          spec(QStringLiteral("AXTextArea"), QStringLiteral("$ ls")));
    auto info = snapshot(terminal);
    EXPECT_TRUE(info->isTerminal);
    EXPECT_FALSE(info->textLeftPadding.has_value());
    builder.terminalEnabledBundleIDs.insert(QStringLiteral("com.apple.Terminal"));
    info = snapshot(terminal, true);
    EXPECT_EQ(info->textLeftPadding, 4.0);

    SimElement& composer = desk.openField(QStringLiteral("com.hnc.Discord"), QStringLiteral("Discord"),
                                          spec(QStringLiteral("AXTextArea"), QStringLiteral("look")));
    SimElement& group = desk.addElement(*composer.window, &composer, QStringLiteral("AXGroup"));
    desk.addElement(*composer.window, &group, QStringLiteral("AXImage"));
    EXPECT_FALSE(snapshot(composer)->hardFieldSuppressionReason.has_value()); // one line: not searched
    desk.setText(composer, QStringLiteral("look\nhere"));
    EXPECT_EQ(snapshot(composer)->hardFieldSuppressionReason, QStringLiteral("inline-emoji"));
    EXPECT_TRUE(builder.hasInlineImage(QStringLiteral("com.hnc.Discord"), QStringLiteral("a\rb"), desk.elementRef(composer)));
    EXPECT_FALSE(builder.hasInlineImage(QStringLiteral("com.example.Chat"), QStringLiteral("a\nb"), desk.elementRef(composer)));
}

TEST_F(TextFieldInfoBuilderTest, VisibleTextAreaOfTallFieldsInsideClippingAncestors)
{
    SimApplication& app = desk.addApplication(QStringLiteral("com.example.Docs"), QStringLiteral("Docs"));
    SimWindow& window = desk.addWindow(app, QStringLiteral("Doc"), QRectF(0, 0, 1000, 1000));
    SimElement& scroller = desk.addElement(window, nullptr, QStringLiteral("AXScrollArea"), QRectF(0, 100, 800, 300));
    SimElement& narrow = desk.addElement(window, &scroller, QStringLiteral("AXGroup"), QRectF(0, 0, 119, 1000));
    SimElement& tall = desk.addElement(window, &narrow, QStringLiteral("AXTextArea"), QRectF(100, 50, 500, 600));
    const auto element = desk.elementRef(tall);

    // The 19 pt wide overlap with the narrow group is ignored; the scroller clips to 300 pt.
    expectRect(builder.visibleTextAreaBounds(QRectF(100, 50, 500, 600), element, false), QRectF(100, 100, 500, 300));
    EXPECT_FALSE(builder.visibleTextAreaBounds(QRectF(100, 50, 500, 239), element, false).has_value());
    EXPECT_FALSE(builder.visibleTextAreaBounds(QRectF(100, 50, 500, 600), element, true).has_value());
    EXPECT_FALSE(builder.visibleTextAreaBounds(QRectF(100, 150, 500, 240), element, false).has_value()); // not clipped
}

// A field that has a caret and cannot tell it now (a word processor in the middle of an edit) is
// read with its text and no caret, which is no place for a suggestion; a field that has no caret
// to tell is taken as written at its end, as before.
TEST_F(TextFieldInfoBuilderTest, ACaretThatCannotBeReadNowIsNowhereAndNotAtTheStart)
{
    const QString text = QString::fromUtf16(u"And \U0001F642 and \U0001F389 and");
    struct Case {
        const char* name;
        AccessibilityError error;
        bool atEndOfLine;
    };
    const Case cases[] = {
        {"could not answer now", AccessibilityError::cannotComplete, false},
        {"failed otherwise", AccessibilityError::failure, false},
        {"has no caret", AccessibilityError::noValue, true},
        {"has no such attribute", AccessibilityError::attributeUnsupported, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFieldSpec s = spec(QStringLiteral("AXTextArea"), text);
        s.quirks.failingAttributes = {QStringLiteral("AXSelectedTextRange")};
        s.quirks.failWith = c.error;
        SimElement& field = desk.openField(QStringLiteral("org.example.Words"), QStringLiteral("Words"), s);
        const auto info = snapshot(field, true);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->textContent, text);
        EXPECT_FALSE(info->cursorPosition.has_value());
        EXPECT_EQ(info->isAtEndOfLine, c.atEndOfLine);
    }
}
