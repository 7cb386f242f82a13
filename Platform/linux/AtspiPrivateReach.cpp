#include "Platform/linux/AtspiPrivateReach.h"

#include "Base/log/Logger.h"

#include <dlfcn.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <utility>

#ifndef QB_LIBATSPI_HEADERS_VERSION
#define QB_LIBATSPI_HEADERS_VERSION "unknown"
#endif

// libatspi's call path, exported by it though its headers do not declare it.
extern "C" {
DBusMessage* _atspi_dbus_call_partial(gpointer obj, const char* interface, const char* method, GError** error,
                                      const char* type, ...);
AtspiAccessible* _atspi_dbus_consume_accessible(DBusMessageIter* iter);
}

namespace {

using namespace qb::platform::atspi;

// The context the AT-SPI thread iterates; set once, before libatspi opens its first connection.
std::atomic<GMainContext*> g_threadContext{nullptr};

using ConnectionSetup = void (*)(DBusConnection*, GMainContext*);

ConnectionSetup libatspiConnectionSetup()
{
    static const ConnectionSetup real = [] {
        void* symbol = nullptr;
        if (void* library = dlopen("libatspi.so.0", RTLD_NOW | RTLD_NOLOAD)) {
            symbol = dlsym(library, "atspi_dbus_connection_setup_with_g_main");
            dlclose(library);
        }
        if (!symbol)
            symbol = dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main");
        return reinterpret_cast<ConnectionSetup>(symbol);
    }();
    return real;
}

// Whether the type's instances and classes have the sizes the headers give them.
bool sizesAre(GType type, std::size_t instance, std::size_t klass)
{
    GTypeQuery query{};
    g_type_query(type, &query);
    return query.type == type && query.instance_size == instance && query.class_size == klass;
}

// Set by referenceRegistryApplication once the desktop's application has been looked at.
std::atomic<bool> g_desktopChecked{false};
std::atomic<bool> g_desktopAsDeclared{false};

} // namespace

// libatspi hands every connection it opens to a GLib context, and for the accessibility bus at
// start-up and for a connection straight to an application it names the default context: the main
// thread's, which Qt's event loop iterates. The main thread would then dispatch libatspi's replies
// and cache updates (libatspi has no locking) and race the AT-SPI thread when that moves the
// connection over afterwards. So every such set-up is taken here and given the AT-SPI thread's
// context before anything is attached. libatspi calls this through its procedure linkage table,
// and the executable exports this definition (qb_platform's link options), so this is the one it
// reaches; `atspi::connectionSetupIsOurs()` tells whether it does.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection,
                                                                                                GMainContext* context)
{
    GMainContext* target = context;
    if (!target || target == g_main_context_default()) {
        if (GMainContext* ours = g_threadContext.load())
            target = ours;
    }
    if (const ConnectionSetup real = libatspiConnectionSetup())
        real(connection, target);
    else
        g_error("AT-SPI2: libatspi's connection set-up cannot be found");
    // libdbus wakes the connection's context after each message it sends, so that a loop blocked
    // in its poll notices output queued from another thread. Every call is made on the thread
    // that iterates the context, though, which looks at the connection again (its watches, its
    // queue) before it next sleeps: the wake-up only cost an idle program one more turn of that
    // loop after every read. A call from any other thread still wakes the loop. The wake-up
    // replaced is the one libatspi's set-up installs, which 2.46 gives no data to free; a libatspi
    // laid out otherwise may keep its own there, so it keeps it.
    if (!reach::layoutIsKnown())
        return;
    dbus_connection_set_wakeup_main_function(
        connection,
        [](void* data) {
            auto* context = static_cast<GMainContext*>(data);
            if (!g_main_context_is_owner(context))
                g_main_context_wakeup(context);
        },
        g_main_context_ref(target), [](void* data) { g_main_context_unref(static_cast<GMainContext*>(data)); });
}

namespace qb::platform::atspi {

bool connectionSetupIsOurs()
{
    return dlsym(RTLD_DEFAULT, "atspi_dbus_connection_setup_with_g_main")
           == reinterpret_cast<void*>(&::atspi_dbus_connection_setup_with_g_main);
}

namespace reach {

bool layoutIsKnown()
{
    static const bool known = [] {
        const bool same = sizesAre(atspi_object_get_type(), sizeof(AtspiObject), sizeof(AtspiObjectClass))
                          && sizesAre(atspi_accessible_get_type(), sizeof(AtspiAccessible), sizeof(AtspiAccessibleClass))
                          && sizesAre(atspi_application_get_type(), sizeof(AtspiApplication), sizeof(AtspiApplicationClass));
        if (!same)
            base::Logger::error(QStringLiteral("AT-SPI2: the running libatspi lays out its objects unlike the libatspi %1 "
                                               "this program was built with; accessibility stays off")
                                    .arg(QStringLiteral(QB_LIBATSPI_HEADERS_VERSION)));
        return same;
    }();
    return known;
}

bool canRepairAfterBusLoss()
{
    return layoutIsKnown() && g_desktopChecked.load() && g_desktopAsDeclared.load();
}

void setConnectionContext(GMainContext* context)
{
    g_threadContext.store(context);
}

AtspiApplication* applicationOf(AtspiAccessible* obj)
{
    return obj && layoutIsKnown() ? reinterpret_cast<AtspiObject*>(obj)->app : nullptr;
}

QByteArray busNameOf(AtspiAccessible* obj)
{
    const AtspiApplication* app = applicationOf(obj);
    return QByteArray(app && app->bus_name ? app->bus_name : "");
}

QByteArray pathOf(AtspiAccessible* obj)
{
    const char* path = obj && layoutIsKnown() ? reinterpret_cast<AtspiObject*>(obj)->path : nullptr;
    return QByteArray(path ? path : "");
}

std::optional<std::vector<AtspiAccessible*>> children(AtspiAccessible* obj, GError** error)
{
    if (!obj || !applicationOf(obj))
        return std::nullopt;
    DBusMessage* reply = _atspi_dbus_call_partial(obj, "org.a11y.atspi.Accessible", "GetChildren", error, "");
    if (!reply)
        return std::nullopt;
    std::optional<std::vector<AtspiAccessible*>> out;
    if (qstrcmp(dbus_message_get_signature(reply), "a(so)") == 0) {
        out.emplace();
        DBusMessageIter iter, array;
        dbus_message_iter_init(reply, &iter);
        dbus_message_iter_recurse(&iter, &array);
        while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT)
            if (AtspiAccessible* child = _atspi_dbus_consume_accessible(&array)) // moves on
                out->push_back(child);
    }
    dbus_message_unref(reply);
    return out;
}

AtspiAccessible* keptApplicationRoot(AtspiAccessible* obj)
{
    const AtspiApplication* app = applicationOf(obj);
    return app && app->root ? static_cast<AtspiAccessible*>(g_object_ref(app->root)) : nullptr;
}

namespace {
void (*g_record)(AtspiApplication*) = nullptr;
void (*g_applicationDispose)(GObject*) = nullptr;

void disposeAndRecord(GObject* object)
{
    g_record(reinterpret_cast<AtspiApplication*>(object));
    if (g_applicationDispose)
        g_applicationDispose(object);
}
} // namespace

void recordDisposedApplications(void (*record)(AtspiApplication* app))
{
    static std::once_flag installed;
    if (!layoutIsKnown())
        return;
    std::call_once(installed, [record] {
        g_record = record;
        auto* klass = static_cast<GObjectClass*>(g_type_class_ref(atspi_application_get_type())); // kept for good
        g_applicationDispose = klass->dispose;
        klass->dispose = disposeAndRecord;
    });
}

void renewApplication(AtspiApplication* app, DBusConnection* bus)
{
    if (!app || !canRepairAfterBusLoss())
        return;
    if (app->hash)
        g_hash_table_unref(app->hash);
    app->hash = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
    if (app->root)
        g_object_unref(std::exchange(app->root, nullptr));
    if (app->bus != bus) {
        // The old bus's connection, or one straight to the application: both private, and a
        // private connection must be closed before its last reference goes.
        if (app->bus) {
            dbus_connection_close(app->bus);
            dbus_connection_unref(app->bus);
        }
        app->bus = dbus_connection_ref(bus);
    }
    app->cache = ATSPI_CACHE_UNDEFINED;
    gettimeofday(&app->time_added, nullptr);
}

void referenceRegistryApplication(AtspiAccessible* desktop)
{
    AtspiApplication* registry = applicationOf(desktop);
    if (!g_desktopChecked.exchange(true)) {
        // The desktop's application is an application object on the accessibility bus's
        // connection, under the registry's name: read through the headers' layout, it is that.
        const bool asDeclared = registry && G_TYPE_CHECK_INSTANCE_TYPE(registry, atspi_application_get_type())
                                && registry->bus == atspi_get_a11y_bus() && registry->bus_name;
        g_desktopAsDeclared = asDeclared;
        if (!asDeclared && layoutIsKnown())
            base::Logger::error(QStringLiteral("AT-SPI2: libatspi's desktop is not laid out as in libatspi %1; the "
                                               "backend will not reconnect after the accessibility bus restarts")
                                    .arg(QStringLiteral(QB_LIBATSPI_HEADERS_VERSION)));
    }
    if (registry && canRepairAfterBusLoss())
        g_object_ref(registry);
}

} // namespace reach
} // namespace qb::platform::atspi
