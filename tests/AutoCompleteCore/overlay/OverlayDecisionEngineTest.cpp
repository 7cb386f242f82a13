#include "AutoCompleteCore/overlay/OverlayDecisionEngine.h"

#include <gtest/gtest.h>

using namespace qb::core;

namespace {

const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kFirefox = QStringLiteral("org.mozilla.firefox");

TextFieldInfo field(const QString& text, std::optional<qsizetype> caret, std::optional<QString> bundle = QStringLiteral("com.example.notes"))
{
    TextFieldInfo info;
    info.applicationName = QStringLiteral("Notes");
    info.bundleID = bundle;
    info.textContent = text;
    info.cursorPosition = caret;
    info.isAtEndOfLine = true;
    return info;
}

} // namespace

TEST(OverlayDecision, FieldRulesInOrder)
{
    struct Case {
        const char* name;
        std::function<void(TextFieldInfo&, OverlayDecisionEngine&)> setup;
        OverlayVerdict expected;
    };
    const Case cases[] = {
        {"terminal", [](auto& f, auto&) { f.isTerminal = true; }, {false, "terminal"}},
        {"terminal allowed", [](auto& f, auto& e) { f.isTerminal = true; e.terminalEnabledBundleIDs = {*f.bundleID}; }, {true, "end-of-line"}},
        {"terminal without bundle", [](auto& f, auto& e) { f.isTerminal = true; e.terminalEnabledBundleIDs = {*f.bundleID}; f.bundleID.reset(); }, {false, "terminal"}},
        {"code editor", [](auto& f, auto&) { f.isLikelyCodeEditorSurface = true; }, {false, "code-editor"}},
        {"secure", [](auto& f, auto&) { f.isSecure = true; }, {false, "secure"}},
        {"web root", [](auto& f, auto&) { f.isNonEditableWebRoot = true; }, {false, "non-editable-web-root"}},
        {"hard reason", [](auto& f, auto&) { f.hardFieldSuppressionReason = QStringLiteral("combo-box"); }, {false, "combo-box"}},
        {"search balanced", [](auto& f, auto&) { f.isLikelySearchField = true; }, {false, "search-field"}},
        {"search everywhere", [](auto& f, auto& e) { f.isLikelySearchField = true; e.inputFieldPolicy = InputFieldPolicy::everywhere; }, {true, "end-of-line"}},
        {"form", [](auto& f, auto&) { f.isLikelyFormField = true; }, {false, "form-field"}},
        {"empty", [](auto& f, auto&) { f.textContent = QString(); }, {false, "empty"}},
        {"invisible only", [](auto& f, auto&) { f.textContent = QStringLiteral("\u200B\n  "); f.cursorPosition = 4; }, {false, "invisible-only"}},
        {"placeholder echo", [](auto& f, auto&) { f.placeholderValue = f.textContent; }, {false, "placeholder-only"}},
        {"empty count", [](auto& f, auto&) { f.reportsEmptyCharacterCount = true; }, {false, "placeholder-only"}},
        {"selection", [](auto& f, auto&) { f.hasSelection = true; }, {false, "selection"}},
        {"mid line", [](auto& f, auto&) { f.isAtEndOfLine = false; }, {false, "mid-line"}},
        {"unknown caret", [](auto& f, auto&) { f.cursorPosition.reset(); f.textContent = QStringLiteral("a"); }, {true, "end-of-line"}},
        {"browser first read at end", [](auto& f, auto&) { f.bundleID = kChrome; }, {false, "placeholder-suspect"}},
        {"browser caret inside", [](auto& f, auto&) { f.bundleID = kChrome; f.cursorPosition = 3; f.isAtEndOfLine = true; }, {true, "end-of-line"}},
    };
    for (const Case& c : cases) {
        OverlayDecisionEngine engine(OverlayMode::auto_, InputFieldPolicy::balanced);
        TextFieldInfo info = field(QStringLiteral("Hello there"), 11);
        c.setup(info, engine);
        EXPECT_EQ(engine.shouldShowOverlay(info), c.expected) << c.name;
    }
}

TEST(OverlayDecision, BrowserPlaceholderSuspicionEndsAfterAnEdit)
{
    OverlayDecisionEngine engine(OverlayMode::auto_, InputFieldPolicy::balanced);
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Search"), 6, kChrome)).reason, QStringLiteral("placeholder-suspect"));
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Search m"), 8, kChrome)), (OverlayVerdict{true, "end-of-line"}));
    // A later snapshot without a bundle identifier keeps the remembered browser hosting.
    engine.resetFieldSession();
    engine.shouldShowOverlay(field(QStringLiteral("Typed"), 5, kChrome));
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Typed"), 5, std::nullopt)).reason, QStringLiteral("placeholder-suspect"));
    // An emptied field forgets the edit.
    engine.shouldShowOverlay(field(QStringLiteral("Typed more"), 10, kChrome));
    engine.shouldShowOverlay(field(QString(), 0, kChrome));
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Typed"), 5, kChrome)).reason, QStringLiteral("placeholder-suspect"));
}

// Text that grew under the user's own keys since the field was first seen is theirs: a fresh
// browser field's first sentence read in one snapshot is no placeholder. A field first seen with
// text that does not grow stays suspect, keys or not.
TEST(OverlayDecision, TextGrownByTheUsersKeysIsNoPlaceholder)
{
    std::uint64_t keys = 0;
    OverlayDecisionEngine engine(OverlayMode::auto_, InputFieldPolicy::balanced);
    engine.userPrintableKeystrokes = [&keys] { return keys; };
    const OverlayVerdict eligible{true, "end-of-line"};

    EXPECT_EQ(engine.shouldShowOverlay(field(QString(), 0, kChrome)).reason, QStringLiteral("empty"));
    keys += 16;
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Once upon a time"), 16, kChrome)), eligible);
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Once upon a time"), 16, kChrome)), eligible);

    // Grown, but not by keys: another program filled it.
    engine.resetFieldSession();
    engine.shouldShowOverlay(field(QString(), 0, kChrome));
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Filled in"), 9, kChrome)).reason, QStringLiteral("placeholder-suspect"));

    // First seen with text: keys that do not make it longer leave it suspect.
    int recent = 0;
    engine.recentUserKeystrokesIn = [&recent](qint32) { return recent; };
    engine.resetFieldSession();
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Search"), 6, kChrome)).reason, QStringLiteral("placeholder-suspect"));
    keys += 1;
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Search"), 6, kChrome)).reason, QStringLiteral("placeholder-suspect"));

    // First seen with text the user's recent keys in that application typed (the focus was
    // announced after the typing): theirs. Fewer recent keys than characters: suspect.
    recent = 16;
    engine.resetFieldSession();
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Once upon a time"), 16, kChrome)), eligible);
    recent = 3;
    engine.resetFieldSession();
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Once upon a time"), 16, kChrome)).reason,
              QStringLiteral("placeholder-suspect"));

    // Read empty after the keys were counted but before the browser showed them, then read with
    // the whole sentence: the keys are still the user's.
    recent = 16;
    engine.resetFieldSession();
    EXPECT_EQ(engine.shouldShowOverlay(field(QString(), 0, kChrome)).reason, QStringLiteral("empty"));
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Once upon a time"), 16, kChrome)), eligible);
    // No recent keys there: what appears in the emptied field is not theirs.
    recent = 0;
    engine.resetFieldSession();
    engine.shouldShowOverlay(field(QString(), 0, kChrome));
    EXPECT_EQ(engine.shouldShowOverlay(field(QStringLiteral("Filled in"), 9, kChrome)).reason, QStringLiteral("placeholder-suspect"));
}

TEST(OverlayDecision, CaretLineTable)
{
    struct Case {
        const char* text;
        qsizetype caret;
        OverlayVerdict expected;
    };
    const Case cases[] = {
        {"ab", 0, {false, "start"}},
        {"ab\n", 3, {false, "line-start"}},
        {"ab\r\n", 3, {false, "line-start"}}, // CR LF is one character
        {"ab\nc", 4, {false, "line-too-short"}},
        {"ab\ncd", 5, {true, "end-of-line"}},
        {"ab\n \u200Bc", 6, {false, "line-too-short"}},
        {" \u200B", 2, {false, "invisible-before-cursor"}},
        {"ab", 9, {true, "end-of-line"}}, // a caret beyond the end takes the whole text
        {"e\u0301f", 2, {true, "end-of-line"}}, // counted in user-perceived characters
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayDecisionEngine::caretLineEligibility(c.caret, QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(OverlayDecision, StyleByModeAndCaretTrust)
{
    auto browserField = [](double caretHeight, CursorBoundsSource source) {
        TextFieldInfo f = field(QStringLiteral("x"), 1, kChrome);
        f.cursorBounds = QRectF(100, 100, 2, caretHeight);
        f.textAreaBounds = QRectF(90, 90, 400, 100);
        f.cursorBoundsSource = source;
        return f;
    };
    struct Case {
        OverlayMode mode;
        TextFieldInfo info;
        OverlayStyle expected;
    };
    TextFieldInfo outside = browserField(16, CursorBoundsSource::boundsForRange);
    outside.cursorBounds = QRectF(100, 230, 2, 16); // centre 238 > 90 + 100 + 20
    TextFieldInfo defaultSize = browserField(16, CursorBoundsSource::unspecified);
    defaultSize.fontInfo = FontInfo{};
    defaultSize.fontInfo->sizeWasDefault = true;
    TextFieldInfo native = field(QStringLiteral("x"), 1);
    const Case cases[] = {
        {OverlayMode::auto_, browserField(80, CursorBoundsSource::textMarkerCaret), OverlayStyle::bubble},
        {OverlayMode::inline_, browserField(80, CursorBoundsSource::textMarkerCaret), OverlayStyle::hidden},
        {OverlayMode::bubble, browserField(80, CursorBoundsSource::textMarkerCaret), OverlayStyle::bubble},
        {OverlayMode::auto_, browserField(72, CursorBoundsSource::textMarkerCaret), OverlayStyle::inline_},
        {OverlayMode::auto_, browserField(8, CursorBoundsSource::textMarkerCaret), OverlayStyle::inline_},
        {OverlayMode::auto_, browserField(16, CursorBoundsSource::textMarkerLineBox), OverlayStyle::bubble},
        {OverlayMode::auto_, browserField(16, CursorBoundsSource::lineNumberEstimate), OverlayStyle::bubble},
        {OverlayMode::auto_, outside, OverlayStyle::bubble},
        {OverlayMode::auto_, defaultSize, OverlayStyle::bubble},
        {OverlayMode::auto_, native, OverlayStyle::inline_}, // no caret needed outside browsers
        {OverlayMode::bubble, native, OverlayStyle::bubble},
    };
    for (const Case& c : cases) {
        OverlayDecisionEngine engine(c.mode, InputFieldPolicy::balanced);
        EXPECT_EQ(engine.overlayStyle(c.info), c.expected);
    }

    // A browser once measured reliable keeps inline across a degraded first read after focus.
    OverlayDecisionEngine engine(OverlayMode::auto_, InputFieldPolicy::balanced);
    EXPECT_EQ(engine.overlayStyleOnFocusChange(browserField(80, CursorBoundsSource::textMarkerCaret)), OverlayStyle::bubble);
    engine.overlayStyle(browserField(16, CursorBoundsSource::textMarkerCaret));
    engine.resetFieldSession();
    EXPECT_EQ(engine.overlayStyleOnFocusChange(browserField(80, CursorBoundsSource::textMarkerCaret)), OverlayStyle::inline_);
    EXPECT_EQ(engine.overlayStyle(browserField(80, CursorBoundsSource::textMarkerCaret)), OverlayStyle::bubble);
    TextFieldInfo gecko = browserField(80, CursorBoundsSource::textMarkerCaret);
    gecko.bundleID = kFirefox; // judged on the area test alone, whatever the source
    EXPECT_EQ(engine.overlayStyle(gecko), OverlayStyle::inline_);
}

TEST(OverlayDecision, CaretOutsideTextAreaEdges)
{
    const QRectF area(100, 100, 200, 50);
    EXPECT_FALSE(OverlayDecisionEngine::isCaretOutsideTextArea(QRectF(320, 70, 2, 20), area)); // exactly 20 right, centre 80
    EXPECT_TRUE(OverlayDecisionEngine::isCaretOutsideTextArea(QRectF(320.5, 100, 2, 20), area));
    EXPECT_TRUE(OverlayDecisionEngine::isCaretOutsideTextArea(QRectF(150, 60, 2, 18), area)); // centre 69 < 80
    EXPECT_FALSE(OverlayDecisionEngine::isCaretOutsideTextArea(QRectF(qQNaN(), qQNaN(), 2, 18), area));
}

// Outside browsers a caret is trusted unless it plainly cannot be placed: a text field with text
// before the caret on its line whose caret is missing, estimated, off the field, or frozen.
TEST(OverlayDecision, NativeTextFieldWithAnUnplaceableCaretGoesToTheBubble)
{
    auto notes = [](const QString& text, qsizetype caret, std::optional<QRectF> rect,
                    CursorBoundsSource source = CursorBoundsSource::boundsForRange) {
        TextFieldInfo f = field(text, caret);
        f.role = QStringLiteral("AXTextArea");
        f.textAreaBounds = QRectF(100, 100, 400, 300);
        f.cursorBounds = rect;
        f.cursorBoundsSource = rect ? source : CursorBoundsSource::unspecified;
        return f;
    };
    const QRectF caret(180, 140, 2, 17);
    TextFieldInfo noArea = notes(QStringLiteral("Hello\nthere"), 11, std::nullopt);
    noArea.textAreaBounds.reset();
    TextFieldInfo group = notes(QStringLiteral("Hello\nthere"), 11, std::nullopt);
    group.role = QStringLiteral("AXGroup");
    struct Case {
        const char* name;
        TextFieldInfo info;
        OverlayStyle expected;
    };
    const Case cases[] = {
        {"measured caret", notes(QStringLiteral("Hello\nthere"), 11, caret), OverlayStyle::inline_},
        {"no caret after text", notes(QStringLiteral("Hello\nthere"), 11, std::nullopt), OverlayStyle::bubble},
        {"estimated caret", notes(QStringLiteral("Hello\nthere"), 11, caret, CursorBoundsSource::lineNumberEstimate), OverlayStyle::bubble},
        {"caret far below the field", notes(QStringLiteral("Hello"), 5, QRectF(180, 700, 2, 17)), OverlayStyle::bubble},
        // Nothing to measure a caret from: not the application's fault, and no reason to leave inline.
        {"empty field", notes(QString(), 0, std::nullopt), OverlayStyle::inline_},
        {"caret at a line start", notes(QStringLiteral("Hello\n"), 6, std::nullopt), OverlayStyle::inline_},
        {"no text area", noArea, OverlayStyle::inline_},
        {"not a text field", group, OverlayStyle::inline_},
    };
    for (const Case& c : cases) {
        OverlayDecisionEngine engine(OverlayMode::auto_, InputFieldPolicy::balanced);
        EXPECT_EQ(engine.overlayStyle(c.info), c.expected) << c.name;
        OverlayDecisionEngine inlineOnly(OverlayMode::inline_, InputFieldPolicy::balanced);
        EXPECT_EQ(inlineOnly.overlayStyle(c.info), c.expected == OverlayStyle::bubble ? OverlayStyle::hidden : OverlayStyle::inline_)
            << c.name;
    }
}

TEST(OverlayDecision, ACaretThatStaysPutWhileTheCaretMovesAlongItsLineIsFrozenUntilItMovesAgain)
{
    auto notes = [](const QString& text, QRectF rect) {
        TextFieldInfo f = field(text, text.size());
        f.role = QStringLiteral("AXTextArea");
        f.textAreaBounds = QRectF(100, 100, 400, 300);
        f.cursorBounds = rect;
        f.cursorBoundsSource = CursorBoundsSource::boundsForRange;
        return f;
    };
    const QRectF stuck(132, 63 + 100, 2, 16);
    OverlayDecisionEngine engine(OverlayMode::auto_, InputFieldPolicy::balanced);
    EXPECT_EQ(engine.overlayStyle(notes(QStringLiteral("One\nTwo"), stuck)), OverlayStyle::inline_);
    EXPECT_EQ(engine.overlayStyle(notes(QStringLiteral("One\nTwo"), stuck)), OverlayStyle::inline_); // same caret, same place
    EXPECT_EQ(engine.overlayStyle(notes(QStringLiteral("One\nTwo t"), stuck)), OverlayStyle::bubble);
    // Re-reading the same frozen snapshot is no new evidence: still untrusted.
    EXPECT_EQ(engine.overlayStyle(notes(QStringLiteral("One\nTwo t"), stuck)), OverlayStyle::bubble);
    // A caret that moves with its text again is trusted again, and frozen again when it stops.
    EXPECT_EQ(engine.overlayStyle(notes(QStringLiteral("One\nTwo th"), stuck.translated(9, 0))), OverlayStyle::inline_);
    EXPECT_EQ(engine.overlayStyle(notes(QStringLiteral("One\nTwo the"), stuck.translated(18, 0))), OverlayStyle::inline_);
    EXPECT_EQ(engine.overlayStyle(notes(QStringLiteral("One\nTwo ther"), stuck.translated(18, 0))), OverlayStyle::bubble);
    engine.resetFieldSession();
    EXPECT_EQ(engine.overlayStyle(notes(QStringLiteral("One\nTwo ther"), stuck.translated(18, 0))), OverlayStyle::inline_);
    // A caret that moves with its text is trusted however many snapshots come.
    OverlayDecisionEngine moving(OverlayMode::auto_, InputFieldPolicy::balanced);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(moving.overlayStyle(notes(QStringLiteral("One\nTwo") + QString(i, QLatin1Char('x')), stuck.translated(8 * i, 0))),
                  OverlayStyle::inline_);
    // A new line at the same height (a wrapped line the field reports alike) is no evidence.
    OverlayDecisionEngine wrapped(OverlayMode::auto_, InputFieldPolicy::balanced);
    wrapped.overlayStyle(notes(QStringLiteral("One\nTwo"), stuck));
    EXPECT_EQ(wrapped.overlayStyle(notes(QStringLiteral("One\nTwo\nab"), stuck)), OverlayStyle::inline_);
}
