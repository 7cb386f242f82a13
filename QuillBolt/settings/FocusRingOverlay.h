#pragma once
// A focus ring for every control of a window, drawn on top of it: a rounded outline in the
// highlight colour, just outside the control that has the keyboard focus, clipped to the part of
// the window it is seen through (a control scrolled half out shows half a ring). Single-line
// fields (line edits, spin boxes, editable combo boxes) light up their own frame, and so does a
// control marked with the property kOwnFocusRing; no ring is drawn for a focus that came from a
// mouse click (the ring tells keyboard users where they are, as GTK's focus-visible does).
//
// The overlay is a child of the window, kept above its siblings and as large as the window; it
// takes no mouse events. Main thread only.
#include <QPointer>
#include <QWidget>

namespace qb::app {

class FocusRingOverlay final : public QWidget {
    Q_OBJECT
public:
    // A control that draws its own ring sets this property to true.
    static constexpr const char* kOwnFocusRing = "qbOwnFocusRing";
    static constexpr int kRingWidth = 2;
    static constexpr int kRingGap = 1;

    explicit FocusRingOverlay(QWidget& window);
    Q_DISABLE_COPY_MOVE(FocusRingOverlay)

    // The control the ring is drawn around now; null when none is.
    QWidget* ringed() const { return m_shown ? m_target.data() : nullptr; }
    // Whether `widget` gets the overlay's ring when focused from the keyboard.
    static bool wantsRing(const QWidget& widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void focusChanged(QWidget* now, Qt::FocusReason reason);
    void watchChain(bool on);

    QWidget& m_window;
    QPointer<QWidget> m_target;
    QList<QPointer<QWidget>> m_chain;
    bool m_shown = false;
};

} // namespace qb::app
