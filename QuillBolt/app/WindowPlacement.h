#pragma once
// Where the program's windows go on the screen: inside the screen's available area (the part no
// panel or dock covers), centred, and never larger than that area — a window whose content is
// taller scrolls inside instead. Main thread only.
//
// Any top-level window of the program is placed the same way: call placeInAvailableArea before
// each show() (centre true for a first showing, false to keep a window where the user left it).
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

// The client rectangle nearest to `client` whose frame (`client` grown by `decoration`) lies
// inside `available`, shrunk first where the frame is larger than that area.
QRect keptInside(const QRect& client, const QMargins& decoration, const QRect& available);

// The screen the user works on: the one under the mouse pointer, else the primary screen.
QScreen* activeScreen();

// Shrinks `window` to fit the available area of `screen` (activeScreen() when null) and, when
// `centre`, centres it there; otherwise only moves it back inside when its frame sticks out.
// The decoration is the window's real frame once it has one, else kAssumedDecoration.
//
// The window is placed by its client rectangle, never by its frame's corner: a window that
// exists but has no frame yet (shown minimised, hidden after an earlier showing before the
// window manager answered) would otherwise take the frame's corner as its client's and open with
// its title bar above the screen. Until the window manager has framed the window, the placement
// stays armed: once the real frame is known it is moved (or shrunk) so the whole frame is inside
// the available area, then the window is the user's to move.
void placeInAvailableArea(QWidget& window, bool centre, QScreen* screen = nullptr);

} // namespace qb::app
