#include "AutoCompleteCore/overlay/BubbleOverlayManager.h"

#include "AutoCompleteCore/overlay/InlinePlacement.h"
#include "AutoCompleteCore/overlay/OverlayVisibilityMirror.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Platform/OverlayWindowing.h"
#include "Platform/Workspace.h"

#include <QVBoxLayout>

#include <cmath>

namespace qb::core {

namespace {

bool failedRead(const QRectF& r)
{
    // A text area whose size is not a number cannot be laid out or placed either.
    return !(std::abs(r.x()) < BubbleOverlayManager::kCoordinateLimit)
        || !(std::abs(r.y()) < BubbleOverlayManager::kCoordinateLimit) || !std::isfinite(r.width())
        || !std::isfinite(r.height());
}

} // namespace

BubbleOverlayManager::BubbleOverlayManager(base::MainLoop& loop, platform::OverlayWindowing& windowing,
                                           OverlayVisibilityMirror& mirror)
    : m_loop(loop), m_windowing(windowing), m_mirror(mirror), m_self(std::make_shared<BubbleOverlayManager*>(this))
{
}

BubbleOverlayManager::~BubbleOverlayManager()
{
    *m_self = nullptr;
}

void BubbleOverlayManager::ensureWindow()
{
    if (m_window)
        return;
    m_controller = std::make_unique<BubbleOverlayViewController>(m_loop);
    if (scheme)
        m_controller->scheme = scheme;
    m_controller->reduceTransparency = [this] {
        return (reduceTransparency && reduceTransparency()) || !m_windowing.compositingActive();
    };
    m_window = std::make_unique<BubbleOverlayWindow>(m_loop, m_windowing, m_mirror);
    if (workspace)
        m_window->useWorkspace(*workspace);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_controller->view());
}

void BubbleOverlayManager::applyAppearanceToContent()
{
    const std::optional<QColor> color =
        m_appearance.colorHex ? GhostTextAppearance::color(*m_appearance.colorHex) : std::nullopt;
    m_controller->applyTextAppearance(color, m_appearance.bold);
    m_controller->applyBackdrop();
}

void BubbleOverlayManager::scheduleSessionEndHide(double seconds)
{
    std::weak_ptr<BubbleOverlayManager*> weak = m_self;
    m_pendingSessionEndHide = m_loop.after(seconds, [weak] {
        if (auto self = weak.lock(); self && *self)
            (*self)->hideImmediately();
    });
}

void BubbleOverlayManager::showMirror(const QRectF& textArea, const QString& before, const QString& after,
                                      const QString& ghost, const std::optional<QRectF>& windowBounds)
{
    if (failedRead(textArea)) {
        hideGraced();
        return;
    }
    ensureWindow();
    m_window->caretLine = m_fieldCaret;
    m_window->pageBounds = m_fieldPage;
    m_controller->setFieldFamily(m_fieldFamily);
    const bool hideWasPending = m_pendingSessionEndHide.isValid();
    m_pendingSessionEndHide.cancel();
    const bool visible = m_window->isPanelVisible();
    if (!visible)
        applyAppearanceToContent();
    currentTextAreaBounds = textArea;

    const QString trimmedAfter = BubbleOverlayViewController::trimmedTrailingWhitespace(after);
    const QString trimmedGhost = BubbleOverlayViewController::trimmedTrailingWhitespace(ghost);
    const bool textChanged = before != m_mirrorBefore || trimmedAfter != m_mirrorAfter;
    m_mirrorBefore = before;
    m_mirrorAfter = trimmedAfter;
    const QSizeF size = m_controller->updateMirror(before, trimmedGhost, trimmedAfter, textArea.width());

    if (visible && !hideWasPending && m_sessionAnchored) {
        if (m_window->coversCaretLine()) {
            // The caret went to a line under the bubble: it moves off it.
            if (!m_window->positionMirror(textArea, size, windowBounds))
                m_window->resizeInPlace(size);
        } else if (textChanged) {
            m_window->repositionIfMoved(textArea, size, windowBounds);
        } else if (!m_window->anchoredFieldTopAX() || !m_window->anchoredFieldBottomAX()) {
            m_window->resizeInPlace(size);
        } else if (std::abs(textArea.top() - *m_window->anchoredFieldTopAX()) > kFieldMoveTolerance
                   || std::abs(textArea.bottom() - *m_window->anchoredFieldBottomAX()) > kFieldMoveTolerance) {
            if (!m_window->positionMirror(textArea, size, windowBounds))
                m_window->resizeInPlace(size);
        } else {
            m_window->resizeInPlace(size);
        }
    } else if (!m_window->positionMirror(textArea, size, windowBounds)) {
        // Nothing is shown for this field. A bubble in its grace period still leaves on time
        // instead of staying on screen with the old field's text.
        if (hideWasPending)
            scheduleSessionEndHide(std::max(0.0, m_sessionEndDeadline - m_loop.now()));
        return;
    } else {
        m_sessionAnchored = true;
    }

    // A bubble cut to the room beside the caret's line lays its content out for that room, so
    // the mirror scrolls to the caret instead of being cut below it.
    m_controller->setPanelHeightLimit(m_window->roomPanelHeight());
    const QSizeF fitted = m_controller->updateMirror(before, trimmedGhost, trimmedAfter, textArea.width());
    if (fitted != size)
        m_window->resizeInPlace(fitted);

    m_persisting = true;
    m_mirror.setFieldMirrorWindowVisible(true);
    m_window->showAnimated();
    m_mirror.setBubbleVisible(!trimmedGhost.isEmpty());
}

void BubbleOverlayManager::setFieldPage(const std::optional<QRectF>& page)
{
    m_fieldPage = page;
    if (m_window)
        m_window->pageBounds = page;
}

void BubbleOverlayManager::setFieldLook(const std::optional<QRectF>& caret, const std::optional<QString>& family)
{
    m_fieldCaret = caret;
    m_fieldFamily = family && !family->trimmed().isEmpty() ? family : std::nullopt;
}

bool BubbleOverlayManager::updateGhostText(const QString& ghost)
{
    if (!m_window || !m_controller || !m_window->isPanelVisible() || !currentTextAreaBounds)
        return false;
    // A mirror in its grace period leaves without another word; a ghost put in it would be
    // recorded as shown and then vanish unrecorded.
    if (m_pendingSessionEndHide.isValid())
        return false;
    const QString trimmed = BubbleOverlayViewController::trimmedTrailingWhitespace(ghost);
    const QSizeF size = m_controller->updateMirror(m_mirrorBefore, trimmed, m_mirrorAfter, currentTextAreaBounds->width());
    if (!trimmed.isEmpty())
        m_window->resizeInPlace(size);
    m_mirror.setBubbleVisible(!trimmed.isEmpty());
    return true;
}

void BubbleOverlayManager::hideGraced()
{
    if (!(m_persisting && m_window && m_window->isPanelVisible())) {
        hideImmediately();
        return;
    }
    m_mirror.setBubbleVisible(false);
    if (m_pendingSessionEndHide.isValid())
        return;
    m_sessionEndDeadline = m_loop.now() + kGraceSeconds;
    scheduleSessionEndHide(kGraceSeconds);
}

void BubbleOverlayManager::hideImmediately()
{
    m_pendingSessionEndHide.cancel();
    if (m_window) {
        m_window->orderOut();
        m_mirror.setBubbleVisible(false);
    }
    if (m_controller)
        m_controller->resetContent();
    resetSessionState();
}

void BubbleOverlayManager::hideAnimated()
{
    m_pendingSessionEndHide.cancel();
    if (m_window) {
        std::weak_ptr<BubbleOverlayManager*> weak = m_self;
        m_window->hideAnimated([weak] {
            if (auto self = weak.lock(); self && *self && (*self)->m_controller)
                (*self)->m_controller->resetContent();
        });
    }
    resetSessionState();
}

void BubbleOverlayManager::destroyWindowForScreenChange()
{
    if (m_window)
        m_window->orderOut();
    m_window.reset();
    m_controller.reset();
    // No panel is left to show a ghost.
    m_mirror.setBubbleVisible(false);
    resetSessionState();
}

void BubbleOverlayManager::resetSessionState()
{
    m_persisting = false;
    m_mirror.setFieldMirrorWindowVisible(false);
    m_sessionAnchored = false;
    currentTextAreaBounds.reset();
    m_mirrorBefore.clear();
    m_mirrorAfter.clear();
}

void BubbleOverlayManager::noteKeystroke()
{
    if (!m_window || !m_window->isPanelVisible() || !m_controller)
        return;
    BubbleMirrorTextView* view = m_controller->mirrorTextView();
    if (!view || !view->blinkActive())
        return;
    view->blinkPhaseAnchor = m_loop.now();
    view->restartBlink();
}

void BubbleOverlayManager::applyGhostTextAppearance(const GhostTextAppearance& appearance)
{
    m_appearance = appearance;
    if (m_controller && m_window && m_window->isPanelVisible())
        applyAppearanceToContent();
}

void BubbleOverlayManager::handleAccessibilityDisplayChange()
{
    if (m_controller && m_window && m_window->isPanelVisible())
        applyAppearanceToContent();
}

bool BubbleOverlayManager::scrollFieldMirror(QPointF location, double delta)
{
    if (!m_persisting || !m_window || !m_window->isPanelVisible() || !m_controller)
        return false;
    if (!m_window->frameGlobal().contains(location))
        return false;
    if (BubbleMirrorTextView* view = m_controller->mirrorTextView())
        view->scrollBy(delta);
    return true;
}

void BubbleOverlayManager::installCoordinatorHooks(PresentationCoordinator& coordinator)
{
    const std::weak_ptr<BubbleOverlayManager*> weak = m_self;
    const auto with = [weak](auto fn) {
        return [weak, fn] {
            if (auto self = weak.lock(); self && *self)
                fn(**self);
        };
    };
    coordinator.hideBubbleImmediately = with([](BubbleOverlayManager& m) { m.hideImmediately(); });
    coordinator.hideBubbleGraced = with([](BubbleOverlayManager& m) { m.hideGraced(); });
    coordinator.hideBubbleAnimated = with([](BubbleOverlayManager& m) { m.hideAnimated(); });
    coordinator.clearFieldMirrorGhost = with([](BubbleOverlayManager& m) { m.updateGhostText(QString()); });
    coordinator.destroyBubbleWindowForScreenChange = with([](BubbleOverlayManager& m) { m.destroyWindowForScreenChange(); });
    coordinator.isBubbleVisible = [weak] {
        auto self = weak.lock();
        return self && *self && (*self)->isPanelVisible();
    };
    coordinator.isFieldMirrorPersisting = [weak] {
        auto self = weak.lock();
        return self && *self && (*self)->isFieldMirrorPersisting();
    };
    coordinator.scrollFieldMirror = [weak](QPointF location, double delta) {
        auto self = weak.lock();
        return self && *self && (*self)->scrollFieldMirror(location, delta);
    };
}

} // namespace qb::core
