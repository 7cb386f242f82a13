#include "Platform/linux/AtspiCore.h"

#include "Base/log/Logger.h"
#include "Platform/linux/AccessibilitySwitch.h"
#include "Platform/linux/AtspiPrivateReach.h"

// Qt's `signals` keyword would rename a member of GDBus's structures.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <utility>

namespace qb::platform {

namespace atspi {

AccessibilityError GErrorHolder::kind() const
{
    const QString m = QString::fromUtf8(error ? error->message : "");
    if (m.contains(QLatin1String("reply"), Qt::CaseInsensitive) || m.contains(QLatin1String("timeout"), Qt::CaseInsensitive)
        || m.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
        return AccessibilityError::cannotComplete;
    if (m.contains(QLatin1String("Unknown object")) || m.contains(QLatin1String("not provided by any"))
        || m.contains(QLatin1String("no longer exists")) || m.contains(QLatin1String("UnknownObject"))
        || m.contains(QLatin1String("ServiceUnknown")) || m.contains(QLatin1String("disconnected"), Qt::CaseInsensitive))
        return AccessibilityError::invalidElement;
    if (m.contains(QLatin1String("Unknown method")) || m.contains(QLatin1String("UnknownMethod")))
        return AccessibilityError::attributeUnsupported;
    return AccessibilityError::failure;
}

} // namespace atspi

using namespace atspi;

namespace {

// libatspi is one connection per process with global state and no locking, and closing it with
// atspi_exit() leaves the applications it knew disposed but still kept by name, so opening it
// again works only with the repair reconnect() makes, which only a lost bus calls for. So one
// instance at a time holds it, on its own thread, and stopping an instance does not close it: the
// connection stays attached to one GMainContext for the process's life, which each instance's
// thread iterates in turn.
std::mutex g_libatspiMutex;
std::weak_ptr<AtspiAccessibility::Core> g_holder; // under g_libatspiMutex
bool g_held = false;                               // under g_libatspiMutex
GMainContext* g_context = nullptr;                 // under g_libatspiMutex; never freed

// The application objects of libatspi that may outlive their connection. libatspi keeps each
// application it meets by bus name for the process's life, also after disposing it (its
// application left the bus, or atspi_exit() disposed it) and also when its connection has closed;
// a new accessibility bus hands out the same names again (the registry's is always the same), and
// a name met again would be served by the dead object. That table cannot be reached, so the
// objects are recorded on the way: every disposed one (reach::recordDisposedApplications) and
// every one whose elements this backend handles (noteApplication). reconnect() renews them all.
// Each recorded object is held for the process's life, as libatspi's table holds it: a weak
// reference would not do, since disposing an object drops its weak references.
std::mutex g_appsMutex;
std::vector<AtspiApplication*> g_apps; // under g_appsMutex; one strong reference each

void recordApplication(AtspiApplication* app)
{
    std::lock_guard lock(g_appsMutex);
    if (std::find(g_apps.begin(), g_apps.end(), app) != g_apps.end())
        return;
    g_apps.push_back(static_cast<AtspiApplication*>(g_object_ref(app)));
}

// The unique name that owns `name` on `bus` now (empty for none or no answer).
QByteArray nameOwner(DBusConnection* bus, const char* name)
{
    DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
    if (!call)
        return {};
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 1000, nullptr);
    dbus_message_unref(call);
    QByteArray owner;
    const char* text = nullptr;
    if (reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text)
        owner = text;
    if (reply)
        dbus_message_unref(reply);
    return owner;
}

// The registry's application stays filed under each unique name the registry had on a bus this
// process was connected to, and libatspi cannot forget a name. That object is the registry's
// application of every later connection too, so it cannot be made an application of the old name
// without losing the registry. A new bus hands out unique names afresh: an application given one of
// those names would be served as the registry, its elements answered by the desktop, and never read.
// A bus never gives a unique name to a second connection, so the backend takes each such name on
// every new bus before an application can (claimRegistryNames). Thread holding libatspi only.
std::vector<QByteArray> g_registryNames; // every unique name the registry was filed under

void noteRegistryName()
{
    DBusConnection* bus = atspi_get_a11y_bus();
    const QByteArray name = bus ? nameOwner(bus, "org.a11y.atspi.Registry") : QByteArray();
    if (!name.isEmpty() && std::find(g_registryNames.begin(), g_registryNames.end(), name) == g_registryNames.end())
        g_registryNames.push_back(name);
}

// The serial of a unique name as the reference bus daemon hands them out (":1.42" -> 42), -1 for
// another form.
qint64 uniqueSerial(const QByteArray& name)
{
    const int dot = name.lastIndexOf('.');
    bool ok = false;
    const qint64 serial = dot >= 0 ? name.mid(dot + 1).toLongLong(&ok) : -1;
    return ok ? serial : -1;
}

// Takes, on the bus at `address`, each of the registry's earlier unique names that nobody has yet:
// short connections are opened until each such name was handed to one of them or handed out before,
// then closed (the bus never gives the name again). A name an application got first stays its.
void claimRegistryNames(const QByteArray& address)
{
    if (g_registryNames.empty() || address.isEmpty())
        return;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* asker = dbus_connection_open_private(address.constData(), &error);
    if (asker && !dbus_bus_register(asker, &error)) {
        dbus_connection_close(asker);
        dbus_connection_unref(std::exchange(asker, nullptr));
    }
    dbus_error_free(&error);
    if (!asker)
        return;
    std::vector<QByteArray> wanted;
    for (const QByteArray& name : g_registryNames) {
        if (name == dbus_bus_get_unique_name(asker))
            continue;
        const QByteArray owner = nameOwner(asker, name.constData());
        if (owner.isEmpty())
            wanted.push_back(name);
        else if (owner != name)
            continue; // not a unique name
        else
            base::Logger::debug(QStringLiteral("AT-SPI2: %1, a name the registry had, already has a connection on the new bus")
                                    .arg(QString::fromLatin1(name)));
    }
    // A daemon that hands out names in another form is not chased further than this.
    constexpr int kMaxConnections = 64;
    std::vector<DBusConnection*> opened{asker};
    for (int i = 0; !wanted.empty() && i < kMaxConnections; ++i) {
        dbus_error_init(&error);
        DBusConnection* c = dbus_connection_open_private(address.constData(), &error);
        const bool registered = c && dbus_bus_register(c, &error);
        dbus_error_free(&error);
        if (c)
            opened.push_back(c);
        if (!registered)
            break;
        const QByteArray got = dbus_bus_get_unique_name(c);
        const qint64 serial = uniqueSerial(got);
        std::erase_if(wanted, [&](const QByteArray& name) {
            const qint64 s = uniqueSerial(name);
            return name == got || (serial >= 0 && s >= 0 && s < serial); // got, or handed out before
        });
    }
    for (DBusConnection* c : opened) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
}

// libatspi makes its desktop once per connection and then files the registry's application a
// second time in its table of applications, under the registry's unique name, without taking a
// reference for that entry. The desktop of the next connection (every reconnection makes one)
// files it again under the same name, and replacing the entry drops a reference that was never
// taken: the second reconnection frees the registry's application while libatspi still serves it.
// So each new desktop gives that entry its reference. The desktop last seen is kept, so a new one
// can never be one freed and made again at the same address. Called by the thread holding libatspi.
AtspiAccessible* g_desktopSeen = nullptr; // one strong reference

void referenceRegistryEntry()
{
    AtspiAccessible* desktop = atspi_get_desktop(0); // makes it if the connection has none yet
    if (!desktop)
        return;
    if (desktop == g_desktopSeen) {
        g_object_unref(desktop);
        return;
    }
    reach::referenceRegistryApplication(desktop);
    if (g_desktopSeen)
        g_object_unref(g_desktopSeen);
    g_desktopSeen = desktop;
    noteRegistryName();
}

// A reference whose instance has gone is dropped on the thread of the instance holding libatspi
// now, if any.
void dropOnHolderThread(AtspiAccessible* obj)
{
    std::shared_ptr<AtspiAccessibility::Core> holder;
    {
        std::lock_guard lock(g_libatspiMutex);
        holder = g_holder.lock();
    }
    if (holder && holder->thread.joinable() && !holder->onThread())
        holder->invoke([obj] { g_object_unref(obj); });
    else
        g_object_unref(obj);
}

} // namespace

namespace {

// Called under g_libatspiMutex: the context libatspi's connections are attached to, made once.
GMainContext* processContextLocked()
{
    reach::recordDisposedApplications(recordApplication);
    if (!g_context) {
        g_context = g_main_context_new();
        reach::setConnectionContext(g_context);
        if (!connectionSetupIsOurs())
            base::Logger::error(QStringLiteral("AT-SPI2: this program was linked without its own libatspi connection set-up; "
                                               "libatspi's connections to applications will be served by the main thread"));
    }
    return g_context;
}

// The connection made ahead of the first instance (connectEarly), on a thread of its own; the
// first instance to start takes it over, waiting for it if it is still being made.
constexpr int kEarlySwitchTimeoutMs = 1000;

struct EarlyConnection {
    std::thread thread;             // under g_libatspiMutex
    std::optional<QString> address; // the launcher's address then; written by the thread, read after its join
    std::atomic<bool> done{false};  // the thread has made the connection (or failed to)
    // The process ends without waiting where nobody called waitForEarlyConnection().
    ~EarlyConnection()
    {
        if (thread.joinable())
            thread.detach();
    }
};
EarlyConnection g_early;

} // namespace

void AtspiAccessibility::connectEarly()
{
    std::lock_guard lock(g_libatspiMutex);
    if (g_held || g_context || g_early.thread.joinable())
        return;
    GMainContext* context = processContextLocked();
    g_early.thread = std::thread([context] {
        pthread_setname_np(pthread_self(), "qb.atspi.early");
        g_main_context_push_thread_default(context);
        const int init = reach::layoutIsKnown() ? atspi_init() : -1;
        if (init == 0 || init == 1) {
            atspi_set_main_context(context);
            referenceRegistryEntry();
            g_early.address = Core::launcherAddress();
            a11yswitch::wake(kEarlySwitchTimeoutMs);
        } else if (init != -1) {
            atspi_exit(); // so that the instance's own attempt initializes again
        }
        g_main_context_pop_thread_default(context);
        g_early.done = true;
    });
}

bool AtspiAccessibility::isConnectingEarly()
{
    std::lock_guard lock(g_libatspiMutex);
    return g_early.thread.joinable() && !g_early.done;
}

void AtspiAccessibility::waitForEarlyConnection()
{
    std::lock_guard lock(g_libatspiMutex);
    if (g_early.thread.joinable())
        g_early.thread.join();
}

void AtspiAccessibility::Core::start()
{
    {
        std::lock_guard lock(g_libatspiMutex);
        if (g_held) {
            refused = true;
            base::Logger::error(QStringLiteral("AT-SPI2: another accessibility backend is alive in this process; libatspi "
                                               "serves one at a time, so this one stays disconnected"));
            return;
        }
        g_held = true;
        g_holder = weak_from_this();
        if (g_early.thread.joinable()) {
            g_early.thread.join();
            earlyAddress = std::exchange(g_early.address, std::nullopt);
        }
        context = processContextLocked();
    }
    started = ready.get_future();
    thread = std::thread([this] { run(); });
}

void AtspiAccessibility::Core::waitStarted()
{
    if (started.valid())
        connected = started.get();
}

void AtspiAccessibility::Core::stop()
{
    if (!thread.joinable())
        return;
    waitStarted(); // the thread's loop exists from then on
    invoke([this] { g_main_loop_quit(mainLoop); });
    thread.join();
    std::lock_guard lock(g_libatspiMutex);
    g_held = false;
    g_holder.reset();
}

void AtspiAccessibility::Core::run()
{
    threadId = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "qb.atspi");
    g_main_context_push_thread_default(context);
    mainLoop = g_main_loop_new(context, FALSE);
    // A libatspi laid out unlike the headers cannot be read safely: the backend stays off.
    const int init = reach::layoutIsKnown() ? atspi_init() : -1;
    const bool ok = init == 0 || init == 1;
    if (ok) {
        atspi_set_main_context(context); // once per process: the context is always the same
        referenceRegistryEntry();
        listen();
    }
    if (ok) {
        watchBus();
        watchBusName();
    }
    ready.set_value(ok);
    g_main_loop_run(mainLoop);
    if (reconnectTimer) {
        g_source_destroy(reconnectTimer);
        g_source_unref(std::exchange(reconnectTimer, nullptr));
    }
    unwatchBus();
    stopJoinedLooks();
    if (busNameWatch)
        g_bus_unwatch_name(std::exchange(busNameWatch, 0));
    for (AtspiEventListener* l : listeners) {
        for (const char* type : eventTypes())
            atspi_event_listener_deregister(l, type, nullptr);
        g_object_unref(l);
    }
    listeners.clear();
    forgetFocus();
    // Let queued work and drops of references run while this thread still holds libatspi. The
    // connection stays open (see g_libatspiMutex) for the next instance.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_loop_unref(mainLoop);
    g_main_context_pop_thread_default(context);
}

namespace {

DBusHandlerResult onBusMessage(DBusConnection*, DBusMessage* message, void* data)
{
    if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected"))
        static_cast<AtspiAccessibility::Core*>(data)->onBusLost();
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

constexpr int kReconnectFirstMs = 100;
constexpr int kReconnectMaxMs = 1000;

} // namespace

// The address the launcher gives for its bus now (empty when it cannot be asked).
QString AtspiAccessibility::Core::launcherAddress()
{
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        g_clear_error(&error);
        return QString();
    }
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    g_object_unref(session);
    if (!reply) {
        g_clear_error(&error);
        return QString();
    }
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    QString out = QString::fromUtf8(address ? address : "");
    g_variant_unref(reply);
    return out;
}

void AtspiAccessibility::Core::watchBus()
{
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus)
        return;
    watchedAddress = earlyAddress ? *std::exchange(earlyAddress, std::nullopt) : launcherAddress();
    watchedBus = dbus_connection_ref(bus);
    dbus_connection_add_filter(watchedBus, onBusMessage, this, nullptr);
}

void AtspiAccessibility::Core::unwatchBus()
{
    if (!watchedBus)
        return;
    dbus_connection_remove_filter(watchedBus, onBusMessage, this);
    dbus_connection_unref(std::exchange(watchedBus, nullptr));
}

void AtspiAccessibility::Core::watchBusName()
{
    // The callbacks run on this thread: its context is the thread-default one here.
    busNameWatch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.a11y.Bus", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
            static_cast<Core*>(data)->onBusOwner(QString::fromUtf8(owner));
        },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Core*>(data)->onBusOwner(QString()); }, this,
        nullptr);
}

void AtspiAccessibility::Core::onBusOwner(const QString& owner)
{
    base::Logger::debug(QStringLiteral("AT-SPI2: the launcher's name is owned by %1").arg(owner.isEmpty() ? QStringLiteral("nobody") : owner));
    busOwner = owner;
    if (owner.isEmpty())
        return;
    const QString previous = std::exchange(lastBusOwner, owner);
    if (busLost) {
        // A launcher is back: try now rather than at the end of the back-off (the first step of
        // which would still wait kReconnectFirstMs after the bus answered).
        reconnectAttempt = 0;
        if (reconnectTimer) {
            g_source_destroy(reconnectTimer);
            g_source_unref(std::exchange(reconnectTimer, nullptr));
        }
        scheduleReconnect(0);
    } else if (!previous.isEmpty() && previous != owner && watchedBus) {
        // A new launcher: the connection belongs to the old one's bus unless it was opened after
        // the new one answered (the news of the change can come after a reconnection).
        const QString now = launcherAddress();
        if (now.isEmpty() || now != watchedAddress)
            dbus_connection_close(watchedBus); // its Disconnected message starts the reconnection
    }
}

void AtspiAccessibility::Core::reportBusState(bool available)
{
    std::weak_ptr<Core> weak = weak_from_this();
    loop.post([weak, available] {
        auto self = weak.lock();
        if (!self)
            return;
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(self->busStateMutex);
            handler = self->busStateHandler;
        }
        if (handler)
            handler(available);
    });
}

// Nothing tracked about the focus stays: no bounce held, no focused element, activated window or
// searched answer.
void AtspiAccessibility::Core::forgetFocus()
{
    endBounce(false);
    awaitFieldIn(nullptr);
    if (focused)
        g_object_unref(std::exchange(focused, nullptr));
    if (activated)
        g_object_unref(std::exchange(activated, nullptr));
    forgetAnswered();
}

void AtspiAccessibility::Core::onBusLost()
{
    if (busLost.exchange(true))
        return;
    base::Logger::warn(reach::canRepairAfterBusLoss()
                           ? QStringLiteral("AT-SPI2: the accessibility bus went away; reconnecting")
                           : QStringLiteral("AT-SPI2: the accessibility bus went away; this libatspi cannot be reconnected"));
    reportBusState(false);
    forgetFocus();
    reconnectAttempt = 0;
    scheduleReconnect();
}

void AtspiAccessibility::Core::scheduleReconnect(std::optional<int> delayMs)
{
    // A new bus is joined only with the repairs that let libatspi serve it (see
    // AtspiPrivateReach.h); without them the backend stays off the bus it lost.
    if (reconnectTimer || !reach::canRepairAfterBusLoss())
        return;
    const int ms = delayMs.value_or(std::min(kReconnectFirstMs << std::min(reconnectAttempt, 4), kReconnectMaxMs));
    base::Logger::debug(QStringLiteral("AT-SPI2: reconnection attempt %1 in %2 ms").arg(reconnectAttempt + 1).arg(ms));
    reconnectTimer = g_timeout_source_new(guint(ms));
    g_source_set_callback(
        reconnectTimer,
        [](gpointer data) -> gboolean {
            auto* core = static_cast<Core*>(data);
            g_source_unref(std::exchange(core->reconnectTimer, nullptr));
            if (!core->reconnect()) {
                ++core->reconnectAttempt;
                core->scheduleReconnect();
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(reconnectTimer, context);
}

bool AtspiAccessibility::Core::reconnect()
{
    // While the launcher that was there has no successor yet there is no bus to ask for.
    if (!lastBusOwner.isEmpty() && busOwner.isEmpty())
        return false;
    // Nor while no launcher answers (the news of its going may still be on its way): libatspi
    // asks the session bus in a way that starts a launcher, which would race the one the desktop
    // is starting, and the applications would join one bus while this instance listens on the
    // other. A launcher taking the name is tried at once (onBusOwner).
    const QString address = launcherAddress();
    if (address.isEmpty())
        return false;
    claimRegistryNames(address.toUtf8());
    // Opens a connection to the bus that answers now (its address is asked afresh once the old
    // connection has closed); nothing while none answers.
    DBusConnection* fresh = atspi_get_a11y_bus();
    if (!fresh || fresh == watchedBus || !dbus_connection_get_is_connected(fresh))
        return false;
    const auto began = Clock::now();
    const auto msSince = [](Clock::time_point from) {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
    };
    for (AtspiEventListener* l : listeners) {
        for (const char* type : eventTypes())
            atspi_event_listener_deregister(l, type, nullptr);
        g_object_unref(l);
    }
    listeners.clear();
    unwatchBus();
    stopJoinedLooks();
    windowFrames.clear();
    windowRelativeExtents.clear();
    textUnits.clear();
    roles.clear();
    answersNoChildrenCall.clear();
    {
        std::lock_guard lock(pidMutex);
        pids.clear();
    }
    textWindowStarts.clear();
    readCache.clear();
    {
        std::lock_guard lock(announcedMutex);
        announced.clear();
    }
    atspi_exit();
    if (atspi_init() != 0) {
        atspi_exit(); // so that the next attempt initializes again
        return false;
    }
    DBusConnection* bus = atspi_get_a11y_bus();
    std::vector<AtspiApplication*> known;
    {
        std::lock_guard lock(g_appsMutex);
        known = g_apps; // held by the record for good
    }
    for (AtspiApplication* app : known)
        reach::renewApplication(app, bus);
    // libatspi kept its context across atspi_exit(); the new connection was set up on it already
    // (the connection set-up in AtspiPrivateReach.cpp), so this only confirms it.
    atspi_set_main_context(context);
    referenceRegistryEntry();
    const qint64 initMs = msSince(began);
    listen();
    const qint64 listenMs = msSince(began) - initMs;
    watchBus();
    reconnectAttempt = 0;
    busLost = false;
    base::Logger::info(QStringLiteral("AT-SPI2: connected to the new accessibility bus; listening again"));
    // The new bus starts with the session's switch as its launcher read it; applications that
    // join only while it is on must see it on again.
    a11yswitch::wake(1000);
    reportBusState(true);
    // The focus as it is now, announced so that observers read the field again.
    const auto looked = Clock::now();
    setBudget(Clock::now() + kEventBudget);
    bool announced = false;
    if (auto found = focusedAnywhere(); found && *found) {
        forgetAnswered();
        replaceHeld(focused, newRef(found->get()));
        deliver(focused, {qs(ax::focusedUIElementChanged)});
        announced = true;
    }
    base::Logger::debug(QStringLiteral("AT-SPI2: reconnection took %1 ms: connecting %2 ms, listeners %3 ms, the focus "
                                       "(%4) %5 ms")
                            .arg(msSince(began))
                            .arg(initMs)
                            .arg(listenMs)
                            .arg(announced ? QStringLiteral("announced") : QStringLiteral("none"))
                            .arg(msSince(looked)));
    return true;
}

void AtspiAccessibility::Core::invoke(std::function<void()> fn)
{
    ++jobsHanded;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* boxed = new std::function<void()>(std::move(fn));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

void AtspiAccessibility::Core::noteApplication(AtspiAccessible* obj)
{
    if (AtspiApplication* app = reach::applicationOf(obj))
        recordApplication(app);
}

ObjectPtr AtspiAccessibility::Core::own(AtspiAccessible* obj)
{
    if (!obj)
        return nullptr;
    noteApplication(obj);
    std::weak_ptr<Core> weak = weak_from_this();
    return ObjectPtr(obj, [weak](AtspiAccessible* p) {
        auto self = weak.lock();
        if (self && self->onThread())
            g_object_unref(p);
        else if (self && self->thread.joinable())
            self->invoke([p] { g_object_unref(p); });
        else
            dropOnHolderThread(p);
    });
}

int AtspiAccessibility::Core::pidOf(AtspiAccessible* obj)
{
    // A connection's unique name belongs to one process for as long as the bus lives, so the bus
    // is asked once per name (libatspi asks it anew on every call).
    const QByteArray bus = reach::busNameOf(obj);
    {
        std::lock_guard lock(pidMutex);
        if (const auto it = pids.find(bus); it != pids.end())
            return it->second;
    }
    const int pid = int(atspi_accessible_get_process_id(obj, nullptr));
    if (pid > 0 && !bus.isEmpty()) {
        std::lock_guard lock(pidMutex);
        if (pids.size() > 4096)
            pids.clear();
        pids.emplace(bus, pid);
    }
    return pid;
}

AccessibilityElement AtspiAccessibility::Core::element(AtspiAccessible* obj)
{
    auto t = std::make_shared<AtspiToken>();
    t->kind = AtspiToken::Kind::node;
    t->processId = pidOf(obj);
    t->busName = QString::fromUtf8(reach::busNameOf(obj));
    t->path = QString::fromUtf8(reach::pathOf(obj));
    t->object = own(obj);
    return AccessibilityElement(t);
}

AccessibilityElement AtspiAccessibility::Core::applicationRef(int pid)
{
    auto t = std::make_shared<AtspiToken>();
    t->kind = AtspiToken::Kind::application;
    t->processId = pid;
    return AccessibilityElement(t);
}

QString AtspiAccessibility::Core::key(AtspiAccessible* obj)
{
    return QString::fromUtf8(reach::busNameOf(obj)) + QLatin1Char('|') + QString::fromUtf8(reach::pathOf(obj));
}

namespace {
// A D-Bus call's timeout ends this much before the caller stops waiting, so the call's own
// timeout is what the caller sees.
constexpr auto kBudgetMargin = std::chrono::milliseconds(50);
} // namespace

void AtspiAccessibility::Core::setBudget(Clock::time_point until)
{
    deadline = until;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now() - kBudgetMargin).count();
    atspi_set_timeout(int(std::max<qint64>(left, 1)), -1);
}

bool AtspiAccessibility::Core::refreshBudget()
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now() - kBudgetMargin).count();
    if (left <= 0)
        return false;
    atspi_set_timeout(int(left), -1);
    return true;
}

bool AtspiAccessibility::Core::ranOut() const
{
    // Timers may fire a few milliseconds early.
    return Clock::now() >= deadline - kBudgetMargin - std::chrono::milliseconds(10);
}

} // namespace qb::platform
