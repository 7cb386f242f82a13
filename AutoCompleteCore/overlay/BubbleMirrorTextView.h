#pragma once
// The field mirror inside the bubble: the text before the caret, the ghost suggestion and the text
// after the caret laid out as one wrapped flow in a fixed width, each run in its own colour, with
// the blinking caret between the text before it and the ghost. Offsets are UTF-16 units, the
// units of the field's text.
//
// When the text is taller than the viewport the view follows the caret: the caret line keeps
// 6 pt of room to the viewport's edges, then the view scrolls further to reveal the end of the
// ghost, but never so far that the caret line's top leaves the view. A scroll-wheel scroll takes
// over until the text before the caret changes. Edges beyond which more text is hidden fade out
// over 14 pt. Main thread.
#include "AutoCompleteCore/overlay/BubbleCaretView.h"
#include "Base/runtime/MainLoop.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace qb::core {

struct BubbleMirrorViewportMetrics {
    double scrollOffset = 0;
    double maxScrollOffset = 0;
    double contentHeight = 0;
    double viewportHeight = 0;
    friend bool operator==(const BubbleMirrorViewportMetrics&, const BubbleMirrorViewportMetrics&) = default;
};

class BubbleMirrorTextView : public QWidget {
public:
    static constexpr double kCaretRoom = 6;
    static constexpr double kFadeBand = 14;

    struct LineRange {
        double top = 0;
        double bottom = 0;
        friend bool operator==(const LineRange&, const LineRange&) = default;
    };
    // Mask stops as fractions of the view's height: opaque between `top` and `bottom`.
    struct FadeStops {
        double top = 0;
        double bottom = 1;
        friend bool operator==(const FadeStops&, const FadeStops&) = default;
    };

    // The offset that follows the caret, starting from `current`; clamped to [0, maxScroll].
    static double followCaret(double current, double maxScroll, double viewportHeight, LineRange caretLine, double ghostEndY);
    static FadeStops fadeStops(double scrollOffset, double maxScroll, double viewportHeight);
    // The three runs as one text the layout can wrap: every line break becomes a line separator
    // (CR LF keeps its two units: a separator and a zero-width space), so offsets are unchanged.
    static QString layoutText(const QString& text);

    explicit BubbleMirrorTextView(base::MainLoop& loop, QWidget* parent = nullptr);
    ~BubbleMirrorTextView() override;

    // Lays the three texts out `maxWidth` wide (at least 1) in `font`, before and after in
    // `textColor`, the ghost in `ghostColor`; the viewport is at most `maxHeight`. Returns the
    // width to use (`maxWidth` with `matchWidth`, else the text's own width rounded up, at most
    // `maxWidth`) and the viewport height.
    QSizeF render(const QString& before, const QString& ghost, const QString& after, double maxWidth, double maxHeight,
                  const QFont& font, const QColor& textColor, const QColor& ghostColor, bool matchWidth);
    using QWidget::render; // painting into a device stays available

    // On: the phase is anchored now unless the blink already runs. Off: the caret stops blinking.
    void setBlinkActive(bool active);
    bool blinkActive() const { return m_blinkActive; }
    // The moment (main-loop seconds) the blink counts from; restartBlink() applies it.
    double blinkPhaseAnchor = 0;
    void restartBlink();
    // A scroll-wheel delta in points; positive moves toward the start of the text.
    void scrollBy(double delta);

    // Called after every render and scroll.
    std::function<void(const BubbleMirrorViewportMetrics&)> onViewportChange;

    BubbleCaretView* caretView() const { return m_caret; }
    // Text coordinates (origin at the top-left of the laid-out text, y down); absent without text.
    std::optional<QRectF> caretContentRect() const { return m_caretRect; }
    LineRange caretLineRange() const { return m_caretLine; }
    double ghostEndY() const { return m_ghostEndY; }
    double scrollOffset() const { return m_scrollOffset; }
    bool manualScrollActive() const { return m_manualScroll; }
    double contentHeight() const { return m_contentHeight; }
    double viewportHeight() const { return m_viewportHeight; }
    BubbleMirrorViewportMetrics metrics() const;
    FadeStops currentFadeStops() const { return m_fade; }
    // Number of layouts made, for cache checks.
    int renderCount() const { return m_renderCount; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void caretGeometry(qsizetype caretIndex, qsizetype ghostLength);
    void applyScroll();
    double maxScroll() const;

    base::MainLoop& m_loop;
    BubbleCaretView* m_caret = nullptr;
    std::unique_ptr<QTextLayout> m_layout;
    QFont m_font;
    QImage m_image; // the masked text at the current offset; null when stale
    double m_scrollOffset = 0;
    bool m_manualScroll = false;
    double m_contentHeight = 0;
    double m_viewportHeight = 0;
    std::optional<QRectF> m_caretRect;
    LineRange m_caretLine;
    double m_ghostEndY = 0;
    QString m_lastFieldFingerprint;
    bool m_blinkActive = false;
    FadeStops m_fade;
    int m_renderCount = 0;
};

} // namespace qb::core
