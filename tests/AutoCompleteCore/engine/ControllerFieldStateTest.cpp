// The controller's memory of the last field: which rectangles a snapshot may overwrite, when a
// refocus counts as the same field, and a regeneration with no caret to show at.
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

TextFieldInfo webField(const QString& text, qsizetype caret, QRectF area)
{
    TextFieldInfo info;
    info.pid = 4242;
    info.role = QStringLiteral("AXTextArea");
    info.bundleID = QStringLiteral("com.example.Notes");
    info.applicationName = QStringLiteral("Notes");
    info.domIdentifier = QStringLiteral("compose");
    info.textContent = text;
    info.cursorPosition = caret;
    info.textAreaBounds = area;
    return info;
}

} // namespace

// A snapshot that could not read a rectangle leaves the last one read; the bundle identifier and
// the padding are taken as they are, absent or not.
TEST_F(ControllerScenario, AMissingRectangleKeepsTheLastOneRead)
{
    start();
    TextFieldInfo info = webField(QStringLiteral("Hi"), 2, QRectF(10, 20, 300, 40));
    info.cursorBounds = QRectF(30, 22, 2, 16);
    info.windowBounds = QRectF(0, 0, 800, 600);
    info.textLeftPadding = 4;
    controller->updateLastFieldState(info);

    TextFieldInfo bare;
    bare.pid = info.pid;
    controller->updateLastFieldState(bare);
    EXPECT_EQ(controller->lastCursorBounds(), QRectF(30, 22, 2, 16));
    EXPECT_EQ(controller->lastWindowBounds(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(controller->lastBundleID(), std::nullopt);
    EXPECT_EQ(tapGate->read([](const TapGate::State& s) { return s.lastBundleID; }), std::nullopt);
}

// Refocusing the same field keeps its suggestion even after its text and caret changed; a text
// area that moved more than 2 points is another field.
TEST_F(ControllerScenario, TheSameFieldIsKnownByPlaceNotByItsText)
{
    start();
    const QRectF area(10, 20, 300, 40);
    controller->focusChanged(webField(QStringLiteral("Dear Sam"), 8, area));
    auto& suggestions = controller->suggestionController();
    const struct {
        const char* name;
        TextFieldInfo refocus;
        bool kept;
    } cases[] = {
        {"same place, other text and caret", webField(QStringLiteral("Dear Sam, I"), 11, area.translated(1.5, 0)), true},
        {"moved 2.5 points", webField(QStringLiteral("Dear Sam, I"), 11, area.translated(2.5, 0)), false},
    };
    for (const auto& c : cases) {
        suggestions.installSuggestion(QStringLiteral(" hope"), QStringLiteral("Dear Sam"), ContextRevision{});
        controller->focusChanged(c.refocus);
        EXPECT_EQ(suggestions.currentSuggestionText().isEmpty(), !c.kept) << c.name;
        controller->focusChanged(webField(QStringLiteral("Dear Sam"), 8, area));
    }
}

// With no caret in the snapshot and none remembered there is nowhere to show a result: the
// regeneration asks for none (it used to show it at the top of the screen).
TEST_F(ControllerScenario, ARegenerationWithoutAnyCaretAsksForNothing)
{
    qb::platform::sim::SimFieldSpec spec;
    spec.quirks.failingAttributes = {QStringLiteral("AXBoundsForRange"), QStringLiteral("AXInsertionPointLineNumber")};
    field = &desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), spec);
    start();
    type(QStringLiteral("Dear Sam"));
    const auto info = service->currentTextFieldInfo();
    ASSERT_TRUE(info && controller->hasActiveTextField());
    ASSERT_FALSE(info->cursorBounds) << "this field's caret must be unreadable";
    ASSERT_FALSE(controller->lastCursorBounds());
    const std::size_t before = source->requests.size();
    controller->regenerateNow(*info, false);
    EXPECT_EQ(source->requests.size(), before);
}
