#include "Platform/linux/QtOverlayWindowing.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace qb::platform {

namespace {

xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

void QtOverlayWindowing::configurePanel(QWindow& window)
{
    window.setFlags(window.flags() | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                    | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::BypassWindowManagerHint
                    | Qt::NoDropShadowWindowHint);
}

bool QtOverlayWindowing::compositingActive() const
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return true;
    if (m_atomConnection != c || m_selectionAtom == XCB_ATOM_NONE) {
        static const char kName[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
        if (!atom)
            return false;
        m_atomConnection = c;
        m_selectionAtom = atom->atom;
        free(atom);
    }
    const xcb_atom_t a = m_selectionAtom;
    if (a == XCB_ATOM_NONE)
        return false; // nobody ever claimed the selection
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
    if (!owner)
        return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

void QtOverlayWindowing::setVisibleShape(QWindow& window, const QRegion& region)
{
    window.setMask(region);
}

} // namespace qb::platform
