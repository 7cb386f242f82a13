#include "Platform/linux/AccessibilitySwitch.h"

#include "Base/log/Logger.h"

#include <dbus/dbus.h>

#include <atomic>
#include <memory>

namespace qb::platform::a11yswitch {

namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kProperty = "IsEnabled";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct ConnectionUnref {
    void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};

// The process's shared session-bus connection; nullptr when there is no session bus.
std::unique_ptr<DBusConnection, ConnectionUnref> sessionBus()
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (bus)
        dbus_connection_set_exit_on_disconnect(bus, false);
    return std::unique_ptr<DBusConnection, ConnectionUnref>(bus);
}

// Sends `request` to the launcher and waits for the reply. Never starts a launcher: while the
// desktop restarts its accessibility bus nobody owns the name, and a launcher started by this call
// would race the one the desktop is starting.
Message call(DBusConnection* bus, Message request, int timeoutMs)
{
    dbus_message_set_auto_start(request.get(), FALSE);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, request.get(), timeoutMs, &error);
    dbus_error_free(&error);
    return Message(reply);
}

} // namespace

std::optional<bool> isEnabled(int timeoutMs)
{
    auto bus = sessionBus();
    if (!bus)
        return std::nullopt;
    Message get(dbus_message_new_method_call(kService, kPath, kProperties, "Get"));
    if (!get)
        return std::nullopt;
    const char* interface = kStatus;
    const char* property = kProperty;
    dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    Message reply = call(bus.get(), std::move(get), timeoutMs);
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return std::nullopt;
    DBusMessageIter it, variant;
    if (!dbus_message_iter_init(reply.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    dbus_message_iter_recurse(&it, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN)
        return std::nullopt;
    dbus_bool_t value = false;
    dbus_message_iter_get_basic(&variant, &value);
    return value != 0;
}

bool enable(int timeoutMs)
{
    if (isEnabled(timeoutMs).value_or(false))
        return true;
    auto bus = sessionBus();
    if (!bus)
        return false;
    Message set(dbus_message_new_method_call(kService, kPath, kProperties, "Set"));
    if (!set)
        return false;
    const char* interface = kStatus;
    const char* property = kProperty;
    const dbus_bool_t on = true;
    DBusMessageIter it, variant;
    dbus_message_iter_init_append(set.get(), &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &interface);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &property);
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
    dbus_message_iter_close_container(&it, &variant);
    (void)call(bus.get(), std::move(set), timeoutMs);
    return isEnabled(timeoutMs).value_or(false);
}

namespace {
std::atomic<bool> g_turnedOnHere = false;
} // namespace

bool turnedOnHere()
{
    return g_turnedOnHere;
}

bool wake(int timeoutMs)
{
    static std::atomic<bool> told = false;
    const auto before = isEnabled(timeoutMs);
    if (before == true)
        return true;
    if (before && enable(timeoutMs)) {
        g_turnedOnHere = true;
        if (!told.exchange(true))
            base::Logger::info(QStringLiteral("[AX] Turned on the session's accessibility switch (org.a11y.Status IsEnabled was false): "
                                              "applications started from now on join the accessibility bus, Qt ones and those that "
                                              "build their tree only on request among them; a Qt application already running "
                                              "joins only when it is restarted"));
        return true;
    }
    if (!told.exchange(true))
        base::Logger::warn(QStringLiteral("[AX] The session's accessibility switch (org.a11y.Status IsEnabled) cannot be turned on: "
                                          "applications that join the accessibility bus only while it is on stay unreadable"));
    return false;
}

} // namespace qb::platform::a11yswitch
