// The real-applications table's checks of what the user sees and what lands: the suggestion on
// screen (a ghost where its text lands, or a bubble whole on the screen, off the window's chrome and
// the caret's line, near the caret), and each accept read back, recorded and logged as landed.
#include "RealAppsTable.h"

#include "AutoCompleteCore/overlay/BubbleMirrorTextView.h"
#include "AutoCompleteCore/overlay/BubblePlacement.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace qb::app::realappstable {

RealAppsDesktop::OnScreen RealAppsDesktop::checkOnScreen(const char* step, const QImage& reference)
{
    OnScreen seen;
    seen.text = suggestion();
    seen.reference = reference;
    if (!ghostVisible()) {
        const auto* bubble = engine().bubbleOverlay().window();
        const QRect panel = bubble ? realapps::mappedFrame(bubble->winId()) : QRect();
        EXPECT_FALSE(panel.isEmpty()) << step << ": the bubble is not mapped";
        // The bubble itself, inside the margin its window keeps for a shadow (nothing is drawn
        // there without a compositor), is whole on the screen.
        const int margin = int(core::bubble::kShadowMargin);
        const QRect drawn = panel.adjusted(margin, margin, -margin, -margin);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_TRUE(screen.contains(drawn)) << step << ": the bubble at " << drawn.x() << "," << drawn.y() << " "
                                            << drawn.width() << "x" << drawn.height() << " is cut by the screen's edge";
        // The bubble sits against the application's text: left-aligned with it, so starting
        // inside the application's window, and above or below the text, so meeting the
        // window's height, or, where the caret cannot be placed, just outside the window's
        // top or bottom edge (the field's gap away) rather than over its menu and toolbar.
        const QRect window = realapps::windowOf(pid());
        const int gap = int(core::bubble::kFieldGap) + 2;
        EXPECT_TRUE(panel.isEmpty() || (drawn.left() >= window.left() - 2 && drawn.left() < window.right()
                                        && drawn.bottom() >= window.top() - gap && drawn.top() <= window.bottom() + gap))
            << step << ": the bubble at " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
            << " is not at the application's window " << window.x() << "," << window.y() << " " << window.width() << "x"
            << window.height();
        const auto* mirror = engine().bubbleOverlay().viewController()->mirrorTextView();
        const auto caret = mirror->caretContentRect();
        EXPECT_TRUE(caret) << step << ": the bubble's mirror shows no caret";
        if (caret) {
            EXPECT_GE(caret->top() - mirror->scrollOffset(), -1) << step << ": the caret's line is scrolled away above";
            EXPECT_LE(caret->bottom() - mirror->scrollOffset(), mirror->viewportHeight() + 1)
                << step << ": the caret's line is scrolled away below";
        }
        EXPECT_GE(mirror->height(), mirror->viewportHeight() - 1) << step << ": the mirror is cut below its viewport";
        std::printf("[ step ] %s: in the bubble at %d,%d %dx%d: \"%s\"\n", step, panel.x(), panel.y(), panel.width(),
                    panel.height(), seen.text.toUtf8().constData());
        return seen;
    }
    seen.inlineGhost = true;
    const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
    const QRect frame = panel ? realapps::mappedFrame(panel->winId()) : QRect();
    EXPECT_FALSE(frame.isEmpty()) << step << ": the overlay window is not mapped";
    const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
    const QRectF first = ghost->lineRect(0).translated(frame.topLeft() + ghost->subpixelOrigin + QPointF(0, ghost->verticalOffset()));
    seen.line = first.toAlignedRect();
    seen.oneLine = ghost->lineCount() == 1;
    // Once the ghost's fade-in has ended and the screen shows its line the same twice in a row.
    QImage previous;
    s().waitFor([&] {
        if (!overlaysAtRest())
            return false;
        previous = std::exchange(seen.shot, capture("ghost"));
        return !previous.isNull() && previous.copy(seen.line) == seen.shot.copy(seen.line);
    }, kWait);
    if (row && realapps::isSingleLine(*row)) {
        const QRect field = realapps::pageRect(Target::chatInput).translated(pageOrigin.toPoint());
        EXPECT_TRUE(seen.oneLine && first.right() <= field.right() + 2)
            << step << ": the ghost runs out of the one-line field (ghost to " << first.right() << ", field right "
            << field.right() << ")";
    }
    std::printf("[ step ] %s: inline, first line %d,%d %dx%d: \"%s\"\n", step, seen.line.x(), seen.line.y(),
                seen.line.width(), seen.line.height(), seen.text.toUtf8().constData());
    return seen;
}

void RealAppsDesktop::expectDrawnWhereItLands(const OnScreen& seen, const QString& landedText, const char* step)
{
    const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
    const double wordWidth = QFontMetricsF(ghost->currentFont).horizontalAdvance(landedText);
    // From just after the caret (the application draws its caret there before the accept).
    const int left = seen.line.left() + 3;
    const int firstColumns = std::max(8, std::min(40, int(wordWidth) - 6));
    const auto ghostRuns = test::inkRuns(seen.shot, QRect(left, seen.line.top() - 2, firstColumns, seen.line.height() + 4), 40, seen.reference);
    ASSERT_FALSE(ghostRuns.empty()) << step << ": no ghost ink next to the caret";
    const test::InkRows ghostRows{ghostRuns.front().top, ghostRuns.back().bottom};
    // The application's line of text in those columns (an application may draw more there,
    // further off: a tooltip, a ruler), once it has drawn the area the ghost's window left
    // again: no run taller than two lines, and none thinner than half the ghost's (a caret or an
    // underline seen before the text itself is painted).
    // The whole landed text is measured once the application has drawn all of it: a text typed
    // in is read back as landed before a loaded application has painted its last letters, so the
    // screen must show the line, as far as the ghost reached, the same twice in a row.
    const QRect columns(left, seen.line.top() - 60, firstColumns, seen.line.height() + 120);
    const int right = seen.line.right() + 16;
    const QRect drawn(left, columns.top(), std::max(right - left, firstColumns), columns.height());
    test::InkRows landed;
    QImage after, previous;
    s().waitFor([&] {
        previous = std::exchange(after, capture("landed"));
        landed = test::runLike(test::inkRuns(after, columns, 40, seen.reference), ghostRows);
        return !landed.empty() && landed.bottom - landed.top <= 2 * (seen.line.height() + 2)
            && 2 * (landed.bottom - landed.top) >= ghostRows.bottom - ghostRows.top && !previous.isNull()
            && previous.copy(drawn) == after.copy(drawn);
    }, kWait);
    const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
    ASSERT_FALSE(landed.empty()) << step << ": the accepted text is not drawn where the ghost was"
                                 << (panel && !realapps::mappedFrame(panel->winId()).isEmpty() ? " (the ghost's window is mapped)" : "");
    std::printf("[ measured ] %s: ghost ink rows %d..%d, the landed text's %d..%d\n", step, ghostRows.top, ghostRows.bottom,
                landed.top, landed.bottom);
    EXPECT_NEAR(ghostRows.top, landed.top, 3) << step << ": the ghost is not on the line where its text lands";
    EXPECT_NEAR(ghostRows.bottom, landed.bottom, 3) << step << ": the ghost is not on the line where its text lands";
    if (!seen.oneLine || landedText != seen.text)
        return;
    // The columns: the ghost's ink on its line, and the landed text's on its own, as far as a
    // text somewhat wider than the ghost would reach.
    const QRect ghostInk = test::inkIn(seen.shot, QRect(left, ghostRows.top, right - left, ghostRows.bottom - ghostRows.top + 1), 40, seen.reference);
    const QRect landedInk = withoutCaret(after, seen.reference, QRect(left, landed.top, right - left, landed.bottom - landed.top + 1));
    ASSERT_FALSE(ghostInk.isNull() || landedInk.isNull()) << step;
    std::printf("[ measured ] %s: ghost ink x %d..%d, the landed text's x %d..%d\n", step, ghostInk.left(), ghostInk.right(),
                landedInk.left(), landedInk.right());
    EXPECT_NEAR(ghostInk.left(), landedInk.left(), 3) << step << ": the ghost does not start where its text lands";
    EXPECT_NEAR(ghostInk.right(), landedInk.right(), 3) << step << ": the ghost is not as wide as the text the application draws";
}

QRect RealAppsDesktop::withoutCaret(const QImage& shot, const QImage& reference, const QRect& area)
{
    const int contrast = 40;
    QRect ink = test::inkIn(shot, area, contrast, reference);
    if (ink.isNull())
        return ink;
    const auto columnInk = [&](int x) { return test::inkIn(shot, QRect(x, area.top(), 1, area.height()), contrast, reference); };
    int x = ink.right();
    while (x > ink.left() && ink.right() - x < 3 && !columnInk(x - 1).isNull())
        --x;
    const bool bar = ink.right() - x < 3 && x > ink.left() && columnInk(x - 1).isNull()
        && columnInk(x).height() * 10 >= area.height() * 9;
    if (bar)
        ink = test::inkIn(shot, QRect(area.left(), area.top(), x - area.left(), area.height()), contrast, reference);
    return ink;
}

void RealAppsDesktop::acceptAndCheck(unsigned long key, const OnScreen& seen, const QString& expected, core::UsageEventKind kind,
                    const char* step)
{
    const auto before = readBack();
    ASSERT_TRUE(before) << step;
    const auto usageBefore = usage.size();
    const auto outcomesBefore = acceptOutcomes().size();
    // Once the whole suggestion is taken nothing more is suggested (until the test offers
    // again), so nothing is drawn over where it lands.
    if (kind == core::UsageEventKind::fullAccept)
        offer->offered = QString();
    // The engine takes the accept keys only while it holds them for a suggestion on screen; a key
    // it does not hold goes to the application.
    const bool keysHeld = engine().controller().visibleSuggestionBundleID().has_value();
    const bool onScreen = suggestionOnScreen();
    s().pressKeyAsUser(key);
    std::optional<QString> witnessed;
    EXPECT_TRUE(witnessReads(*before + expected, kWait, &witnessed))
        << step << ": a separate reader read \"" << witnessed.value_or(QStringLiteral("<nothing>")).toStdString()
        << "\", expected \"" << (*before + expected).toStdString() << "\"";
    EXPECT_TRUE(s().waitFor([&] { return usage.size() > usageBefore; }, kWait))
        << step << ": no accept recorded; as the key was pressed a suggestion was " << (onScreen ? "" : "not ")
        << "on screen and the engine " << (keysHeld ? "held" : "did not hold") << " the accept keys";
    if (usage.size() > usageBefore) {
        EXPECT_EQ(usage.back().kind, kind) << step;
        EXPECT_EQ(usage.back().text, expected) << step << ": recorded as accepted";
    }
    const QStringList outcomes = acceptOutcomes().mid(outcomesBefore);
    EXPECT_FALSE(outcomes.contains(QStringLiteral("failed"))) << step << ": logged as failed: " << outcomes.join(u',').toStdString();
    if (seen.inlineGhost) {
        // What the ghost showed beyond the accepted part is off the screen or drawn after it.
        EXPECT_TRUE(s().waitFor([&] { return kind != core::UsageEventKind::fullAccept || !suggestionOnScreen(); }, kWait))
            << step << ": the ghost stayed on screen";
        expectDrawnWhereItLands(seen, expected, step);
    }
    expectStillWatched(step);
}

} // namespace qb::app::realappstable
