#pragma once
// Whether a caret rectangle read over accessibility is where the application draws the caret's
// line, judged against the screen's own pixels. Some applications report every rectangle of their
// text (characters, lines, the field) shifted by the same amount from where they draw it, so the
// reported geometry agrees with itself and only the drawing can tell. The check looks first for
// the application's own caret, a bar about as tall as the reported one at its column; while that
// blinks off, at the ink of the last visible character before the caret: its line is a run of
// inked rows with ink in that character's columns and none just after it (the caret ends its
// line). The caret agrees when the bar or line lies in its rectangle, is corrected by their offset
// when they lie elsewhere, and is unconfirmed when nothing, or more than one line, is drawn so.
//
// Rectangles are global top-left pixels; the image is a capture of `captureRegion` at one image
// pixel per screen pixel. Where the field's application is not what the screen shows (another
// window covers part of the area), those pixels are no evidence: they are never ink, and over a
// covered area only the application's own caret, a bar wholly in view, corrects the caret; its
// text's ink alone does not (the covered part may hide the caret's line). Pure functions.
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QString>

#include <optional>
#include <utility>

namespace qb::core::caretcheck {

enum class Outcome { agrees, corrected, unconfirmed };

struct Verdict {
    Outcome outcome = Outcome::unconfirmed;
    // The caret to use: the reported one, or moved by `offset` (vertical, pixels) when corrected.
    QRectF caret;
    double offset = 0;
    // Judged by the application's drawn caret (exact), not by its line's ink (which places a
    // line to within its descent).
    bool byCaretBar = false;
    // Judged by its line's ink: the rows (global, bottom exclusive) the ink takes.
    std::optional<std::pair<double, double>> lineInk;
    // Ink stands right after the reported caret, in its rows (within a caret's height of it): more
    // than the text the caret ends is drawn there, or the text is drawn right of its report.
    bool inkFollowsCaret = false;
    // Some of the area is another window's: the verdict is `agrees`, `unconfirmed`, or a
    // correction by the application's drawn caret; never one by ink alone.
    bool covered = false;
    // A short reason for the debug log.
    QString why;
};

// A line lies in the caret's rectangle when its ink is within this many pixels of it.
inline constexpr double kAgreeSlack = 2;
// How far from the reported rectangle a drawn line is looked for, in caret heights.
inline constexpr double kSearchHeights = 3;

// The screen area the check needs for `caret` and `lastGlyph` (the last visible character before
// the caret on its line, as reported).
QRect captureRegion(const QRectF& caret, const QRectF& lastGlyph);

// `shown`: the part of `region` (global pixels) where the field's application is what the screen
// shows; none when that is not known, and the whole capture is taken as the application's.
Verdict judge(const QImage& capture, const QRect& region, const QRectF& caret, const QRectF& lastGlyph,
              const std::optional<QRegion>& shown = std::nullopt);

} // namespace qb::core::caretcheck
