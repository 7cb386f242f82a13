#include "AutoCompleteCore/overlay/OverlayWindow.h"

#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "AutoCompleteCore/overlay/InlinePlacement.h"
#include "AutoCompleteCore/overlay/OverlayVisibilityMirror.h"
#include "Base/log/Logger.h"
#include "Platform/OverlayWindowing.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

QString oneDecimal(double v)
{
    return QString::number(v, 'f', 1);
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

OverlayWindow::OverlayWindow(base::MainLoop& loop, platform::OverlayWindowing& windowing, OverlayVisibilityMirror& mirror)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput | Qt::BypassWindowManagerHint | Qt::NoDropShadowWindowHint)
    , m_windowing(windowing)
    , m_mirror(mirror)
    , m_animator(loop, [this](double a) { applyAlpha(a); })
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 400, 30);
    screens = &OverlayWindow::toolkitScreens;
}

std::vector<platform::ScreenInfo> OverlayWindow::toolkitScreens()
{
    std::vector<platform::ScreenInfo> out;
    const QList<QScreen*> all = QGuiApplication::screens();
    if (all.isEmpty())
        return out;
    // The primary screen comes first, as placement expects.
    QList<QScreen*> ordered{QGuiApplication::primaryScreen()};
    for (QScreen* s : all)
        if (s != ordered.front())
            ordered << s;
    for (QScreen* s : ordered)
        out.push_back({QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()});
    return out;
}

void OverlayWindow::ensureConfigured()
{
    if (m_configured)
        return;
    winId(); // creates the native window
    if (QWindow* w = windowHandle()) {
        m_windowing.configurePanel(*w);
        m_configured = true;
    }
}

bool OverlayWindow::positionAtTextArea(const std::optional<QRectF>& textArea, double x, double cursorY, double width,
                                       double lineHeight)
{
    const std::vector<platform::ScreenInfo> infos = screens ? screens() : std::vector<platform::ScreenInfo>{};
    // Placement works in window coordinates, flipped about the main screen's height.
    std::vector<QRectF> frames;
    for (const platform::ScreenInfo& info : infos)
        frames.push_back(placement::flipped(info.frame, infos.front().frame.height()));
    if (!(std::abs(x) < placement::kCoordinateLimit) || !(std::abs(cursorY) < placement::kCoordinateLimit)) {
        Logger::debug(QStringLiteral("Overlay: Rejecting invalid coordinates x=%1 y=%2").arg(x).arg(cursorY));
        return false;
    }
    if (frames.empty()) {
        Logger::debug(QStringLiteral("Overlay: No primary screen found"));
        return false;
    }
    const auto placed = placement::placePanel(textArea, x, cursorY, width, lineHeight, frames);
    if (!placed)
        return false;
    if (placed->adjusted)
        Logger::info(QStringLiteral("[OVERLAY] Multi-monitor: top %1\u2192%2 height 120\u2192%3")
                         .arg(qint64(placed->unclampedTop))
                         .arg(qint64(placed->frame.bottom()))
                         .arg(qint64(placed->frame.height())));
    const QRectF& frame = placed->frame;
    const double primaryH = frames.front().height();
    if (frames.size() >= 2 && Logger::debugEnabled.load(std::memory_order_relaxed)) {
        QStringList list;
        for (const QRectF& f : frames)
            list << QStringLiteral("(%1,%2 %3x%4)").arg(qint64(f.x())).arg(qint64(f.y())).arg(qint64(f.width())).arg(qint64(f.height()));
        Logger::info(QStringLiteral("[OVERLAY-SCREEN] cursorAX_Y=%1 appKitY=%2 overlayTop=%3 height=%4 primaryH=%5 screens=%6")
                         .arg(qint64(cursorY))
                         .arg(qint64(frame.y()))
                         .arg(qint64(placed->unclampedTop))
                         .arg(qint64(frame.height()))
                         .arg(qint64(primaryH))
                         .arg(list.join(u' ')));
    }
    if (Logger::cursorDiagEnabled.load(std::memory_order_relaxed))
        Logger::cursorDiag(QStringLiteral("positionAtTextArea in: cursorAX_Y=%1 cursorHeight=%2 textAreaY=%3 -> overlay appKitY=%4 height=%5")
                               .arg(oneDecimal(cursorY), oneDecimal(lineHeight),
                                    textArea ? oneDecimal(textArea->y()) : QStringLiteral("none"), oneDecimal(frame.y()),
                                    oneDecimal(frame.height())));
    m_frame = frame;
    const bool timed = Logger::timingEnabled.load(std::memory_order_relaxed);
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    // Window coordinates to the toolkit's top-left ones, only here.
    const QRectF topLeft = placement::flipped(frame, primaryH);
    const QPoint origin(int(std::floor(topLeft.x())), int(std::floor(topLeft.y())));
    const QPointF remainder = topLeft.topLeft() - QPointF(origin);
    setGeometry(QRect(origin, QSize(int(std::ceil(topLeft.width() + remainder.x())), int(std::ceil(topLeft.height() + remainder.y())))));
    if (timed) {
        const double ms = millisecondsSince(start);
        double scale = -1;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i].intersects(frame)) {
                scale = infos[i].scale;
                break;
            }
        Logger::timing(QStringLiteral("[OVERLAY-SETFRAME] %1ms frame=(%2,%3 %4x%5) screenScale=%6 screens=%7")
                           .arg(oneDecimal(ms))
                           .arg(qint64(frame.x()))
                           .arg(qint64(frame.y()))
                           .arg(qint64(frame.width()))
                           .arg(qint64(frame.height()))
                           .arg(oneDecimal(scale))
                           .arg(frames.size()));
    }
    for (QWidget* child : findChildren<QWidget*>())
        if (auto* ghost = dynamic_cast<GhostTextView*>(child); ghost && ghost->subpixelOrigin != remainder) {
            ghost->subpixelOrigin = remainder;
            ghost->update();
        }
    return true;
}

void OverlayWindow::applyAlpha(double a)
{
    m_alpha = a;
    setWindowOpacity(a);
}

void OverlayWindow::showAnimated()
{
    if (m_animatingOut) {
        m_animatingOut = false;
        m_animator.cancel();
    }
    if (!m_visible)
        applyAlpha(0);
    ensureConfigured();
    const bool timed = Logger::timingEnabled.load(std::memory_order_relaxed);
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const bool wasVisible = m_visible;
    show();
    raise();
    if (timed)
        Logger::timing(QStringLiteral("[OVERLAY-ORDERFRONT] %1ms wasVisible=%2")
                           .arg(oneDecimal(millisecondsSince(start)), wasVisible ? u"true" : u"false"));
    m_visible = true;
    m_mirror.setInlineVisible(true);
    refreshShape();
    m_animator.animate(m_alpha, 1.0, kFadeInSeconds, AlphaAnimator::Curve::easeOut);
}

void OverlayWindow::fadeOut(std::function<void()> completion)
{
    if (!m_visible) {
        if (completion)
            completion();
        return;
    }
    m_animatingOut = true;
    QPointer<OverlayWindow> self(this);
    m_animator.animate(m_alpha, 0.0, kFadeOutSeconds, AlphaAnimator::Curve::easeIn, [self, completion] {
        if (!self || !self->m_animatingOut)
            return;
        self->m_animatingOut = false;
        self->hide();
        self->m_visible = false;
        self->m_mirror.setInlineVisible(false);
        if (completion)
            completion();
    });
}

void OverlayWindow::hideNow()
{
    m_animatingOut = false;
    m_animator.cancel();
    applyAlpha(1);
    hide();
    m_visible = false;
    m_mirror.setInlineVisible(false);
}

void OverlayWindow::refreshShape()
{
    QWindow* w = windowHandle();
    if (!w)
        return;
    const bool composited = m_windowing.compositingActive();
    // The views carry no meta-object of their own, so they are told apart by their C++ type.
    for (QWidget* child : findChildren<QWidget*>()) {
        auto* ghost = dynamic_cast<GhostTextView*>(child);
        if (!ghost)
            continue;
        const std::optional<QColor> backdrop = composited ? std::nullopt : std::optional<QColor>(Qt::white);
        if (ghost->opaqueBackdrop != backdrop) {
            ghost->opaqueBackdrop = backdrop;
            ghost->updateTextStorage();
        }
    }
    if (composited)
        return;
    // Without compositing the window shows exactly what its shape covers: the glyphs' ink.
    QImage ink(size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    render(&ink, QPoint(), QRegion(), QWidget::DrawChildren);
    // Any ink counts, however faint the ghost colour.
    QImage mask(ink.size(), QImage::Format_Mono);
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mask.fill(0);
    bool inked = false;
    for (int y = 0; y < ink.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(ink.constScanLine(y));
        for (int x = 0; x < ink.width(); ++x)
            if (qAlpha(row[x]) > 0) {
                mask.setPixel(x, y, 1);
                inked = true;
            }
    }
    // No ink: nothing may show. An empty shape would lift the shape altogether and show the whole
    // panel, unpainted (black) over the application's text; a shape outside the window shows none.
    m_windowing.setVisibleShape(*w, inked ? QRegion(QBitmap::fromImage(mask)) : QRegion(-1, -1, 1, 1));
}

} // namespace qb::core
