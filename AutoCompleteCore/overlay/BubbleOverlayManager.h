#pragma once
// The single owner of the bubble field mirror: its panel, the panel's content and the current
// field-mirror session (from the first successful show of a mirror until it is hidden). Once
// shown for a field the mirror persists while the user types there: new suggestions only replace
// the ghost inside it, and a graced hide lingers 0.25 s so that the next show takes the bubble
// over without a flicker. Publishes two flags in the visibility mirror for the key-tap thread:
// fieldMirrorWindowVisible (a session is on) and bubbleVisible (a non-empty ghost is shown).
//
// Rectangles passed in are accessibility coordinates (top-left origin, y down). Main thread; the
// session-end hide and every fade run on the main loop.
#include "AutoCompleteCore/overlay/BubbleAppearance.h"
#include "AutoCompleteCore/overlay/BubbleOverlayViewController.h"
#include "AutoCompleteCore/overlay/BubbleOverlayWindow.h"
#include "AutoCompleteCore/overlay/GhostTextAppearance.h"
#include "Base/runtime/MainLoop.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb::platform {
class OverlayWindowing;
class Workspace;
}

namespace qb::core {

class OverlayVisibilityMirror;
class PresentationCoordinator;

class BubbleOverlayManager {
public:
    static constexpr double kGraceSeconds = 0.25;
    // A shown bubble whose text did not change is placed again only when the field's top or
    // bottom moved by more than this.
    static constexpr double kFieldMoveTolerance = 4;
    // Text-area coordinates at or beyond this are failed reads.
    static constexpr double kCoordinateLimit = 10000;

    BubbleOverlayManager(base::MainLoop& loop, platform::OverlayWindowing& windowing, OverlayVisibilityMirror& mirror);
    ~BubbleOverlayManager();
    BubbleOverlayManager(const BubbleOverlayManager&) = delete;
    BubbleOverlayManager& operator=(const BubbleOverlayManager&) = delete;

    // Shows or refreshes the mirror for the focused field. `textArea` is the field's (visible)
    // text area, `before` and `after` its text split at the caret, `ghost` the suggestion,
    // `windowBounds` the focused window's frame. Failed coordinates turn into a graced hide; a
    // refused placement starts no session (a shown bubble stays where it was).
    void showMirror(const QRectF& textArea, const QString& before, const QString& after, const QString& ghost,
                    const std::optional<QRectF>& windowBounds);
    // Replaces the ghost inside a shown mirror. False, changing nothing, when no mirror is shown
    // with known bounds, or when the shown one is in its grace period and about to leave.
    bool updateGhostText(const QString& ghost);
    // Ends the session 0.25 s from the first graced hide when a persisting mirror is on screen;
    // at once otherwise. Repeated graced hides do not push the deadline back.
    void hideGraced();
    void hideImmediately();
    // Fades the bubble out; the session ends at once, the content is cleared when the fade ends.
    void hideAnimated();
    // Drops the panel and its content (made again at the next show) and ends the session.
    void destroyWindowForScreenChange();
    // The field's caret (accessibility coordinates) and text family for the next show: the panel
    // places itself by the caret where the field's sides have no room free of the window's
    // chrome, and the mirror draws in the field's family (the system face when unknown).
    void setFieldLook(const std::optional<QRectF>& caret, const std::optional<QString>& family);
    // The page a browser shows the field in (accessibility coordinates), from now on: the panel
    // may cover the page beside the field, never the browser's bars around it.
    void setFieldPage(const std::optional<QRectF>& page);
    // Restarts the caret's solid half-second on a keystroke while the mirror blinks.
    void noteKeystroke();
    // Stores the user's ghost appearance and applies it to a shown bubble; a hidden bubble takes
    // it at its next show, before it fades in.
    void applyGhostTextAppearance(const GhostTextAppearance& appearance);
    // Re-applies text appearance and backdrop to a shown bubble (reduce transparency changed).
    void handleAccessibilityDisplayChange();
    // A global scroll (location in global top-left points) scrolls the mirror when a session
    // persists and the location lies on the visible panel. True when handled.
    bool scrollFieldMirror(QPointF location, double delta);

    // Fills the coordinator's bubble hooks with this manager. The hooks hold the manager weakly:
    // after it is gone they do nothing (and the visibility hooks answer false).
    void installCoordinatorHooks(PresentationCoordinator& coordinator);

    BubbleOverlayWindow* window() const { return m_window.get(); }
    BubbleOverlayViewController* viewController() const { return m_controller.get(); }
    bool isPanelVisible() const { return m_window && m_window->isPanelVisible(); }
    bool isFieldMirrorPersisting() const { return m_persisting; }
    bool sessionAnchored() const { return m_sessionAnchored; }
    bool sessionEndHidePending() const { return m_pendingSessionEndHide.isValid(); }
    const GhostTextAppearance& ghostTextAppearance() const { return m_appearance; }

    // The text area the mirror belongs to. The engine controller also writes it after it moved a
    // persisting bubble itself.
    std::optional<QRectF> currentTextAreaBounds;
    // Where the panel reads the screens; the toolkit's screens when unset. Set before the first show.
    const platform::Workspace* workspace = nullptr;
    // Whether the desktop asks for reduced transparency; without compositing it is always reduced.
    std::function<bool()> reduceTransparency;
    // The colour scheme; the application palette's when unset. Set before the first show.
    std::function<BubbleScheme()> scheme;

private:
    void ensureWindow();
    void applyAppearanceToContent();
    void scheduleSessionEndHide(double seconds);
    void resetSessionState();

    std::optional<QRectF> m_fieldCaret;
    std::optional<QRectF> m_fieldPage;
    std::optional<QString> m_fieldFamily;
    base::MainLoop& m_loop;
    platform::OverlayWindowing& m_windowing;
    OverlayVisibilityMirror& m_mirror;
    // The content is declared before the panel so that the panel, which holds the content's
    // views, goes first.
    std::unique_ptr<BubbleOverlayViewController> m_controller;
    std::unique_ptr<BubbleOverlayWindow> m_window;
    QString m_mirrorBefore;
    QString m_mirrorAfter;
    bool m_persisting = false;
    bool m_sessionAnchored = false;
    GhostTextAppearance m_appearance;
    base::Timer m_pendingSessionEndHide;
    double m_sessionEndDeadline = 0;
    std::shared_ptr<BubbleOverlayManager*> m_self; // weak handle for hooks and completions
};

} // namespace qb::core
