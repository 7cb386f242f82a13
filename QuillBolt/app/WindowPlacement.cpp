#include "QuillBolt/app/WindowPlacement.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace qb::app {

namespace {

// The frame the window manager has put around `window`; null while it has none (not shown yet,
// not framed yet, or a window system without frames).
QMargins realDecoration(const QWidget& window)
{
    if (!window.testAttribute(Qt::WA_WState_Created) || !window.isVisible())
        return {};
    if (const QWindow* handle = window.windowHandle())
        return handle->frameMargins();
    return {};
}

// Watches a placed window until the window manager has framed it, then keeps the whole frame in
// the available area of the screen it was placed on. One per window, a child of it.
class FrameKeeper final : public QObject {
public:
    static constexpr const char* kName = "qbFrameKeeper";

    static void arm(QWidget& window, QScreen* screen)
    {
        auto* keeper = window.findChild<FrameKeeper*>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
        if (!keeper) {
            keeper = new FrameKeeper(window);
            window.installEventFilter(keeper);
        }
        keeper->m_screen = screen;
        keeper->m_armed = true;
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (!m_armed || m_checkPending)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::Paint:
            // After the event: geometry is not changed from inside a paint or a move.
            m_checkPending = true;
            QMetaObject::invokeMethod(this, &FrameKeeper::check, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

private:
    explicit FrameKeeper(QWidget& window) : QObject(&window), m_window(window) { setObjectName(QLatin1String(kName)); }

    void check()
    {
        m_checkPending = false;
        const QMargins decoration = realDecoration(m_window);
        if (!m_armed || decoration.isNull())
            return;
        m_armed = false;
        QScreen* screen = m_screen ? m_screen.data() : m_window.screen();
        if (!screen)
            return;
        const QRect client = m_window.geometry();
        const QRect kept = keptInside(client, decoration, screen->availableGeometry());
        if (kept == client)
            return;
        if (kept.size() != client.size())
            m_window.setMinimumSize(m_window.minimumSize().boundedTo(kept.size()));
        m_window.setGeometry(kept);
    }

    QWidget& m_window;
    QPointer<QScreen> m_screen;
    bool m_armed = false;
    bool m_checkPending = false;
};

} // namespace

QRect fittedClientRect(QSize wanted, const QMargins& decoration, const QRect& available)
{
    const QRect room = available.marginsRemoved(decoration);
    const QSize size(std::clamp(wanted.width(), 1, std::max(1, room.width())),
                     std::clamp(wanted.height(), 1, std::max(1, room.height())));
    QRect frame(QPoint(), size.grownBy(decoration));
    frame.moveCenter(available.center());
    // An odd leftover puts the centre half a pixel off: keep the whole frame inside.
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    return frame.marginsRemoved(decoration);
}

QRect keptInside(const QRect& client, const QMargins& decoration, const QRect& available)
{
    const QRect room = available.marginsRemoved(decoration);
    QRect kept(client.topLeft(), client.size().boundedTo(room.size()).expandedTo(QSize(1, 1)));
    kept.moveLeft(std::clamp(kept.left(), room.left(), std::max(room.left(), room.right() - kept.width() + 1)));
    kept.moveTop(std::clamp(kept.top(), room.top(), std::max(room.top(), room.bottom() - kept.height() + 1)));
    return kept;
}

QScreen* activeScreen()
{
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos()))
        return under;
    return QGuiApplication::primaryScreen();
}

void placeInAvailableArea(QWidget& window, bool centre, QScreen* screen)
{
    if (!screen)
        screen = activeScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QMargins decoration = realDecoration(window);
    if (decoration.isNull())
        decoration = kAssumedDecoration;
    const QRect fitted = fittedClientRect(window.size(), decoration, available);
    // A minimum larger than the screen gives way: the content scrolls instead.
    if (fitted.size() != window.size())
        window.setMinimumSize(window.minimumSize().boundedTo(fitted.size()));
    const QRect placed = centre ? fitted : keptInside(QRect(window.geometry().topLeft(), fitted.size()), decoration, available);
    window.setGeometry(placed);
    FrameKeeper::arm(window, screen);
}

} // namespace qb::app
