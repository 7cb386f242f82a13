#pragma once
// Where the program's windows go on the screen: inside the screen's available area (the part no
// panel or dock covers), centred, and never larger than that area — a window whose content is
// taller scrolls inside instead. Main thread only.
#include <QMargins>
#include <QRect>

class QScreen;
class QWidget;

namespace qb::app {

// What the window manager is assumed to add around a window whose frame is not known yet (before
// it was first shown): a title bar and thin borders.
inline constexpr QMargins kAssumedDecoration{6, 40, 6, 6};

// The client rectangle for a window that wants `wanted` (client size) with `decoration` around
// it: at most the available area less the decoration, centred in `available`.
QRect fittedClientRect(QSize wanted, const QMargins& decoration, const QRect& available);

// The screen the user works on: the one under the mouse pointer, else the primary screen.
QScreen* activeScreen();

// Shrinks `window` to fit the available area of `screen` (activeScreen() when null) and, when
// `centre`, centres it there; otherwise only moves it back inside when its frame sticks out.
// The decoration is the window's real frame once it has one, else kAssumedDecoration.
void placeInAvailableArea(QWidget& window, bool centre, QScreen* screen = nullptr);

} // namespace qb::app
