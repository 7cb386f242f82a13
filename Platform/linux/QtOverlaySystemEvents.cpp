#include "Platform/linux/QtOverlaySystemEvents.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qb::platform {

namespace {

// One wheel notch (buttons 4 and 5) scrolls by this many points, about one text line.
constexpr double kWheelNotchPoints = 10;

// A connection of our own listening to XInput 2 raw events on the root window, with its socket
// watched on the main loop. Raw events are delivered to every client that selects them, so this
// sees the wheel and the left button everywhere on the desktop without grabbing anything.
struct RawInputTap {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    uint8_t opcode = 0;
    QSocketNotifier* notifier = nullptr;

    // Global pointer position in points (device pixels over the primary screen's scale).
    bool pointer(QPointF& out) const
    {
        xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        if (!r)
            return false;
        const qreal scale = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
        out = QPointF(r->root_x / scale, r->root_y / scale);
        std::free(r);
        return true;
    }
};

void closeTap(RawInputTap* tap)
{
    delete tap->notifier;
    if (tap->connection)
        xcb_disconnect(tap->connection);
    delete tap;
}

// Opens the tap for the given raw event mask, or returns null when the platform is not X11, the
// display cannot be reached, or the server lacks XInput 2.
RawInputTap* openRawInputTap(uint32_t eventMask)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* tap = new RawInputTap;
    tap->connection = xcb_connect(nullptr, nullptr);
    xcb_connection_t* c = tap->connection;
    if (!c || xcb_connection_has_error(c)) {
        closeTap(tap);
        return nullptr;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    xcb_input_xi_query_version_reply_t* version
        = ext && ext->present ? xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr) : nullptr;
    const bool xi2 = version && version->major_version >= 2;
    std::free(version);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!xi2 || !screen) {
        closeTap(tap);
        return nullptr;
    }
    tap->opcode = ext->major_opcode;
    tap->root = screen->root;
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, eventMask};
    xcb_generic_error_t* error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, tap->root, 1, &selection.head));
    if (error) {
        std::free(error);
        closeTap(tap);
        return nullptr;
    }
    tap->notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    return tap;
}

// The raw event type of an XInput event from this tap, or 0 for anything else.
uint16_t rawEventType(const RawInputTap& tap, const xcb_generic_event_t* e)
{
    if ((e->response_type & 0x7f) != XCB_GE_GENERIC)
        return 0;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
    return ge->extension == tap.opcode ? ge->event_type : 0;
}

uint32_t rawButton(const xcb_generic_event_t* e)
{
    return reinterpret_cast<const xcb_input_raw_button_press_event_t*>(e)->detail;
}

// A display connection that broke (server gone) leaves its socket readable forever; stop watching it
// rather than spin.
void stopIfBroken(RawInputTap& tap)
{
    if (xcb_connection_has_error(tap.connection))
        tap.notifier->setEnabled(false);
}

struct DragState {
    bool down = false;
    QPointF last; // pointer position at the previous report, points
};

void emitDrag(const RawInputTap& tap, DragState& state, const std::function<void(const GlobalDragEvent&)>& handler)
{
    QPointF now;
    if (!tap.pointer(now))
        return;
    const GlobalDragEvent event{now.x() - state.last.x(), now.y() - state.last.y()};
    state.last = now;
    if (event.deltaX != 0 || event.deltaY != 0)
        handler(event);
}

} // namespace

base::Subscription QtOverlaySystemEvents::addGlobalScrollMonitor(std::function<void(const GlobalScrollEvent&)> handler)
{
    RawInputTap* tap = openRawInputTap(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS);
    if (!tap)
        return {};
    QObject::connect(tap->notifier, &QSocketNotifier::activated, tap->notifier, [tap, handler = std::move(handler)] {
        // Buttons 4 and 5 are the wheel up and down, 6 and 7 the horizontal wheel: a horizontal
        // notch still moves content under the overlay, so it is reported with no vertical delta.
        // Reading the pointer can pull fresh events into the connection's queue, where the socket
        // notifier would not see them, so the loop runs until a pass finds nothing.
        for (bool any = true; any;) {
            any = false;
            double deltaY = 0;
            bool scrolled = false;
            while (xcb_generic_event_t* e = xcb_poll_for_event(tap->connection)) {
                any = true;
                if (rawEventType(*tap, e) == XCB_INPUT_RAW_BUTTON_PRESS) {
                    const uint32_t button = rawButton(e);
                    if (button >= 4 && button <= 7) {
                        scrolled = true;
                        deltaY += button == 4 ? kWheelNotchPoints : button == 5 ? -kWheelNotchPoints : 0;
                    }
                }
                std::free(e);
            }
            GlobalScrollEvent event;
            if (scrolled && tap->pointer(event.location)) {
                event.deltaY = deltaY;
                handler(event);
            }
        }
        stopIfBroken(*tap);
    });
    return base::Subscription([tap] { closeTap(tap); });
}

base::Subscription QtOverlaySystemEvents::addGlobalLeftMouseDragMonitor(std::function<void(const GlobalDragEvent&)> handler)
{
    RawInputTap* tap = openRawInputTap(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
                                       | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION);
    if (!tap)
        return {};
    // Raw motion carries device units, not screen points, so the drag delta is taken from the
    // pointer's position: read at the press, then once per batch of motion while the button is down.
    auto state = std::make_shared<DragState>();
    QObject::connect(tap->notifier, &QSocketNotifier::activated, tap->notifier, [tap, state, handler = std::move(handler)] {
        for (bool any = true; any;) {
            any = false;
            bool moved = false;
            while (xcb_generic_event_t* e = xcb_poll_for_event(tap->connection)) {
                any = true;
                switch (rawEventType(*tap, e)) {
                case XCB_INPUT_RAW_BUTTON_PRESS:
                    if (rawButton(e) == 1 && !state->down)
                        state->down = tap->pointer(state->last);
                    break;
                case XCB_INPUT_RAW_BUTTON_RELEASE:
                    if (rawButton(e) == 1) {
                        // Settle the drag at the release: motion earlier in this batch, or a
                        // pointer warp (which makes no raw motion), still moved what was dragged.
                        if (state->down)
                            emitDrag(*tap, *state, handler);
                        moved = false;
                        state->down = false;
                    }
                    break;
                case XCB_INPUT_RAW_MOTION:
                    moved = moved || state->down;
                    break;
                default:
                    break;
                }
                std::free(e);
            }
            if (moved && state->down)
                emitDrag(*tap, *state, handler);
        }
        stopIfBroken(*tap);
    });
    return base::Subscription([tap] { closeTap(tap); });
}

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
