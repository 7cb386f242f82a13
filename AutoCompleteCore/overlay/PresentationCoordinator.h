#pragma once
// The one owner of whether a suggestion is on screen and, if not, why. Every hide goes through
// hide() with a reason, every show records shown(style) through setState(). It hides the inline
// panel and the bubble together (a persisting bubble field mirror keeps its window for most
// reasons), screens caret rectangles against the last shown one, and hides the inline panel when
// the desktop scrolls, drags, changes workspace or changes screens under it. Main thread only; the
// visibility mirror is the only state other threads read.
#include "AutoCompleteCore/overlay/OverlayVisibilityMirror.h"
#include "AutoCompleteCore/overlay/PresentationState.h"
#include "Base/runtime/NotificationCenter.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb::platform {
class OverlaySystemEvents;
}

namespace qb::core {

class PresentationCoordinator {
public:
    explicit PresentationCoordinator(OverlayVisibilityMirror& mirror = OverlayVisibilityMirror::shared());
    ~PresentationCoordinator();
    static PresentationCoordinator& shared();

    // Hooks to the panels and the controller. Unset hooks do nothing (visibility hooks answer false).
    std::function<void(std::optional<QString>)> setVisibleSuggestionBundleID;
    std::function<void()> hideInlineImmediately;
    std::function<void()> hideInlineAnimated;
    std::function<void()> hideBubbleImmediately;
    std::function<void()> hideBubbleGraced;
    std::function<void()> hideBubbleAnimated;
    std::function<bool()> isInlineVisible;
    std::function<bool()> isBubbleVisible;
    std::function<bool()> isFieldMirrorPersisting;
    std::function<void()> clearFieldMirrorGhost;
    std::function<bool(QPointF, double)> scrollFieldMirror;
    std::function<void()> destroyInlineWindowForScreenChange;
    std::function<void()> destroyBubbleWindowForScreenChange;
    // Runs work on a later turn of the main loop; the monitors defer their hides through it.
    std::function<void(std::function<void()>)> hopToMain;

    // The flags the key tap reads; the controller clears the bubble's when an accept graduates it.
    OverlayVisibilityMirror& visibilityMirror() { return m_mirror; }

    void hide(HideReason reason, bool animated);
    void hideBubble(HideReason reason, bool animated);
    void setState(const PresentationState& state);
    PresentationState state() const { return m_state; }

    // The caret rectangle to use for a candidate: a height close to the last shown one, or about
    // double or half of it (a zoom), is believed; anything else is replaced by the last shown
    // rectangle until it has been seen five times in a row.
    std::optional<QRectF> plausibleCursorBounds(const std::optional<QRectF>& candidate);
    std::optional<QRectF> lastShownCursorBounds;
    int plausibleCursorRejectStreak = 0;
    // Field changes forget the reference rectangle and the streak together.
    void resetCursorPlausibility()
    {
        lastShownCursorBounds.reset();
        plausibleCursorRejectStreak = 0;
    }

    // Once per process; later calls do nothing. The monitors live as long as the coordinator.
    void installSystemEventMonitors(platform::OverlaySystemEvents& events);
    bool systemEventMonitorsInstalled() const { return m_monitorsInstalled; }

private:
    bool inlineVisible() const { return isInlineVisible && isInlineVisible(); }
    bool bubbleVisible() const { return isBubbleVisible && isBubbleVisible(); }
    bool mirrorPersisting() const { return isFieldMirrorPersisting && isFieldMirrorPersisting(); }
    void clearBundle();
    void later(std::function<void()> fn);
    void hideInlineOnly(HideReason reason);
    void onSpaceChange();
    void onScreenChange();

    OverlayVisibilityMirror& m_mirror;
    PresentationState m_state = PresentationState::hidden(HideReason::engineStop);
    bool m_monitorsInstalled = false;
    std::vector<base::Subscription> m_tokens;
    std::shared_ptr<PresentationCoordinator*> m_self; // weak handle for deferred work
};

} // namespace qb::core
