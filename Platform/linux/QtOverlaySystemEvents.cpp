#include "Platform/linux/QtOverlaySystemEvents.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qb::platform {

base::Subscription QtOverlaySystemEvents::observeScreenConfigurationChange(std::function<void()> handler)
{
    if (!qGuiApp)
        return {};
    // One context object carries every connection; deleting it disconnects them all.
    auto* context = new QObject;
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto watch = [context, shared](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, context, [shared] { (*shared)(); });
    };
    for (QScreen* s : QGuiApplication::screens())
        watch(s);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, context, [shared, watch](QScreen* s) {
        watch(s);
        (*shared)();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, context, [shared] { (*shared)(); });
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, context, [shared] { (*shared)(); });
    return base::Subscription([context] { delete context; });
}

base::Subscription QtOverlaySystemEvents::observeActiveSpaceChange(std::function<void()> handler)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    // A connection of our own, so root-window property events never reach the toolkit's queue.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return {};
    }
    static const char kName[] = "_NET_CURRENT_DESKTOP";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
    const xcb_atom_t desktop = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (desktop == XCB_ATOM_NONE || !screen) {
        xcb_disconnect(c);
        return {};
    }
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [c, desktop, handler = std::move(handler)] {
        bool changed = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                && reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == desktop)
                changed = true;
            std::free(e);
        }
        if (changed)
            handler();
    });
    return base::Subscription([c, notifier] {
        delete notifier;
        xcb_disconnect(c);
    });
}

} // namespace qb::platform
