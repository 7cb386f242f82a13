#include "Platform/linux/X11ScreenPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qb::platform {

namespace {

// An XGetImage outside the root window raises BadMatch: while a read runs, errors of this
// connection are swallowed instead of ending the process.
int ignoreError(Display*, XErrorEvent*) { return 0; }

} // namespace

X11ScreenPixels::~X11ScreenPixels()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QImage X11ScreenPixels::grab(const QRect& rect)
{
    std::lock_guard lock(m_lock);
    if (!m_tried) {
        m_tried = true;
        m_display = XOpenDisplay(nullptr);
    }
    if (!m_display || rect.isEmpty())
        return {};
    const Window root = DefaultRootWindow(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, root, &attributes))
        return {};
    if (!QRect(0, 0, attributes.width, attributes.height).contains(rect))
        return {};
    auto* previous = XSetErrorHandler(ignoreError);
    XImage* image = XGetImage(m_display, root, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()), AllPlanes, ZPixmap);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    if (!image)
        return {};
    QImage out(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < rect.width(); ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            line[x] = qRgb(int((p & image->red_mask) >> __builtin_ctzl(image->red_mask ? image->red_mask : 1)),
                           int((p & image->green_mask) >> __builtin_ctzl(image->green_mask ? image->green_mask : 1)),
                           int((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask ? image->blue_mask : 1)));
        }
    }
    XDestroyImage(image);
    return out;
}

} // namespace qb::platform
