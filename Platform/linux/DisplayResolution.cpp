#include "Platform/linux/DisplayResolution.h"

#include <QRegularExpression>
#include <QString>

#include <X11/Xlib.h>

namespace qb::platform {

DisplayResolution DisplayResolution::ofDefaultDisplay()
{
    static const DisplayResolution resolution = [] {
        DisplayResolution out;
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return out;
        if (const char* resources = XResourceManagerString(display)) {
            static const QRegularExpression xftDpi(QStringLiteral("(?:^|\\n)Xft\\.dpi:\\s*([0-9.]+)"));
            const auto m = xftDpi.match(QString::fromUtf8(resources));
            if (m.hasMatch())
                out.xftDpi = m.captured(1).toDouble();
        }
        const int screen = DefaultScreen(display);
        if (const int mm = DisplayWidthMM(display, screen); mm > 0)
            out.physicalDpi = DisplayWidth(display, screen) * 25.4 / mm;
        XCloseDisplay(display);
        return out;
    }();
    return resolution;
}

} // namespace qb::platform
