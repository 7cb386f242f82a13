#pragma once
// The X server's screen pixels in a rectangle of the root window, read over a connection of its
// own (any thread; one read at a time). A null image when the display cannot be opened or the
// rectangle is not on the screen.
#include <QImage>
#include <QRect>

#include <mutex>

struct _XDisplay;

namespace qb::platform {

class X11ScreenPixels {
public:
    X11ScreenPixels() = default;
    ~X11ScreenPixels();
    X11ScreenPixels(const X11ScreenPixels&) = delete;
    X11ScreenPixels& operator=(const X11ScreenPixels&) = delete;

    // `rect` in root-window pixels; the part off the screen reads as nothing (a null image when
    // any of it is off).
    QImage grab(const QRect& rect);

private:
    std::mutex m_lock;
    _XDisplay* m_display = nullptr;
    bool m_tried = false;
};

} // namespace qb::platform
