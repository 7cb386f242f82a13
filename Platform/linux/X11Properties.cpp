#include "Platform/linux/X11Properties.h"

#include <X11/Xlib.h>

namespace qb::platform::x11 {

std::vector<unsigned long> cardinals(Display* d, unsigned long window, const char* name)
{
    std::vector<unsigned long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, Window(window), XInternAtom(d, name, False), 0, 65536, False, AnyPropertyType, &type, &format,
                           &count, &after, &data)
            == Success
        && data && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return values;
}

} // namespace qb::platform::x11
