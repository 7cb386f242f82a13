#include "Platform/linux/AtspiCore.h"

#include "Base/log/Logger.h"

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

// libatspi is one connection per process with global state and no locking, and once closed with
// atspi_exit() it cannot be opened again. So one instance at a time holds it, on its own thread,
// and it is never closed: the connection stays attached to one GMainContext for the process's
// life, which each instance's thread iterates in turn.
std::mutex g_libatspiMutex;
std::weak_ptr<AtspiAccessibility::Core> g_holder; // under g_libatspiMutex
bool g_held = false;                               // under g_libatspiMutex
GMainContext* g_context = nullptr;                 // under g_libatspiMutex; never freed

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
        if (!g_context)
            g_context = g_main_context_new();
        context = g_context;
    }
    std::promise<bool> ready;
    auto connectedFuture = ready.get_future();
    thread = std::thread([this, &ready] { run(ready); });
    connected = connectedFuture.get();
}

void AtspiAccessibility::Core::stop()
{
    if (!thread.joinable())
        return;
    invoke([this] { g_main_loop_quit(mainLoop); });
    thread.join();
    std::lock_guard lock(g_libatspiMutex);
    g_held = false;
    g_holder.reset();
}

void AtspiAccessibility::Core::run(std::promise<bool>& ready)
{
    threadId = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "qb.atspi");
    g_main_context_push_thread_default(context);
    mainLoop = g_main_loop_new(context, FALSE);
    const int init = atspi_init();
    const bool ok = init == 0 || init == 1;
    if (ok) {
        atspi_set_main_context(context); // once per process: the context is always the same
        listen();
    }
    ready.set_value(ok);
    g_main_loop_run(mainLoop);
    for (AtspiEventListener* l : listeners) {
        for (const char* type : eventTypes())
            atspi_event_listener_deregister(l, type, nullptr);
        g_object_unref(l);
    }
    listeners.clear();
    endBounce(false);
    if (focused)
        g_object_unref(std::exchange(focused, nullptr));
    if (activated)
        g_object_unref(std::exchange(activated, nullptr));
    // Let queued work and drops of references run while this thread still holds libatspi. The
    // connection stays open (see g_libatspiMutex) for the next instance.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_loop_unref(mainLoop);
    g_main_context_pop_thread_default(context);
}

void AtspiAccessibility::Core::invoke(std::function<void()> fn)
{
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

ObjectPtr AtspiAccessibility::Core::own(AtspiAccessible* obj)
{
    if (!obj)
        return nullptr;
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

AccessibilityElement AtspiAccessibility::Core::element(AtspiAccessible* obj)
{
    auto t = std::make_shared<AtspiToken>();
    t->kind = AtspiToken::Kind::node;
    t->processId = int(atspi_accessible_get_process_id(obj, nullptr));
    const auto* o = reinterpret_cast<AtspiObject*>(obj);
    t->busName = QString::fromUtf8(o->app && o->app->bus_name ? o->app->bus_name : "");
    t->path = QString::fromUtf8(o->path ? o->path : "");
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
    const auto* o = reinterpret_cast<AtspiObject*>(obj);
    return QString::fromUtf8(o->app && o->app->bus_name ? o->app->bus_name : "") + QLatin1Char('|')
        + QString::fromUtf8(o->path ? o->path : "");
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
