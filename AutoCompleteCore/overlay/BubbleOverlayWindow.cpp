#include "AutoCompleteCore/overlay/BubbleOverlayWindow.h"

#include "AutoCompleteCore/overlay/BubblePlacement.h"
#include "AutoCompleteCore/overlay/InlinePlacement.h"
#include "AutoCompleteCore/overlay/OverlayVisibilityMirror.h"
#include "AutoCompleteCore/overlay/OverlayWindow.h"
#include "Base/log/Logger.h"
#include "Platform/OverlayWindowing.h"

#include <QPainterPath>
#include <QPointer>
#include <QWindow>

#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

QString whole(double v)
{
    return QString::number(std::isfinite(v) ? qint64(v) : 0);
}

QString edges(const QRectF& r)
{
    return QStringLiteral("(y:") + whole(r.y()) + QStringLiteral(" h:") + whole(r.height()) + u')';
}

} // namespace

BubbleOverlayWindow::BubbleOverlayWindow(base::MainLoop& loop, platform::OverlayWindowing& windowing,
                                         OverlayVisibilityMirror& mirror)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput | Qt::BypassWindowManagerHint | Qt::NoDropShadowWindowHint)
    , m_windowing(windowing)
    , m_mirror(mirror)
    , m_animator(loop, [this](double a) { applyAlpha(a); })
    , m_frame(0, 0, 400, 60)
{
    appearance = currentApplicationScheme();
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 400, 60);
    screens = &OverlayWindow::toolkitScreens;
}

void BubbleOverlayWindow::useWorkspace(const platform::Workspace& workspace)
{
    screens = [&workspace] { return workspace.screens(); };
}

QRectF BubbleOverlayWindow::frameGlobal() const
{
    return placement::flipped(m_frame, m_primaryHeight);
}

qint64 BubbleOverlayWindow::windowNumber() const
{
    return testAttribute(Qt::WA_WState_Created) ? qint64(internalWinId()) : 0;
}

void BubbleOverlayWindow::ensureConfigured()
{
    if (m_configured)
        return;
    winId(); // creates the native window
    if (QWindow* w = windowHandle()) {
        m_windowing.configurePanel(*w);
        m_configured = true;
    }
}

void BubbleOverlayWindow::setFrame(const QRectF& frame)
{
    if (!bubble::worthWriting(frame, m_frame))
        return;
    m_frame = frame;
    ++m_frameWrites;
    // Window coordinates to the toolkit's top-left ones, only here.
    const QRectF topLeft = placement::flipped(frame, m_primaryHeight);
    setGeometry(QRect(int(std::lround(topLeft.x())), int(std::lround(topLeft.y())), int(std::lround(topLeft.width())),
                      int(std::lround(topLeft.height()))));
    update();
}

bool BubbleOverlayWindow::positionMirror(const QRectF& textArea, const QSizeF& windowSize, const std::optional<QRectF>& windowBounds)
{
    const bubble::PlacementResult result =
        bubble::placeMirror(textArea, windowSize, windowBounds, screens ? screens() : std::vector<platform::ScreenInfo>{}, caretLine,
                            pageBounds);
    switch (result.refusal) {
    case bubble::PlacementRefusal::invalidCoordinates:
        Logger::debug(QStringLiteral("BubbleOverlay: Rejecting invalid coordinates"));
        return false;
    case bubble::PlacementRefusal::noScreen:
        Logger::debug(QStringLiteral("BubbleOverlay: No primary screen found"));
        return false;
    case bubble::PlacementRefusal::anchorRejected:
        if (Logger::debugEnabled.load(std::memory_order_relaxed))
            Logger::info(QStringLiteral("[BUBBLE] mirror anchor REJECTED field=") + edges(textArea) + QStringLiteral(" window=")
                         + (windowBounds ? edges(*windowBounds) : QStringLiteral("none"))
                         + QStringLiteral(" \u2014 pinning current frame"));
        return false;
    case bubble::PlacementRefusal::noRoomOffTheChrome:
        if (Logger::debugEnabled.load(std::memory_order_relaxed))
            Logger::info(QStringLiteral("[BUBBLE] mirror not placed: the caret's line is not known and no place off the window's chrome and the field fits field=")
                         + edges(textArea) + QStringLiteral(" window=") + (windowBounds ? edges(*windowBounds) : QStringLiteral("none")));
        return false;
    case bubble::PlacementRefusal::none:
        break;
    }
    const bubble::MirrorPlacement& p = *result.placement;
    m_positionedAbove = p.above;
    m_positionedVisibleFrame = p.visibleFrame;
    m_anchoredTop = p.anchorTop;
    m_anchoredBottom = p.anchorBottom;
    m_room = p.room;
    m_primaryHeight = result.primaryHeight;
    setFrame(p.frame);
    refreshShape();
    if (Logger::debugEnabled.load(std::memory_order_relaxed))
        Logger::info(QStringLiteral("[BUBBLE] mirror position=") + QLatin1String(p.above ? "above" : "below") + QStringLiteral(" spaceAbove=")
                     + whole(p.spaceAbove) + QStringLiteral(" spaceBelow=") + whole(p.spaceBelow) + QStringLiteral(" content=")
                     + whole(p.needed) + QStringLiteral("\u2192") + whole(p.bubbleHeight) + QStringLiteral(" x=")
                     + whole(p.frame.x()) + QStringLiteral(" textArea=(x:") + whole(textArea.x()) + QStringLiteral(" y:")
                     + whole(textArea.y()) + QStringLiteral(" w:") + whole(textArea.width()) + QStringLiteral(" h:")
                     + whole(textArea.height()) + QStringLiteral(") visibleAX=(top:") + whole(p.visibleTop)
                     + QStringLiteral(" bottom:") + whole(p.visibleBottom) + u')' + QStringLiteral(" window=")
                     + (windowBounds ? edges(*windowBounds) : QStringLiteral("none"))
                     + (caretLine ? QStringLiteral(" caretLine=") + edges(*caretLine) : QStringLiteral(" caretLine=none"))
                     + (pageBounds ? QStringLiteral(" page=") + edges(*pageBounds) : QString()));
    return true;
}

bool BubbleOverlayWindow::repositionIfMoved(const QRectF& textArea, const QSizeF& windowSize,
                                            const std::optional<QRectF>& windowBounds)
{
    if (bubble::classifyFieldMove(textArea, m_anchoredTop, m_anchoredBottom) != bubble::FieldMove::place) {
        resizeInPlace(windowSize);
        return false;
    }
    if (positionMirror(textArea, windowSize, windowBounds))
        return true;
    resizeInPlace(windowSize);
    return false;
}

std::optional<QRectF> BubbleOverlayWindow::visibleFrameForResize() const
{
    if (m_positionedVisibleFrame)
        return m_positionedVisibleFrame;
    const std::vector<platform::ScreenInfo> list = screens ? screens() : std::vector<platform::ScreenInfo>{};
    if (list.empty())
        return std::nullopt;
    // The panel's screen is the one its frame overlaps most; the main screen otherwise.
    const double H = list.front().frame.height();
    std::vector<QRectF> frames;
    for (const platform::ScreenInfo& s : list)
        frames.push_back(placement::flipped(s.frame, H));
    return placement::flipped(list[bubble::screenByOverlap(m_frame, frames)].visibleFrame, H);
}

void BubbleOverlayWindow::resizeInPlace(const QSizeF& size)
{
    if (m_primaryHeight <= 0) {
        const std::vector<platform::ScreenInfo> list = screens ? screens() : std::vector<platform::ScreenInfo>{};
        if (!list.empty())
            m_primaryHeight = list.front().frame.height();
    }
    setFrame(bubble::resizedInPlace(m_frame, size, m_positionedAbove, visibleFrameForResize(), m_room));
    refreshShape();
}

std::optional<double> BubbleOverlayWindow::roomPanelHeight() const
{
    return m_room ? std::optional<double>(*m_room + 2 * bubble::kShadowMargin) : std::nullopt;
}

bool BubbleOverlayWindow::coversCaretLine() const
{
    if (!caretLine || m_primaryHeight <= 0)
        return false;
    const double m = bubble::kShadowMargin;
    const QRectF bubble = frameGlobal().adjusted(m, m, -m, -m);
    return bubble.top() < caretLine->bottom() && bubble.bottom() > caretLine->top();
}

void BubbleOverlayWindow::applyAlpha(double a)
{
    m_alpha = a;
    setWindowOpacity(a);
}

void BubbleOverlayWindow::showAnimated()
{
    if (m_animatingOut) {
        m_animatingOut = false;
        m_animator.cancel();
    }
    ensureConfigured();
    if (m_visible) {
        m_animator.cancel();
        applyAlpha(1);
        show();
        raise();
        return;
    }
    applyAlpha(0);
    show();
    raise();
    m_visible = true;
    refreshShape();
    m_animator.animate(0, 1, kFadeSeconds, AlphaAnimator::Curve::easeOut);
}

void BubbleOverlayWindow::hideAnimated(std::function<void()> completion)
{
    if (!m_visible) {
        if (completion)
            completion();
        return;
    }
    m_animatingOut = true;
    QPointer<BubbleOverlayWindow> self(this);
    m_animator.animate(m_alpha, 0, kFadeSeconds, AlphaAnimator::Curve::easeIn, [self, completion = std::move(completion)] {
        if (!self || !self->m_animatingOut)
            return;
        self->m_animatingOut = false;
        self->hide();
        self->m_visible = false;
        self->m_mirror.setBubbleVisible(false);
        if (completion)
            completion();
    });
}

void BubbleOverlayWindow::orderOut()
{
    m_animatingOut = false;
    m_animator.cancel();
    applyAlpha(1);
    hide();
    m_visible = false;
}

void BubbleOverlayWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshShape();
}

void BubbleOverlayWindow::refreshShape()
{
    QWindow* w = windowHandle();
    if (!w || m_windowing.compositingActive())
        return;
    // Without compositing only the shaped part shows: the rounded bubble, without its shadow.
    const double m = bubble::kShadowMargin;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(m, m, -m, -m), BubbleBackdropView::kCornerRadius,
                        BubbleBackdropView::kCornerRadius);
    m_windowing.setVisibleShape(*w, QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace qb::core
