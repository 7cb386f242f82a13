#include "Platform/linux/X11KeyboardFocus.h"
#include "Platform/linux/X11Properties.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace qb::platform::x11 {

unsigned long keyboardClient(Display* display, unsigned long active)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None)
        return None;
    const Window root = DefaultRootWindow(display);
    const auto parentOf = [&](Window w) -> std::optional<Window> {
        Window r = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &r, &parent, &children, &count))
            return std::nullopt;
        if (children)
            XFree(children);
        return parent;
    };
    const auto ancestors = [&](Window w, Window stopAt) {
        std::vector<Window> chain;
        while (w != None && w != root && chain.size() < 64) {
            chain.push_back(w);
            if (w == stopAt)
                break;
            const auto parent = parentOf(w);
            if (!parent)
                return std::vector<Window>{};
            w = *parent;
        }
        return chain;
    };
    if (focus == PointerRoot) {
        Window rootReturn = None, under = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display, root, &rootReturn, &under, &rootX, &rootY, &x, &y, &mask) || under == None)
            return None;
        for (Window c : cardinals(display, root, "_NET_CLIENT_LIST_STACKING")) {
            const auto chain = ancestors(c, under);
            if (!chain.empty() && chain.back() == under)
                return c;
        }
        return None;
    }
    const auto chain = ancestors(focus, active);
    if (!chain.empty() && chain.back() == active)
        return active;
    for (Window c : cardinals(display, root, "_NET_CLIENT_LIST_STACKING"))
        if (std::find(chain.begin(), chain.end(), c) != chain.end())
            return c;
    return None;
}

} // namespace qb::platform::x11
