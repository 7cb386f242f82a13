#include "QuillBolt/app/WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace qb::app {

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
    const QRect client = window.geometry();
    const QRect frame = window.frameGeometry();
    QMargins decoration(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                        frame.bottom() - client.bottom());
    if (decoration.isNull() || !window.testAttribute(Qt::WA_WState_Created))
        decoration = kAssumedDecoration;
    const QRect fitted = fittedClientRect(window.size(), decoration, available);
    if (fitted.size() != window.size()) {
        // A minimum larger than the screen gives way: the content scrolls instead.
        window.setMinimumSize(window.minimumSize().boundedTo(fitted.size()));
        window.resize(fitted.size());
    }
    QRect placed = centre ? fitted : QRect(client.topLeft(), fitted.size());
    if (!centre) {
        const QRect room = available.marginsRemoved(decoration);
        placed.moveLeft(std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() - placed.width() + 1)));
        placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() - placed.height() + 1)));
    }
    // move() places the frame's top-left corner (the window manager keeps it there when it adds
    // the frame later).
    window.move(placed.topLeft() - QPoint(decoration.left(), decoration.top()));
}

} // namespace qb::app
