#pragma once
// The bubble panel: a frameless, click-through tool window above the other applications that
// never takes focus. Its frame is the visible bubble plus a 16 pt shadow margin. It places itself
// against a field's text area (see BubblePlacement), follows a field that moved, resizes in place
// when only the content changed, and fades in and out over 0.06 s on the main loop. Frames are
// held in window coordinates; only this class converts them to the toolkit's top-left ones.
// Main thread.
#include "AutoCompleteCore/overlay/AlphaAnimator.h"
#include "AutoCompleteCore/overlay/BubbleAppearance.h"
#include "Platform/Workspace.h"

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace qb::platform {
class OverlayWindowing;
}

namespace qb::core {

class OverlayVisibilityMirror;

class BubbleOverlayWindow : public QWidget {
public:
    static constexpr double kFadeSeconds = 0.06;

    BubbleOverlayWindow(base::MainLoop& loop, platform::OverlayWindowing& windowing, OverlayVisibilityMirror& mirror);

    // The screens as the workspace reports them, read at every placement; the toolkit's screens by
    // default.
    std::function<std::vector<platform::ScreenInfo>()> screens;
    // Reads the screens from `workspace`, which must outlive the panel.
    void useWorkspace(const platform::Workspace& workspace);
    // The mirrored field's caret (accessibility coordinates) when known: in a field too tall to
    // have the bubble above or below it, the bubble goes next to the caret's line.
    std::optional<QRectF> caretLine;
    // The page a browser shows the mirrored field in (accessibility coordinates) when known: the
    // bubble may cover the page beside the field, never the browser's bars around it.
    std::optional<QRectF> pageBounds;

    // Places the panel against `textArea` (accessibility coordinates); `windowSize` includes the
    // margins. False when refused (absurd coordinates, no screen, or a text area that is
    // degenerate or more than 24 pt outside the focused window or its screen); a refusal changes
    // neither the frame nor what the last placement recorded. The frame is only written when it
    // moves by more than 2 pt or its height changes.
    bool positionMirror(const QRectF& textArea, const QSizeF& windowSize, const std::optional<QRectF>& windowBounds);
    // For a changed text: places again only when the field really moved; otherwise resizes in
    // place. True when a placement happened.
    bool repositionIfMoved(const QRectF& textArea, const QSizeF& windowSize, const std::optional<QRectF>& windowBounds);
    // New size, the edge next to the field kept where it is, never grown over the caret's line.
    void resizeInPlace(const QSizeF& size);
    // Whether the visible bubble covers part of `caretLine` (a caret that moved to another line
    // under a shown bubble).
    bool coversCaretLine() const;
    // The tallest panel the last placement leaves room for beside the caret's line (or inside the
    // page beside the field); none without a known caret or page.
    std::optional<double> roomPanelHeight() const;

    // On screen at once when already visible (alpha 1, to the front); otherwise fades in. Cancels
    // a running fade-out together with its completion.
    void showAnimated();
    // Fades out, orders out, clears the bubble flag of the visibility mirror, then runs
    // `completion`; at once when not visible. A show in between cancels all of it.
    void hideAnimated(std::function<void()> completion = {});
    // The manager's immediate hide: no fade-out pending, alpha back to 1, ordered out.
    void orderOut();

    bool isPanelVisible() const { return m_visible; }
    bool isAnimatingOut() const { return m_animatingOut; }
    double alpha() const { return m_alpha; }
    // Window coordinates.
    QRectF panelFrame() const { return m_frame; }
    // The same frame in global top-left points (the accessibility coordinates).
    QRectF frameGlobal() const;
    // Native window id once the panel was shown; 0 before.
    qint64 windowNumber() const;
    // How many times the frame was written (jitter below the tolerance writes nothing).
    int frameWrites() const { return m_frameWrites; }

    // What the last successful placement recorded.
    bool isPositionedAbove() const { return m_positionedAbove; }
    std::optional<QRectF> positionedVisibleFrame() const { return m_positionedVisibleFrame; }
    std::optional<double> anchoredFieldTopAX() const { return m_anchoredTop; }
    std::optional<double> anchoredFieldBottomAX() const { return m_anchoredBottom; }

    // The scheme the panel's content is drawn in; set by the content's backdrop.
    BubbleScheme appearance = BubbleScheme::light;

    // Re-applies the visible shape (the rounded bubble) when compositing is off.
    void refreshShape();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFrame(const QRectF& frame);
    void applyAlpha(double a);
    void ensureConfigured();
    std::optional<QRectF> visibleFrameForResize() const;

    platform::OverlayWindowing& m_windowing;
    OverlayVisibilityMirror& m_mirror;
    AlphaAnimator m_animator;
    QRectF m_frame;
    double m_primaryHeight = 0;
    bool m_animatingOut = false;
    bool m_visible = false;
    bool m_configured = false;
    double m_alpha = 1;
    int m_frameWrites = 0;
    bool m_positionedAbove = true;
    std::optional<QRectF> m_positionedVisibleFrame;
    std::optional<double> m_anchoredTop;
    std::optional<double> m_anchoredBottom;
    std::optional<double> m_room;
};

} // namespace qb::core
