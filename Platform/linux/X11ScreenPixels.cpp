#include "Platform/linux/X11ScreenPixels.h"

#include "Platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qb::platform {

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
    XImage* image = nullptr;
    {
        // An XGetImage outside the root window raises BadMatch: trapped, it only fails the read.
        x11::X11ErrorTrap trap(m_display);
        image = XGetImage(m_display, root, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()), AllPlanes, ZPixmap);
    }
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
