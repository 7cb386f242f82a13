#include "AutoCompleteCore/overlay/PresentationCoordinator.h"

#include "Base/log/Logger.h"
#include "Platform/OverlaySystemEvents.h"

#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

bool isAcceptReason(HideReason r)
{
    return r == HideReason::acceptSync || r == HideReason::acceptAsyncFade || r == HideReason::acceptFinalWord;
}

// Reasons that end the field mirror itself rather than only its ghost text.
bool endsFieldMirror(HideReason r)
{
    switch (r) {
    case HideReason::focusLost:
    case HideReason::focusSuppressedBundle:
    case HideReason::appSwitch:
    case HideReason::zoomShortcut:
    case HideReason::styleConfigChanged:
    case HideReason::engineSuspend:
    case HideReason::engineStop:
    case HideReason::spaceChange:
    case HideReason::screenConfigChanged:
    case HideReason::positionUnreadable:
    case HideReason::styleSwap:
        return true;
    default:
        return false;
    }
}

bool gracedMirrorHide(HideReason r)
{
    return r == HideReason::focusLost || r == HideReason::focusSuppressedBundle || r == HideReason::appSwitch
        || r == HideReason::positionUnreadable;
}

void call(const std::function<void()>& fn)
{
    if (fn)
        fn();
}

} // namespace

PresentationCoordinator::PresentationCoordinator(OverlayVisibilityMirror& mirror)
    : m_mirror(mirror), m_self(std::make_shared<PresentationCoordinator*>(this))
{
}

PresentationCoordinator::~PresentationCoordinator()
{
    *m_self = nullptr;
}

PresentationCoordinator& PresentationCoordinator::shared()
{
    static auto* coordinator = new PresentationCoordinator;
    return *coordinator;
}

void PresentationCoordinator::clearBundle()
{
    if (setVisibleSuggestionBundleID)
        setVisibleSuggestionBundleID(std::nullopt);
}

void PresentationCoordinator::hide(HideReason reason, bool animated)
{
    call(animated ? hideInlineAnimated : hideInlineImmediately);
    hideBubble(reason, animated);
    clearBundle();
    setState(PresentationState::hidden(reason));
}

void PresentationCoordinator::hideBubble(HideReason reason, bool animated)
{
    if (mirrorPersisting()) {
        if (isAcceptReason(reason)) {
            m_mirror.setBubbleVisible(false);
            return;
        }
        if (!endsFieldMirror(reason)) {
            call(clearFieldMirrorGhost);
            return;
        }
        if (gracedMirrorHide(reason)) {
            call(hideBubbleGraced);
            return;
        }
    }
    call(animated ? hideBubbleAnimated : hideBubbleImmediately);
}

void PresentationCoordinator::setState(const PresentationState& state)
{
    if (state == m_state)
        return;
    const PresentationState previous = m_state;
    m_state = state;
    if (!Logger::debugEnabled.load(std::memory_order_relaxed))
        return;
    const QString reason = state.isShown() ? state.description() : hideReasonName(std::get<HideReason>(state.value));
    Logger::debug(QStringLiteral("[PRESENT] ") + state.description() + QStringLiteral(" reason=") + reason
                  + QStringLiteral(" \u2190 ") + previous.description());
}

std::optional<QRectF> PresentationCoordinator::plausibleCursorBounds(const std::optional<QRectF>& candidate)
{
    if (!candidate)
        return lastShownCursorBounds;
    if (!lastShownCursorBounds || !(lastShownCursorBounds->height() > 0))
        return candidate;
    const double ratio = candidate->height() / lastShownCursorBounds->height();
    const bool plausible = (ratio >= 1.7 && ratio <= 2.3) || (ratio >= 0.43 && ratio <= 0.59) || std::abs(ratio - 1) <= 0.3;
    if (plausible) {
        plausibleCursorRejectStreak = 0;
        return candidate;
    }
    if (++plausibleCursorRejectStreak < 5)
        return lastShownCursorBounds;
    plausibleCursorRejectStreak = 0;
    lastShownCursorBounds = candidate;
    return candidate;
}

void PresentationCoordinator::later(std::function<void()> fn)
{
    std::weak_ptr<PresentationCoordinator*> weak = m_self;
    auto guarded = [weak, fn = std::move(fn)] {
        if (auto self = weak.lock(); self && *self)
            fn();
    };
    if (hopToMain)
        hopToMain(std::move(guarded));
    else
        guarded();
}

void PresentationCoordinator::hideInlineOnly(HideReason reason)
{
    call(hideInlineImmediately);
    if (bubbleVisible())
        return;
    clearBundle();
    setState(PresentationState::hidden(reason));
}

void PresentationCoordinator::installSystemEventMonitors(platform::OverlaySystemEvents& events)
{
    if (m_monitorsInstalled)
        return;
    m_monitorsInstalled = true;
    auto scroll = events.addGlobalScrollMonitor([this](const platform::GlobalScrollEvent& e) {
        if (mirrorPersisting()) {
            later([this, e] {
                if (scrollFieldMirror)
                    scrollFieldMirror(e.location, e.deltaY);
            });
        } else if (inlineVisible()) {
            Logger::info(QStringLiteral("[SCROLL] Global scroll detected - hiding overlay"));
            later([this] { hideInlineOnly(HideReason::scroll); });
        }
    });
    auto drag = events.addGlobalLeftMouseDragMonitor([this](const platform::GlobalDragEvent& e) {
        if (inlineVisible() && (std::abs(e.deltaX) > 5 || std::abs(e.deltaY) > 5)) {
            Logger::info(QStringLiteral("[DRAG] Global drag detected - hiding overlay"));
            later([this] { hideInlineOnly(HideReason::windowDrag); });
        }
    });
    if (!scroll.isActive() || !drag.isActive())
        Logger::warn(QStringLiteral("[OVERLAY] Global event monitor install failed (scroll=%1 drag=%2)")
                         .arg(scroll.isActive() ? u"true" : u"false", drag.isActive() ? u"true" : u"false"));
    m_tokens.push_back(std::move(scroll));
    m_tokens.push_back(std::move(drag));
    m_tokens.push_back(events.observeActiveSpaceChange([this] { onSpaceChange(); }));
    m_tokens.push_back(events.observeScreenConfigurationChange([this] { onScreenChange(); }));
}

void PresentationCoordinator::onSpaceChange()
{
    if (inlineVisible()) {
        Logger::info(QStringLiteral("[SPACE] Desktop/space changed - hiding overlay"));
        call(hideInlineImmediately);
        if (!bubbleVisible()) {
            clearBundle();
            setState(PresentationState::hidden(HideReason::spaceChange));
        }
    }
    if (bubbleVisible()) {
        Logger::info(QStringLiteral("[BUBBLE] Desktop/space changed - hiding overlay"));
        hideBubble(HideReason::spaceChange, false);
        if (!inlineVisible()) {
            clearBundle();
            setState(PresentationState::hidden(HideReason::spaceChange));
        }
    }
}

void PresentationCoordinator::onScreenChange()
{
    Logger::info(QStringLiteral("[OVERLAY] Screen configuration changed - recreating window"));
    m_mirror.setInlineVisible(false);
    if (!bubbleVisible()) {
        clearBundle();
        setState(PresentationState::hidden(HideReason::screenConfigChanged));
    }
    call(destroyInlineWindowForScreenChange);
    Logger::info(QStringLiteral("[BUBBLE] Screen configuration changed - recreating window"));
    m_mirror.setBubbleVisible(false);
    if (!inlineVisible()) {
        clearBundle();
        setState(PresentationState::hidden(HideReason::screenConfigChanged));
    }
    call(destroyBubbleWindowForScreenChange);
}

} // namespace qb::core
