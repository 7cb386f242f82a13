// Where the suggestion is drawn in real applications from Debian, with the engine composed as the
// program composes it (engineFactoryOver the Linux desktop the program chooses; only the
// completion source answers with the test's text): a ghost at the caret is drawn on the line where
// the application draws the same text once it is accepted, compared on screen (a capture with the
// ghost, one after Tab, the ink of the same columns in each); a suggestion in the bubble is in a
// bubble whole on the screen whose mirror shows the caret's line with the suggestion on it.
#include "AutoCompleteCore/overlay/BubbleMirrorTextView.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <X11/keysym.h>

#include <cmath>
#include <cstdio>

namespace qb::app {
namespace {

using test::kWait;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

class GhostPlacementDesktop : public test::EngineOnDesktop, public ::testing::WithParamInterface<RealApp> {
protected:
    GhostPlacementDesktop() { offer->offered = QStringLiteral(" brown fox"); }

    // The separate reader finds no focused text element in Writer's document (a paragraph of it
    // holds the focus there); Writer's text is read back by the engine alone.
    static bool witnessed(const RealApp& app) { return !realapps::isWriter(app); }
    // Waits until the witness reads `expected`; what it read last otherwise.
    std::optional<QString> witnessReads(const QString& expected) const
    {
        std::optional<QString> read;
        s().waitFor([&] { return (read = witnessText()) == expected; }, kWait);
        return read;
    }

    void placesAndAccepts(bool laterLine);
};

// The suggestion at the end of the document's first line, or (`laterLine`) of its third, below
// a line of text and an empty one.
void GhostPlacementDesktop::placesAndAccepts(bool laterLine)
{
    const RealApp app = GetParam();
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(compose());
    if (laterLine) {
        realapps::clickAt(realapps::windowOf(pid()).center());
        ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); }, app.startSeconds))
            << "the engine never watched the document";
        s().typeAsUser(QStringLiteral("First line"));
        s().pressKeyAsUser(XK_Return);
        s().pressKeyAsUser(XK_Return);
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == QStringLiteral("First line\n\n"); }, kWait))
            << "the field has " << fieldText().value_or(QString()).toStdString();
    }
    const QString typed = QStringLiteral("Hello there");
    ASSERT_NO_FATAL_FAILURE(typeUntilShown(app, typed));
    // What the field holds before the accept, as the engine reads it: a reading may be missing for
    // a moment (an application busy redrawing), and a missing one is no text.
    std::optional<QString> read;
    ASSERT_TRUE(s().waitFor([&] { return (read = fieldText()).has_value(); }, kWait)) << "the engine has no reading of the field";
    const QString before = *read;

    if (ghostVisible()) {
        const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
        ASSERT_TRUE(panel);
        const QRect ghostFrame = realapps::mappedFrame(panel->winId());
        ASSERT_FALSE(ghostFrame.isEmpty()) << "the ghost's window is not on screen";
        const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
        // Past the application's caret (a bar a few pixels wide that blinks) and within the
        // suggestion's leading space.
        const int left = ghostFrame.left() + int(std::ceil(ghost->currentFirstLineIndent)) + 4;
        // The ghost's first word, in the columns it takes: only the ghost is drawn there before
        // the accept, only the application's text after it.
        const QRect columns(left, ghostFrame.top() - 60, 40, ghostFrame.height() + 120);
        const auto ghostRuns = test::inkRuns(test::screenShot(QStringLiteral("ghost")), QRect(left, ghostFrame.top(), 40, ghostFrame.height()), 40);
        ASSERT_FALSE(ghostRuns.empty()) << "no ghost ink next to the caret";
        const test::InkRows drawnGhost = {ghostRuns.front().top, ghostRuns.back().bottom};
        offer->offered = QString(); // nothing more to suggest once accepted
        s().pressKeyAsUser(XK_Tab);
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == before + QStringLiteral(" brown fox"); }, kWait))
            << "the field has " << fieldText().value_or(QString()).toStdString();
        ASSERT_TRUE(s().waitFor([&] { return !ghostVisible() && !bubbleVisible(); }, kWait));
        // The application's line of text in those columns (an application may draw more there,
        // further off: a tooltip, a ruler), once it has drawn the area the ghost's window left
        // again: no run taller than two lines.
        test::InkRows landed;
        s().waitFor([&] {
            landed = test::runLike(test::inkRuns(test::screenShot(QStringLiteral("landed")), columns, 40), drawnGhost);
            return !landed.empty() && landed.bottom - landed.top <= 2 * (ghostFrame.height() + 2);
        }, 5);
        ASSERT_FALSE(landed.empty()) << "the accepted text is not drawn where the ghost was";
        std::printf("[ measured ] %s: ghost ink rows %d..%d, the accepted text's %d..%d\n", app.name, drawnGhost.top,
                    drawnGhost.bottom, landed.top, landed.bottom);
        EXPECT_NEAR(drawnGhost.top, landed.top, 3) << "the ghost is not on the line where its text lands";
        EXPECT_NEAR(drawnGhost.bottom, landed.bottom, 3) << "the ghost is not on the line where its text lands";
        if (witnessed(app)) {
            EXPECT_EQ(witnessReads(before + QStringLiteral(" brown fox")), before + QStringLiteral(" brown fox"))
                << "a separate reader does not find the accepted text";
        }
        return;
    }

    // In the bubble: whole on the screen, as tall as its content, and its mirror shows the
    // caret's line, where the suggestion stands.
    ASSERT_TRUE(bubbleVisible());
    test::screenShot(QStringLiteral("bubble"));
    const auto* window = engine().bubbleOverlay().window();
    const QRect frame = realapps::mappedFrame(window->winId());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(frame)) << "the bubble is cut by the screen's edge";
    const auto* mirror = engine().bubbleOverlay().viewController()->mirrorTextView();
    const auto caret = mirror->caretContentRect();
    ASSERT_TRUE(caret);
    const double top = caret->top() - mirror->scrollOffset();
    EXPECT_GE(top, 0);
    EXPECT_LE(caret->bottom() - mirror->scrollOffset(), mirror->viewportHeight()) << "the caret's line is scrolled away";
    EXPECT_GE(mirror->height(), mirror->viewportHeight() - 1) << "the mirror is cut below its viewport";
    std::printf("[ measured ] %s: bubble %d,%d %dx%d on a %dx%d screen\n", app.name, frame.x(), frame.y(), frame.width(),
                frame.height(), screen.width(), screen.height());
    offer->offered = QString();
    s().pressKeyAsUser(XK_Tab);
    EXPECT_TRUE(s().waitFor([&] { return fieldText() == before + QStringLiteral(" brown fox"); }, kWait))
        << "the field has " << fieldText().value_or(QString()).toStdString();
    if (witnessed(app)) {
        EXPECT_EQ(witnessReads(before + QStringLiteral(" brown fox")), before + QStringLiteral(" brown fox"))
            << "a separate reader does not find the accepted text";
    }
}

TEST_P(GhostPlacementDesktop, TheSuggestionIsDrawnWhereTheTextLandsOrInAWholeBubble)
{
    if (!ranElsewhere)
        placesAndAccepts(false);
}

class GhostPlacementLaterLineDesktop : public GhostPlacementDesktop {};

TEST_P(GhostPlacementLaterLineDesktop, OnALaterLineTheSuggestionIsDrawnWhereTheTextLandsOrInAWholeBubble)
{
    if (!ranElsewhere)
        placesAndAccepts(true);
}

const RealApp kApps[] = {
    {"writer", "/usr/bin/libreoffice", Target::document, 120},
    {"gnome_text_editor", "/usr/bin/gnome-text-editor", Target::document, 60},
    {"featherpad", "/usr/bin/featherpad", Target::document, 60},
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, GhostPlacementDesktop, ::testing::ValuesIn(kApps),
                         [](const auto& info) { return std::string(info.param.name); });

// An application whose line height is known only from a line beside the caret's.
const RealApp kLaterLineApps[] = {
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(AppsLaterLine, GhostPlacementLaterLineDesktop, ::testing::ValuesIn(kLaterLineApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
