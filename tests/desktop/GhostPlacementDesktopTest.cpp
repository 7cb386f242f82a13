// Where the suggestion is drawn in real applications from Debian, with the engine composed as the
// program composes it (engineFactoryOver the Linux desktop the program chooses; only the
// completion source answers with the test's text): a ghost at the caret is drawn on the line where
// the application draws the same text once it is accepted, compared on screen (a capture with the
// ghost, one after Tab, the ink of the same columns in each); a suggestion in the bubble is in a
// bubble whole on the screen whose mirror shows the caret's line with the suggestion on it. On a
// later line of a field drawn in a monospace face, a suggestion in the bubble is drawn in a
// monospace face too (two words of as many letters, the narrowest and the widest, take as much
// room on the screen).
#include "AutoCompleteCore/overlay/BubbleMirrorTextView.h"
#include "AutoCompleteCore/overlay/BubblePlacement.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::app {
namespace {

using test::kWait;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

// Rows whose text area a separate reader finds in screen coordinates (GTK 4 gives it relative to
// the window), so the window's chrome above it is known.
bool chromeReadable(const RealApp& app) { return std::string_view(app.name) != "gnome_text_editor"; }

// Rows whose field draws its text in a monospace face.
bool monospaceField(const RealApp& app)
{
    return std::string_view(app.name) == "featherpad" || std::string_view(app.name) == "gnome_text_editor";
}

// Eight of a proportional face's narrowest letters and eight of its widest: in a monospace face
// the two words take as much room, in a proportional one the first about a third of the second.
const QString kNarrowAndWide = QStringLiteral(" \u00ef\u00ef\u00ef\u00ef\u00ef\u00ef\u00ef\u00ef "
                                              "\u0174\u0174\u0174\u0174\u0174\u0174\u0174\u0174");

// The runs of inked columns in `area` of a capture (a pixel whose brightness differs by at least
// 40 from the area's most common one), apart where more than `gap` columns hold no ink.
std::vector<std::pair<int, int>> inkedColumnRuns(const QImage& shot, const QRect& area, int gap)
{
    const QRect r = area.intersected(shot.rect());
    std::vector<int> counts(256, 0);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[qGray(shot.pixel(x, y))];
    const int background = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
    std::vector<std::pair<int, int>> runs;
    for (int x = r.left(); x <= r.right(); ++x) {
        bool inked = false;
        for (int y = r.top(); y <= r.bottom() && !inked; ++y)
            inked = std::abs(qGray(shot.pixel(x, y)) - background) >= 40;
        if (!inked)
            continue;
        if (!runs.empty() && x - runs.back().second <= gap + 1)
            runs.back().second = x;
        else
            runs.push_back({x, x});
    }
    return runs;
}

class GhostPlacementDesktop : public test::EngineOnDesktop, public ::testing::WithParamInterface<RealApp> {
protected:
    GhostPlacementDesktop() { offer->offered = offered; }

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

    void placesAndAccepts(bool laterLine, bool covered = false);
    // Types the first line's text under a window of another client that covers the application's
    // window down to just above the caret's line, with a letter's stem as tall as the caret drawn
    // at the column of the caret to come: what a check of the screen would take for the
    // application's caret a line higher.
    void typeUnderACover(const RealApp& app, std::unique_ptr<realapps::CoveringWindow>& cover);
    // A bubble over a field drawn in a monospace face draws its suggestion in a monospace face too:
    // on the screen, the suggestion's two words (kNarrowAndWide) take as much room.
    void expectBubbleInTheFieldsFace(const QRect& frame);
    // A bubble on a later line keeps off the window's menu and tool bars above the text.
    void expectBubbleOffTheChrome(const QRect& frame);
    // Once the suggestion is accepted and the bubble gone, the caret's line (where the screen
    // shows the accepted text) lies outside where the bubble was drawn; `before` is the field's
    // text before the accept.
    void expectBubbleWasOffTheCaretsLine(const QRect& frame, const QString& before);

    // What the test suggests.
    QString offered = QStringLiteral(" brown fox");
};

void GhostPlacementDesktop::expectBubbleInTheFieldsFace(const QRect& frame)
{
    const RealApp& app = GetParam();
    // The bubble as drawn, inside the margin its window keeps for a shadow.
    const int margin = int(core::bubble::kShadowMargin);
    const QRect drawn = frame.adjusted(margin, margin, -margin, -margin);
    // The suggestion's line in the bubble: where the mirror has its caret, right of the caret's bar.
    const auto* mirror = engine().bubbleOverlay().viewController()->mirrorTextView();
    const auto caret = mirror->caretContentRect();
    ASSERT_TRUE(caret);
    const QPoint origin = frame.topLeft() + mirror->mapTo(mirror->window(), QPoint(0, 0));
    const int top = origin.y() + int(std::floor(caret->top() - mirror->scrollOffset()));
    const int bottom = origin.y() + int(std::ceil(caret->bottom() - mirror->scrollOffset()));
    const int left = origin.x() + int(std::ceil(caret->right())) + 3;
    const QRect line(left, top, std::min(origin.x() + mirror->width(), drawn.right()) - left, bottom - top + 1);
    const QImage shot = test::screenShot(QStringLiteral("bubble-face"));
    // Letters of one word are at most a few columns apart, the words a space's width.
    const auto words = inkedColumnRuns(shot, line, 4);
    std::printf("[ measured ] %s: the suggestion's ink in the bubble:", app.name);
    for (const auto& [from, to] : words)
        std::printf(" %d..%d", from, to);
    std::printf("\n");
    ASSERT_EQ(words.size(), 2u) << "the suggestion's two words are not drawn apart on its line";
    const double narrow = words[0].second - words[0].first + 1, wide = words[1].second - words[1].first + 1;
    EXPECT_GE(narrow / wide, 0.8) << "the bubble draws the narrowest letters " << narrow << " px wide and the widest "
                                  << wide << " px: not in the field's monospace face";
}

void GhostPlacementDesktop::expectBubbleOffTheChrome(const QRect& frame)
{
    // The bubble as drawn (its frame as the X server has it, inside the margin its window keeps
    // for a shadow), and the window's chrome: the band of the window above its text area, whose
    // top a separate accessibility client reads.
    const int margin = int(core::bubble::kShadowMargin);
    const QRect drawn = frame.adjusted(margin, margin, -margin, -margin);
    const QRect window = realapps::windowOf(pid());
    const auto text = witnessFrame();
    ASSERT_TRUE(text) << witnessProblem.toStdString();
    const QRect chrome(window.left(), window.top(), window.width(), text->top() - window.top());
    std::printf("[ measured ] %s: bubble drawn %d,%d %dx%d; window %d,%d %dx%d; text area from y %d\n", GetParam().name,
                drawn.x(), drawn.y(), drawn.width(), drawn.height(), window.x(), window.y(), window.width(), window.height(),
                text->top());
    ASSERT_GT(chrome.height(), 20) << "no menu or tool bar above the text area";
    EXPECT_FALSE(drawn.intersects(chrome)) << "the bubble covers the window's menu or tool bar (down to y " << chrome.bottom() << ")";
}

void GhostPlacementDesktop::expectBubbleWasOffTheCaretsLine(const QRect& frame, const QString& before)
{
    const int margin = int(core::bubble::kShadowMargin);
    const QRect drawn = frame.adjusted(margin, margin, -margin, -margin);
    // The caret's line as the screen shows it: the rows whose ink changes when the accepted
    // suggestion is taken out again.
    const QRect window = realapps::windowOf(pid());
    const QImage accepted = test::screenShot(QStringLiteral("accepted"));
    for (qsizetype i = 0; i < offered.size(); ++i)
        s().pressKeyAsUser(XK_BackSpace);
    ASSERT_TRUE(s().waitFor([&] { return fieldText() == before; }, kWait))
        << "the field has " << fieldText().value_or(QString()).toStdString();
    std::vector<test::InkRows> rows;
    ASSERT_TRUE(s().waitFor([&] {
        rows = test::inkRuns(accepted, window, 40, test::screenShot(QStringLiteral("taken-out")));
        return !rows.empty();
    }, kWait)) << "taking the suggestion out changed nothing on the screen";
    const test::InkRows line{rows.front().top, rows.back().bottom};
    std::printf("[ measured ] %s: bubble drawn rows %d..%d, the caret's line %d..%d\n", GetParam().name, drawn.top(),
                drawn.bottom(), line.top, line.bottom);
    EXPECT_TRUE(drawn.bottom() < line.top || drawn.top() > line.bottom) << "the bubble covered the caret's line";
}

void GhostPlacementDesktop::typeUnderACover(const RealApp& app, std::unique_ptr<realapps::CoveringWindow>& cover)
{
    const QString typed = QStringLiteral("Hello there");
    offer->offered = QString(); // nothing is suggested before the cover is up
    realapps::clickAt(realapps::windowOf(pid()).center());
    ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); }, app.startSeconds))
        << "the engine never watched the document";
    s().typeAsUser(typed);
    ASSERT_TRUE(s().waitFor([&] { return fieldText().value_or(QString()).endsWith(typed); }, kWait))
        << "the field has " << fieldText().value_or(QString()).toStdString();
    // The last letter's box as a separate accessibility client reads it; in the field's monospace
    // face the caret after one more letter stands one advance right of its end.
    std::optional<QRect> glyph;
    ASSERT_TRUE(s().waitFor([&] { return (glyph = witnessCaretGlyph()) && glyph->width() > 0 && glyph->height() > 0; }, kWait))
        << witnessProblem.toStdString();
    const int h = glyph->height();
    const int caretX = glyph->x() + 2 * glyph->width() - 1;
    const QRect window = realapps::windowOf(pid());
    const QRect area(window.left(), glyph->top() - 3 * h, window.width(), 3 * h - 3);
    const QRect stem(caretX, area.bottom() - h + 1, 2, h);
    cover = std::make_unique<realapps::CoveringWindow>(area, std::vector<QRect>{stem});
    ASSERT_TRUE(s().waitFor([&] {
        return cover->mapped() && !test::inkIn(test::screenShot(QStringLiteral("cover")), stem.adjusted(-6, 0, 6, 0)).isNull();
    }, kWait)) << "the covering window is not on screen";
    std::printf("[ measured ] %s: last letter %d,%d %dx%d; covered down to y %d, a stem at x %d\n", app.name, glyph->x(),
                glyph->y(), glyph->width(), glyph->height(), area.bottom(), caretX);
    offer->offered = offered;
    s().typeAsUser(QStringLiteral("s"));
    ASSERT_TRUE(s().waitFor([&] { return fieldText().value_or(QString()).endsWith(typed + QStringLiteral("s")); }, kWait))
        << "the field has " << fieldText().value_or(QString()).toStdString();
    ASSERT_TRUE(s().waitFor([&] {
        return offeredShownForField(offered);
    }, kWait)) << "the suggestion never showed";
    // A field found slow just after it showed has it taken down; it comes back at the pause.
    ASSERT_TRUE(s().waitFor([&] { return offeredShownForField(offered) && overlaysAtRest() && ghostVisible(); }, kWait))
        << "the suggestion is not drawn at the caret" << (bubbleVisible() ? " (it is in the bubble)" : "");
}

// The suggestion at the end of the document's first line, or (`laterLine`) of its third, below
// a line of text and an empty one; `covered`: at the first line's end, under a window covering
// the application's above it.
void GhostPlacementDesktop::placesAndAccepts(bool laterLine, bool covered)
{
    const RealApp app = GetParam();
    if (laterLine && monospaceField(app))
        offer->offered = offered = kNarrowAndWide;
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
    std::unique_ptr<realapps::CoveringWindow> cover;
    if (covered) {
        ASSERT_NO_FATAL_FAILURE(typeUnderACover(app, cover));
    } else {
        ASSERT_NO_FATAL_FAILURE(typeUntilShown(app, typed));
    }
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
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == before + offered; }, kWait))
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
            EXPECT_EQ(witnessReads(before + offered), before + offered)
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
    if (laterLine && chromeReadable(app)) {
        ASSERT_NO_FATAL_FAILURE(expectBubbleOffTheChrome(frame));
    }
    if (laterLine && monospaceField(app)) {
        ASSERT_NO_FATAL_FAILURE(expectBubbleInTheFieldsFace(frame));
    }
    offer->offered = QString();
    s().pressKeyAsUser(XK_Tab);
    EXPECT_TRUE(s().waitFor([&] { return fieldText() == before + offered; }, kWait))
        << "the field has " << fieldText().value_or(QString()).toStdString();
    if (witnessed(app)) {
        EXPECT_EQ(witnessReads(before + offered), before + offered)
            << "a separate reader does not find the accepted text";
    }
    if (laterLine) {
        ASSERT_TRUE(s().waitFor([&] { return !bubbleVisible(); }, kWait));
        ASSERT_NO_FATAL_FAILURE(expectBubbleWasOffTheCaretsLine(frame, before));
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

class GhostPlacementCoveredDesktop : public GhostPlacementDesktop {};

TEST_P(GhostPlacementCoveredDesktop, UnderAWindowCoveringPartOfTheApplicationsTheGhostIsDrawnWhereTheTextLands)
{
    if (!ranElsewhere)
        placesAndAccepts(false, true);
}

const RealApp kApps[] = {
    {"writer", "/usr/bin/libreoffice", Target::document, 120},
    {"gnome_text_editor", "/usr/bin/gnome-text-editor", Target::document, 60},
    {"featherpad", "/usr/bin/featherpad", Target::document, 60},
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, GhostPlacementDesktop, ::testing::ValuesIn(kApps),
                         [](const auto& info) { return std::string(info.param.name); });

// An application whose line height is known only from a line beside the caret's, one that
// reports every line at the first line's height, and one that reports no character's box (its
// caret is estimated from the line number).
const RealApp kLaterLineApps[] = {
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
    {"featherpad", "/usr/bin/featherpad", Target::document, 60},
    {"gnome_text_editor", "/usr/bin/gnome-text-editor", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(AppsLaterLine, GhostPlacementLaterLineDesktop, ::testing::ValuesIn(kLaterLineApps),
                         [](const auto& info) { return std::string(info.param.name); });

// Fields drawn in a monospace face, whose caret's column after one more letter is known ahead.
const RealApp kCoveredApps[] = {
    {"featherpad", "/usr/bin/featherpad", Target::document, 60},
    {"mousepad", "/usr/bin/mousepad", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(AppsCovered, GhostPlacementCoveredDesktop, ::testing::ValuesIn(kCoveredApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
