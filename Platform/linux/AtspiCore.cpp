#include "Platform/linux/AtspiCore.h"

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

void AtspiAccessibility::Core::start()
{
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
}

void AtspiAccessibility::Core::run(std::promise<bool>& ready)
{
    threadId = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "qb.atspi");
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    mainLoop = g_main_loop_new(context, FALSE);
    const int init = atspi_init();
    const bool ok = init == 0 || init == 1;
    if (ok) {
        atspi_set_main_context(context);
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
    if (focused)
        g_object_unref(std::exchange(focused, nullptr));
    // Let queued drops of references run before the connection goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (ok)
        atspi_exit();
    g_main_loop_unref(mainLoop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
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
        if (!self || self->onThread())
            g_object_unref(p);
        else if (self->thread.joinable())
            self->invoke([p] { g_object_unref(p); });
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

void AtspiAccessibility::Core::setBudget(Clock::time_point deadline)
{
    // A little less than the caller waits, so the call's own timeout is what the caller sees.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() - 50;
    atspi_set_timeout(int(std::max<qint64>(left, 1)), -1);
}

} // namespace qb::platform
