// The controller's small rules: the debounce delay, the echo of its own insertion, the space seam
// at a typed boundary, caret screening, padding ground truth and the pause-cadence hold reason.
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

TEST_F(ControllerScenario, TheDebounceIsShorterInsideAWordAndCoalescesKeystrokes)
{
    openNotes(QStringLiteral("Hi"));
    start();
    struct Case {
        QString typed;
        double delay; // balanced cadence
    };
    const Case cases[] = {
        {QStringLiteral("a"), 0.08},      {QStringLiteral("7"), 0.08}, {QStringLiteral("'"), 0.08},
        {QString(QChar(0x2019)), 0.08}, {QStringLiteral(" "), 0.12}, {QStringLiteral(","), 0.12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QString text = QStringLiteral("Hi") + c.typed;
        desk.setText(*field, text, qb::platform::TextRange{text.size(), 0});
        loop.runUntilIdle();
        const auto before = source->requests.size();
        loop.advance(c.delay - 0.005);
        EXPECT_EQ(source->requests.size(), before);
        loop.advance(0.01);
        ASSERT_EQ(source->requests.size(), before + 1);
        EXPECT_EQ(lastRequest().textBefore, text);
        loop.advance(0.6);
    }

    // Two changes 0.05 s apart: one request, for the second, after the second's delay.
    const auto before = source->requests.size();
    const auto encodes = source->preEncodes.size();
    desk.setText(*field, QStringLiteral("Hi t"), qb::platform::TextRange{4, 0});
    loop.advance(0.05);
    desk.setText(*field, QStringLiteral("Hi th"), qb::platform::TextRange{5, 0});
    loop.runUntilIdle();
    loop.advance(0.075);
    EXPECT_EQ(source->requests.size(), before);
    loop.advance(0.01);
    ASSERT_EQ(source->requests.size(), before + 1);
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Hi th"));
    EXPECT_EQ(source->preEncodes.size(), encodes + 2);
    EXPECT_GE(source->cancels, 2); // each keystroke cancelled the work before it
}

TEST_F(ControllerScenario, TheEchoOfTheSystemsOwnInsertionIsRecognisedOnce)
{
    openNotes();
    start();
    auto& signature = controller->keyHandlers()->lastInsertEchoSignature;
    const double t0 = loop.now();
    const auto arm = [&](const QString& payload) {
        signature = InsertEchoSignature{InsertEchoSignature::Armed{payload, QStringLiteral("Dear Sam, I "), t0, 1}};
    };
    const auto verdict = [&](double at, const QString& text) {
        return controller->fieldChangeEchoesTyping(t0 + at, text, text.size());
    };

    arm(QStringLiteral("hope "));
    EXPECT_EQ(verdict(0.1, QStringLiteral("Dear Sam, I hope ")), false);
    EXPECT_TRUE(std::holds_alternative<InsertEchoSignature::Retired>(signature->value));
    EXPECT_EQ(verdict(0.2, QStringLiteral("Dear Sam, I hope ")), false); // the same echo reported again
    EXPECT_EQ(verdict(0.3, QStringLiteral("Dear Sam, I hope y")), true);
    EXPECT_FALSE(signature.has_value());

    arm(QStringLiteral("hope "));
    EXPECT_EQ(verdict(0.1, QStringLiteral("Dear Sam, I hope  ")), true); // a longer trailing run is typing
    EXPECT_FALSE(signature.has_value());

    arm(QString(QStringLiteral("hope")) + QChar(0x00A0));
    EXPECT_EQ(verdict(0.1, QStringLiteral("Dear Sam, I hope ")), false); // a no-break space counts as a space

    arm(QStringLiteral("hope "));
    EXPECT_EQ(verdict(2.0, QStringLiteral("Dear Sam, I hope ")), true); // too late to be the echo
    EXPECT_TRUE(signature.has_value());
    EXPECT_EQ(controller->fieldChangeEchoesTyping(t0 + 0.1, std::nullopt, std::nullopt), std::nullopt);
}

// Whether the field already ends in the seam's space is the insertion's to tell, from its own
// reading of the field (InsertionVerificationTest); the engine only says where it may: a route that
// types the text, and a text that opens with a space.
TEST_F(ControllerScenario, ALeadingSpaceMayRepeatOnlyAtATypedBoundary)
{
    openNotes();
    start();
    const QString typedApp = QStringLiteral("ch.protonmail.desktop");
    struct Case {
        const char* name;
        QString bundle;
        QString inserted;
        bool mayRepeat;
    };
    const Case cases[] = {
        {"typed route, opening space", typedApp, QStringLiteral(" you"), true},
        {"typed route, no opening space", typedApp, QStringLiteral("you"), false},
        {"route that does not type", QStringLiteral("com.example.Notes"), QStringLiteral(" you"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextFieldInfo info;
        info.applicationName = QStringLiteral("App");
        info.bundleID = c.bundle;
        info.role = QStringLiteral("AXTextArea");
        info.textContent = QStringLiteral("Hi ");
        info.cursorPosition = 3;
        controller->focusChanged(info);
        EXPECT_EQ(controller->leadingSpaceMayRepeat(c.inserted), c.mayRepeat);
    }
}

TEST_F(ControllerScenario, ALineBoxIsACaretOnlyAtTheStartOfALine)
{
    openNotes();
    start();
    TextFieldInfo info;
    info.cursorBounds = QRectF(10, 20, 2, 17);
    info.cursorBoundsSource = CursorBoundsSource::textMarkerLineBox;
    info.textContent = QStringLiteral("abc");
    info.cursorPosition = 3;
    controller->setOverlayStyle(OverlayStyle::inline_);
    EXPECT_EQ(controller->ghostCaretRect(info), std::nullopt);
    info.textContent = QStringLiteral("abc\n");
    info.cursorPosition = 4;
    EXPECT_EQ(controller->ghostCaretRect(info), info.cursorBounds);
    info.textContent = QStringLiteral("abc");
    info.cursorPosition = 3;
    controller->setOverlayStyle(OverlayStyle::bubble);
    EXPECT_EQ(controller->ghostCaretRect(info), info.cursorBounds); // the bubble takes any caret
}

TEST(PaddingGroundTruth, MeasuresOnlyAtALineStartWithATrustedCaret)
{
    struct Case {
        const char* name;
        QString reason;
        double caretX;
        CursorBoundsSource source;
        qsizetype caret;
        bool terminal;
        std::optional<double> expected;
    };
    using S = CursorBoundsSource;
    const Case cases[] = {
        {"start", QStringLiteral("start"), 412, S::textMarkerCaret, 5, false, 12},
        {"left of the area", QStringLiteral("start"), 395, S::textMarkerCaret, 5, false, std::nullopt},
        {"too far in", QStringLiteral("line-start"), 460, S::boundsForRange, 5, false, std::nullopt},
        {"invisible-only at 0", QStringLiteral("invisible-only"), 404, S::textMarkerLineBox, 0, false, 4},
        {"invisible-only at 3", QStringLiteral("invisible-only"), 404, S::textMarkerLineBox, 3, false, std::nullopt},
        {"not a line start", QStringLiteral("line-too-short"), 404, S::textMarkerCaret, 3, false, std::nullopt},
        {"estimated caret", QStringLiteral("empty"), 404, S::lineNumberEstimate, 0, false, std::nullopt},
        {"terminal", QStringLiteral("empty"), 404, S::textMarkerCaret, 0, true, std::nullopt},
    };
    for (const Case& c : cases) {
        TextFieldInfo info;
        info.cursorBounds = QRectF(c.caretX, 100, 2, 16);
        info.cursorBoundsSource = c.source;
        info.cursorPosition = c.caret;
        info.isTerminal = c.terminal;
        info.textAreaBounds = QRectF(400, 90, 300, 100);
        EXPECT_EQ(AppDelegate::groundTruthPadding(c.reason, info, std::nullopt), c.expected) << c.name;
    }
    TextFieldInfo noArea;
    noArea.cursorBounds = QRectF(412, 100, 2, 16);
    noArea.cursorBoundsSource = CursorBoundsSource::boundsForRange;
    EXPECT_EQ(AppDelegate::groundTruthPadding(QStringLiteral("empty"), noArea, QRectF(400, 0, 10, 10)), 12);
    EXPECT_EQ(AppDelegate::groundTruthPadding(QStringLiteral("empty"), noArea, std::nullopt), std::nullopt);
}

TEST(PauseCadenceHold, HoldsUntilTheTruthIsConfirmedAndTheTypistPauses)
{
    using C = TextModel::Confidence;
    EXPECT_EQ(AppDelegate::pauseCadenceHoldReason(C::unknown, 10, 0.3), QStringLiteral("truth-unknown"));
    EXPECT_EQ(AppDelegate::pauseCadenceHoldReason(C::provisional, 10, 0.3), QStringLiteral("truth-provisional"));
    EXPECT_EQ(AppDelegate::pauseCadenceHoldReason(C::confirmed, 0.29, 0.3), QStringLiteral("mid-burst"));
    EXPECT_EQ(AppDelegate::pauseCadenceHoldReason(C::confirmed, 0.3, 0.3), std::nullopt);
}
