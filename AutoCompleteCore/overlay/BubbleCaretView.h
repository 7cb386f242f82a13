#pragma once
// The mirror's caret: a 2 pt wide rounded bar in the accent colour, and the rules for its shape
// and its blink. The blink is a pure function of time: with a phase anchor t0 the caret is lit
// during [t0 + k, t0 + k + 0.5) and dark during [t0 + k + 0.5, t0 + k + 1) for every whole k;
// before t0 it is lit. So a keystroke that moves the anchor to "now" gives half a second of solid
// caret. The view repaints itself at each half-second edge through the main loop; no state
// decides what it shows except the clock. Main thread.
#include "Base/runtime/MainLoop.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace qb::core {

namespace caret {

inline constexpr double kWidth = 2;
inline constexpr double kMinHeight = 4;
inline constexpr double kBlinkPeriod = 1.0;
inline constexpr double kLitFraction = 0.5;

// The caret rectangle in text coordinates (y down) for a glyph position x on a line with the
// given baseline: from one point above the cap height to the font's descent below the baseline,
// never shorter than 4 pt. `descent` is positive, as the toolkit measures it.
QRectF rectAt(double x, double baseline, double capHeight, double descent);

// Whether a blinking caret anchored at `anchor` is lit at `now`.
bool litAt(double now, double anchor);
// The first moment after `now` at which litAt may change.
double nextEdge(double now, double anchor);

} // namespace caret

class BubbleCaretView : public QWidget {
public:
    BubbleCaretView(base::MainLoop& loop, QWidget* parent = nullptr);

    QColor caretColor;

    // Places the caret at a fractional frame (parent coordinates): the widget covers the whole
    // pixels around it and paints the bar at its exact position.
    void setCaretFrame(const QRectF& frame);
    QRectF caretFrame() const { return m_frame; }

    // Starts blinking from `anchor` (main-loop seconds), replacing any blink in progress; the
    // view repaints at every edge. Without a blink the caret is steadily lit.
    void startBlink(double anchor);
    void stopBlink();
    std::optional<double> blinkAnchor() const { return m_anchor; }
    // Lit now (a hidden view is never lit).
    bool isLit() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleEdge();

    base::MainLoop& m_loop;
    QRectF m_frame;
    std::optional<double> m_anchor;
    base::Timer m_edge;
};

} // namespace qb::core
