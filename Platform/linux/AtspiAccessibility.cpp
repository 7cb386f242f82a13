#include "Platform/linux/AtspiAccessibility.h"

#include "Platform/linux/AtspiTextMapping.h"

#include <atspi/atspi.h>

#include <QHash>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace qb::platform {

namespace {

using base::unexpected;
using Clock = std::chrono::steady_clock;
template <class T>
using Result = AccessibilityResult<T>;
using VoidResult = base::Expected<void, AccessibilityError>;

constexpr int kMaxLines = 10000;      // line walks stop here
constexpr int kMaxRuns = 4096;        // attribute-run walks stop here
constexpr int kMaxFocusSearch = 2000; // nodes visited looking for the focused element

QString qs(const char* s) { return QString::fromLatin1(s); }

// One GError out-parameter, freed with the holder.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    GError** out()
    {
        if (error) {
            g_error_free(error);
            error = nullptr;
        }
        return &error;
    }
    explicit operator bool() const { return error != nullptr; }
    // D-Bus failures arrive as messages; the reply timeout and a vanished peer are told apart by them.
    AccessibilityError kind() const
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
};

// A strong reference to a libatspi object; the last owner drops it on the AT-SPI thread.
using ObjectPtr = std::shared_ptr<AtspiAccessible>;

class AtspiToken final : public ElementToken {
public:
    enum class Kind { systemWide, application, node };
    Kind kind = Kind::node;
    int processId = 0;
    QString busName;
    QString path;
    ObjectPtr object; // nodes only
    std::atomic<double> timeout = 0;

    bool sameElement(const ElementToken& other) const override
    {
        const auto* o = dynamic_cast<const AtspiToken*>(&other);
        if (!o || o->kind != kind)
            return false;
        switch (kind) {
        case Kind::systemWide: return true;
        case Kind::application: return o->processId == processId;
        case Kind::node: return o->busName == busName && o->path == path;
        }
        return false;
    }
    std::optional<int> pid() const override
    {
        if (kind == Kind::systemWide || processId <= 0)
            return std::nullopt;
        return processId;
    }
};

struct ObserverRecord {
    int pid = 0;
    Accessibility::ObserverCallback callback;
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<AtspiToken>, QString>> registrations;
};

QString utf8(gchar* s)
{
    QString out = QString::fromUtf8(s ? s : "");
    g_free(s);
    return out;
}

// Whether an interface getter gave the interface (it hands out a reference).
bool supports(gpointer iface)
{
    if (!iface)
        return false;
    g_object_unref(iface);
    return true;
}

bool hasState(AtspiAccessible* obj, AtspiStateType state)
{
    AtspiStateSet* set = atspi_accessible_get_state_set(obj);
    if (!set)
        return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

} // namespace

// --- the AT-SPI thread --------------------------------------------------------------------------

struct AtspiAccessibility::Core : std::enable_shared_from_this<Core> {
    explicit Core(base::MainLoop& loop) : loop(loop) {}

    base::MainLoop& loop;
    std::thread thread;
    std::thread::id threadId;
    GMainContext* context = nullptr;
    GMainLoop* mainLoop = nullptr;
    bool connected = false;
    std::vector<AtspiEventListener*> listeners; // thread only
    AtspiAccessible* focused = nullptr;          // thread only; strong reference
    std::map<QString, AtspiRect> windowFrames;   // thread only, by bus name + path
    std::map<QString, atspi::OffsetUnit> toolkitUnits; // thread only, by bus name

    std::mutex observerMutex;
    std::vector<std::weak_ptr<ObserverRecord>> observers;

    bool onThread() const { return std::this_thread::get_id() == threadId; }

    void start()
    {
        std::promise<bool> ready;
        auto connectedFuture = ready.get_future();
        thread = std::thread([this, &ready] { run(ready); });
        connected = connectedFuture.get();
    }

    void stop()
    {
        if (!thread.joinable())
            return;
        invoke([this] { g_main_loop_quit(mainLoop); });
        thread.join();
    }

    void run(std::promise<bool>& ready)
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

    // Runs fn on the AT-SPI thread after what is queued there. Any thread.
    void invoke(std::function<void()> fn)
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

    ObjectPtr own(AtspiAccessible* obj)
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

    // An element for a libatspi object (takes the reference). Thread only.
    AccessibilityElement element(AtspiAccessible* obj)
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

    AccessibilityElement applicationRef(int pid)
    {
        auto t = std::make_shared<AtspiToken>();
        t->kind = AtspiToken::Kind::application;
        t->processId = pid;
        return AccessibilityElement(t);
    }

    static QString key(AtspiAccessible* obj)
    {
        const auto* o = reinterpret_cast<AtspiObject*>(obj);
        return QString::fromUtf8(o->app && o->app->bus_name ? o->app->bus_name : "") + QLatin1Char('|')
            + QString::fromUtf8(o->path ? o->path : "");
    }

    // Runs fn on the AT-SPI thread with the element's messaging timeout as the D-Bus budget; waits
    // for the answer no longer than that. fn receives the deadline.
    template <class T, class F>
    Result<T> call(const AccessibilityElement& element, F fn)
    {
        if (!connected)
            return unexpected(AccessibilityError::apiDisabled);
        const auto* token = dynamic_cast<const AtspiToken*>(element.token());
        if (!token)
            return unexpected(AccessibilityError::illegalArgument);
        const double seconds = token->timeout > 0 ? token->timeout.load() : kDefaultMessagingTimeout;
        const auto deadline = Clock::now() + std::chrono::milliseconds(qint64(seconds * 1000));
        if (onThread()) {
            setBudget(deadline);
            return fn(*token);
        }
        struct Pending {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Result<T>> result;
        };
        auto pending = std::make_shared<Pending>();
        invoke([pending, element, deadline, fn, self = shared_from_this()] {
            if (Clock::now() >= deadline)
                return; // the caller has given up
            self->setBudget(deadline);
            auto r = fn(*static_cast<const AtspiToken*>(element.token()));
            std::lock_guard lock(pending->mutex);
            pending->result.emplace(std::move(r));
            pending->done.notify_all();
        });
        std::unique_lock lock(pending->mutex);
        if (!pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); }))
            return unexpected(AccessibilityError::cannotComplete);
        return std::move(*pending->result);
    }

    static void setBudget(Clock::time_point deadline)
    {
        // A little less than the caller waits, so the call's own timeout is what the caller sees.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() - 50;
        atspi_set_timeout(int(std::max<qint64>(left, 1)), -1);
    }

    // --- resolution (thread) -----------------------------------------------------------------

    ObjectPtr findApplication(int pid)
    {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop)
            return nullptr;
        ObjectPtr found;
        const int n = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < n && !found; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app)
                continue;
            if (int(atspi_accessible_get_process_id(app, nullptr)) == pid)
                found = own(app);
            else
                g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    // The top-level window (child of the application) that holds obj; obj itself when it is one.
    ObjectPtr windowOf(AtspiAccessible* obj)
    {
        ObjectPtr current = own(static_cast<AtspiAccessible*>(g_object_ref(obj)));
        for (int depth = 0; depth < 256; ++depth) {
            AtspiAccessible* parent = atspi_accessible_get_parent(current.get(), nullptr);
            if (!parent)
                return nullptr;
            ObjectPtr p = own(parent);
            if (atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION)
                return current;
            current = p;
        }
        return nullptr;
    }

    // Depth-first search for the focused element below root.
    ObjectPtr searchFocused(AtspiAccessible* root, int& budget)
    {
        if (--budget < 0)
            return nullptr;
        AtspiStateSet* set = atspi_accessible_get_state_set(root);
        const bool isFocused = set && atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
        const bool showing = !set || atspi_state_set_contains(set, ATSPI_STATE_SHOWING)
            || atspi_accessible_get_role(root, nullptr) == ATSPI_ROLE_APPLICATION;
        if (set)
            g_object_unref(set);
        if (isFocused)
            return own(static_cast<AtspiAccessible*>(g_object_ref(root)));
        if (!showing)
            return nullptr;
        const int n = atspi_accessible_get_child_count(root, nullptr);
        for (int i = 0; i < n && budget >= 0; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
            if (!child)
                continue;
            ObjectPtr c = own(child);
            if (auto f = searchFocused(child, budget))
                return f;
        }
        return nullptr;
    }

    ObjectPtr focusedIn(int pid)
    {
        if (focused && int(atspi_accessible_get_process_id(focused, nullptr)) == pid && hasState(focused, ATSPI_STATE_FOCUSED))
            return own(static_cast<AtspiAccessible*>(g_object_ref(focused)));
        ObjectPtr app = findApplication(pid);
        if (!app)
            return nullptr;
        int budget = kMaxFocusSearch;
        return searchFocused(app.get(), budget);
    }

    ObjectPtr focusedAnywhere()
    {
        if (focused && hasState(focused, ATSPI_STATE_FOCUSED))
            return own(static_cast<AtspiAccessible*>(g_object_ref(focused)));
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop)
            return nullptr;
        ObjectPtr d = own(desktop);
        int budget = kMaxFocusSearch;
        const int n = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < n; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app)
                continue;
            ObjectPtr a = own(app);
            const int windows = atspi_accessible_get_child_count(app, nullptr);
            for (int w = 0; w < windows; ++w) {
                AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                if (!window)
                    continue;
                ObjectPtr wp = own(window);
                if (hasState(window, ATSPI_STATE_ACTIVE))
                    if (auto f = searchFocused(window, budget))
                        return f;
            }
        }
        return nullptr;
    }

    // --- events (thread) ---------------------------------------------------------------------

    static std::vector<const char*> eventTypes()
    {
        return {"object:state-changed:focused", "object:state-changed:defunct", "object:text-changed",
                "object:text-caret-moved", "object:text-selection-changed", "object:bounds-changed",
                "window:destroy", "window:activate"};
    }

    void listen()
    {
        AtspiEventListener* l = atspi_event_listener_new(
            [](AtspiEvent* event, void* data) {
                static_cast<Core*>(data)->onEvent(event);
                g_boxed_free(atspi_event_get_type(), event);
            },
            this, nullptr);
        for (const char* type : eventTypes())
            atspi_event_listener_register(l, type, nullptr);
        listeners.push_back(l);
    }

    void onEvent(AtspiEvent* event)
    {
        if (!event || !event->source || !event->type)
            return;
        const QString type = QString::fromUtf8(event->type);
        QStringList names;
        if (type.startsWith(QLatin1String("object:state-changed:focused"))) {
            if (!event->detail1) {
                // Losing focus (often with its window) leaves no tracked element, so the next read
                // searches the active window instead of answering a stale one.
                if (focused && key(focused) == key(event->source))
                    g_object_unref(std::exchange(focused, nullptr));
                return;
            }
            if (focused)
                g_object_unref(focused);
            focused = static_cast<AtspiAccessible*>(g_object_ref(event->source));
            names << qs(ax::focusedUIElementChanged);
        } else if (type.startsWith(QLatin1String("object:state-changed:defunct"))) {
            if (!event->detail1)
                return;
            if (focused && key(focused) == key(event->source))
                g_object_unref(std::exchange(focused, nullptr));
            names << qs(ax::uiElementDestroyed);
        } else if (type.startsWith(QLatin1String("window:activate"))) {
            // A toolkit may give focus back to the window's focus widget without announcing it.
            int budget = kMaxFocusSearch;
            ObjectPtr inside = searchFocused(event->source, budget);
            if (!inside || (focused && key(focused) == key(inside.get())))
                return;
            if (focused)
                g_object_unref(focused);
            focused = static_cast<AtspiAccessible*>(g_object_ref(inside.get()));
            deliver(focused, {qs(ax::focusedUIElementChanged)});
            return;
        } else if (type.startsWith(QLatin1String("window:destroy"))) {
            windowFrames.erase(key(event->source));
            names << qs(ax::uiElementDestroyed);
        } else if (type.startsWith(QLatin1String("object:text-changed"))) {
            names << qs(ax::valueChanged);
        } else if (type.startsWith(QLatin1String("object:text-caret-moved"))
                   || type.startsWith(QLatin1String("object:text-selection-changed"))) {
            names << qs(ax::selectedTextChanged);
        } else if (type.startsWith(QLatin1String("object:bounds-changed"))) {
            const AtspiRole role = atspi_accessible_get_role(event->source, nullptr);
            if (role != ATSPI_ROLE_FRAME && role != ATSPI_ROLE_WINDOW && role != ATSPI_ROLE_DIALOG)
                return;
            AtspiRect now{};
            if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_RECT)) {
                if (auto* r = static_cast<AtspiRect*>(g_value_get_boxed(&event->any_data)))
                    now = *r;
            }
            auto [it, fresh] = windowFrames.try_emplace(key(event->source), now);
            const AtspiRect before = it->second;
            it->second = now;
            if (fresh || before.x != now.x || before.y != now.y)
                names << qs(ax::windowMoved);
            if (fresh || before.width != now.width || before.height != now.height)
                names << qs(ax::windowResized);
        } else {
            return;
        }
        deliver(event->source, names);
    }

    void deliver(AtspiAccessible* source, const QStringList& names)
    {
        std::vector<std::shared_ptr<ObserverRecord>> records;
        {
            std::lock_guard lock(observerMutex);
            std::erase_if(observers, [](const auto& w) { return w.expired(); });
            for (const auto& w : observers)
                if (auto r = w.lock())
                    records.push_back(std::move(r));
        }
        if (records.empty())
            return;
        const int pid = int(atspi_accessible_get_process_id(source, nullptr));
        const QString sourceKey = key(source);
        AccessibilityElement element;
        for (const auto& record : records) {
            if (record->pid != pid)
                continue;
            for (const QString& name : names) {
                bool wanted = false;
                {
                    std::lock_guard lock(record->mutex);
                    for (const auto& [token, notification] : record->registrations)
                        if (notification == name
                            && (token->kind == AtspiToken::Kind::application
                                || token->busName + QLatin1Char('|') + token->path == sourceKey))
                            wanted = true;
                }
                if (!wanted)
                    continue;
                if (element.isNull())
                    element = this->element(static_cast<AtspiAccessible*>(g_object_ref(source)));
                std::weak_ptr<ObserverRecord> weak = record;
                loop.post([weak, name, element] {
                    if (auto r = weak.lock())
                        r->callback(name, element);
                });
            }
        }
    }
};

namespace {

// --- reads and writes (thread) -------------------------------------------------------------------

struct Target {
    AtspiToken::Kind kind;
    ObjectPtr object; // the element; for the application kind the application root
};

class Reader {
public:
    using Core = AtspiAccessibility::Core;
    explicit Reader(Core& core) : c(core) {}

    Result<Target> resolve(const AtspiToken& token)
    {
        switch (token.kind) {
        case AtspiToken::Kind::systemWide: return Target{token.kind, nullptr};
        case AtspiToken::Kind::application:
            if (auto app = c.findApplication(token.processId))
                return Target{token.kind, app};
            return unexpected(AccessibilityError::invalidElement);
        case AtspiToken::Kind::node:
            useUnitOf(token.object.get());
            return Target{token.kind, token.object};
        }
        return unexpected(AccessibilityError::illegalArgument);
    }

    // Sets the offset unit from the element's toolkit; every text conversion below uses it.
    void useUnitOf(AtspiAccessible* obj)
    {
        const auto* o = reinterpret_cast<AtspiObject*>(obj);
        const QString bus = QString::fromUtf8(o->app && o->app->bus_name ? o->app->bus_name : "");
        auto known = c.toolkitUnits.find(bus);
        if (known == c.toolkitUnits.end()) {
            // The toolkit name is a property of the application root only.
            AtspiAccessible* app = atspi_accessible_get_application(obj, nullptr);
            if (!app)
                return;
            GErrorHolder e;
            const QString toolkit = utf8(atspi_accessible_get_toolkit_name(app, e.out()));
            g_object_unref(app);
            if (e)
                return; // asked again next time
            known = c.toolkitUnits.emplace(bus, atspi::offsetUnitForToolkit(toolkit)).first;
        }
        unit = known->second;
    }
    atspi::OffsetUnit unit = atspi::OffsetUnit::characters;

    Result<AtspiRole> role(AtspiAccessible* obj)
    {
        GErrorHolder e;
        const AtspiRole r = atspi_accessible_get_role(obj, e.out());
        if (e)
            return unexpected(e.kind());
        return r;
    }

    static bool isText(AtspiAccessible* obj) { return supports(atspi_accessible_get_text_iface(obj)); }
    static bool isEditable(AtspiAccessible* obj) { return supports(atspi_accessible_get_editable_text_iface(obj)); }

    Result<QString> text(AtspiAccessible* obj)
    {
        GErrorHolder e;
        gchar* s = atspi_text_get_text(ATSPI_TEXT(obj), 0, -1, e.out());
        if (e)
            return unexpected(e.kind());
        return utf8(s);
    }

    // Selection, or the caret as an empty range, in characters.
    Result<std::pair<qint64, qint64>> selectionCharacters(AtspiAccessible* obj)
    {
        GErrorHolder e;
        const int n = atspi_text_get_n_selections(ATSPI_TEXT(obj), e.out());
        if (e)
            return unexpected(e.kind());
        if (n > 0) {
            AtspiRange* r = atspi_text_get_selection(ATSPI_TEXT(obj), 0, e.out());
            if (e)
                return unexpected(e.kind());
            const std::pair<qint64, qint64> out{std::min(r->start_offset, r->end_offset), std::max(r->start_offset, r->end_offset)};
            g_free(r);
            if (out.second > out.first)
                return out;
        }
        const int caret = atspi_text_get_caret_offset(ATSPI_TEXT(obj), e.out());
        if (e)
            return unexpected(e.kind());
        return std::pair<qint64, qint64>{caret, caret};
    }

    Result<bool> isSecure(AtspiAccessible* obj)
    {
        auto r = role(obj);
        if (!r)
            return unexpected(r.error());
        return *r == ATSPI_ROLE_PASSWORD_TEXT;
    }

    Result<QRectF> extents(AtspiAccessible* obj)
    {
        if (!supports(atspi_accessible_get_component_iface(obj)))
            return unexpected(AccessibilityError::attributeUnsupported);
        GErrorHolder e;
        AtspiRect* r = atspi_component_get_extents(ATSPI_COMPONENT(obj), ATSPI_COORD_TYPE_SCREEN, e.out());
        if (e)
            return unexpected(e.kind());
        const QRectF out(r->x, r->y, r->width, r->height);
        g_free(r);
        return out;
    }

    // The line containing character `offset`, as characters; nothing past the walk's end.
    Result<std::optional<std::pair<qint64, qint64>>> lineAt(AtspiAccessible* obj, qint64 offset)
    {
        GErrorHolder e;
        AtspiTextRange* r = atspi_text_get_string_at_offset(ATSPI_TEXT(obj), int(offset), ATSPI_TEXT_GRANULARITY_LINE, e.out());
        if (e && e.kind() != AccessibilityError::cannotComplete && e.kind() != AccessibilityError::invalidElement) {
            // Toolkits that predate the granularity call (Qt's bridge) answer the boundary one.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            r = atspi_text_get_text_at_offset(ATSPI_TEXT(obj), int(offset), ATSPI_TEXT_BOUNDARY_LINE_START, e.out());
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        if (e)
            return unexpected(e.kind());
        std::optional<std::pair<qint64, qint64>> out;
        if (r && r->end_offset >= r->start_offset && r->start_offset >= 0)
            out = std::pair<qint64, qint64>{r->start_offset, r->end_offset};
        if (r) {
            g_free(r->content);
            g_free(r);
        }
        return out;
    }

    // Where the line after [start, end) begins. GTK's lines hold their terminator; Qt's stop
    // before it, so a terminator at `end` (or an empty line) is stepped over.
    qint64 nextLineStart(const QString& full, qint64 start, qint64 end) const
    {
        auto isBreak = [&](qint64 offset) {
            const qint64 i = atspi::utf16FromOffset(unit, full, offset);
            if (offset < 0 || i >= full.size())
                return false;
            const QChar ch = full[i];
            return ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar(0x2028) || ch == QChar(0x2029);
        };
        if (end == start || (!isBreak(end - 1) && isBreak(end)))
            return end + 1;
        return end;
    }

    // Line number (0-based) of the offset `offset`.
    Result<qint64> lineNumber(AtspiAccessible* obj, const QString& full, qint64 offset, qint64 count)
    {
        qint64 at = 0;
        for (int line = 0; line < kMaxLines; ++line) {
            auto l = lineAt(obj, at);
            if (!l)
                return unexpected(l.error());
            if (!*l)
                return line;
            const qint64 next = nextLineStart(full, (*l)->first, (*l)->second);
            if (offset < next || next >= count || next <= at)
                return line;
            at = next;
        }
        return unexpected(AccessibilityError::noValue);
    }

    Result<std::pair<qint64, qint64>> rangeForLine(AtspiAccessible* obj, const QString& full, qint64 wanted, qint64 count)
    {
        qint64 at = 0;
        for (int line = 0; line < kMaxLines && line <= wanted; ++line) {
            auto l = lineAt(obj, at);
            if (!l)
                return unexpected(l.error());
            if (!*l)
                break;
            if (line == wanted)
                return **l;
            const qint64 next = nextLineStart(full, (*l)->first, (*l)->second);
            if (next > count || next <= at)
                break;
            at = next;
        }
        return unexpected(AccessibilityError::noValue);
    }

    Result<QRectF> characterBox(AtspiAccessible* obj, qint64 offset)
    {
        GErrorHolder e;
        AtspiRect* r = atspi_text_get_character_extents(ATSPI_TEXT(obj), int(offset), ATSPI_COORD_TYPE_SCREEN, e.out());
        if (e)
            return unexpected(e.kind());
        const QRectF out(r->x, r->y, r->width, r->height);
        g_free(r);
        return out;
    }

    // Bounds of a character range; an empty range is the caret: zero wide, one line high, at the
    // leading edge of the character after it (the trailing edge of the one before at the end).
    Result<QRectF> bounds(AtspiAccessible* obj, qint64 from, qint64 to, qint64 characterCount)
    {
        if (to <= from) {
            if (from < characterCount) {
                auto box = characterBox(obj, from);
                if (!box)
                    return box;
                if (box->height() > 0)
                    return QRectF(box->x(), box->y(), 0, box->height());
            }
            if (from > 0) {
                auto box = characterBox(obj, from - 1);
                if (!box)
                    return box;
                if (box->height() > 0)
                    return QRectF(box->right(), box->y(), 0, box->height());
            }
            return unexpected(AccessibilityError::noValue);
        }
        GErrorHolder e;
        AtspiRect* r = atspi_text_get_range_extents(ATSPI_TEXT(obj), int(from), int(to), ATSPI_COORD_TYPE_SCREEN, e.out());
        if (e)
            return unexpected(e.kind());
        QRectF out(r->x, r->y, r->width, r->height);
        g_free(r);
        if (out.width() > 0 && out.height() > 0)
            return out;
        out = QRectF();
        for (qint64 i = from; i < to; ++i) {
            auto box = characterBox(obj, i);
            if (!box)
                return box;
            out = out.isNull() ? *box : out.united(*box);
        }
        return out;
    }

    Result<AttributedString> attributed(AtspiAccessible* obj, const QString& full, qint64 from, qint64 to)
    {
        AttributedString out;
        const TextRange whole = atspi::utf16Range(unit, full, from, to);
        out.text = full.mid(whole.location, whole.length);
        qint64 at = from;
        for (int runs = 0; at < to && runs < kMaxRuns; ++runs) {
            GErrorHolder e;
            gint start = 0, end = 0;
            GHashTable* table = atspi_text_get_attribute_run(ATSPI_TEXT(obj), int(at), TRUE, &start, &end, e.out());
            if (e)
                return unexpected(e.kind());
            QHash<QString, QString> run;
            if (table) {
                GHashTableIter it;
                gpointer k, v;
                g_hash_table_iter_init(&it, table);
                while (g_hash_table_iter_next(&it, &k, &v))
                    run.insert(QString::fromUtf8(static_cast<const char*>(k)), QString::fromUtf8(static_cast<const char*>(v)));
                g_hash_table_unref(table);
            }
            const qint64 runEnd = std::min<qint64>(end > at ? end : to, to);
            const TextRange r = atspi::utf16Range(unit, full, at, runEnd);
            out.runs.push_back(AttributeRun{TextRange{r.location - whole.location, r.length}, atspi::fontAttributesFromRun(run)});
            at = runEnd;
        }
        return out;
    }

    // --- attributes -------------------------------------------------------------------------

    Result<AccessibilityValue> systemWide(const QString& a)
    {
        if (a == QLatin1String("AXRole"))
            return AccessibilityValue(QStringLiteral("AXSystemWide"));
        if (a == QLatin1String("AXFocusedUIElement") || a == QLatin1String("AXFocusedApplication")) {
            ObjectPtr f = c.focusedAnywhere();
            if (!f)
                return unexpected(AccessibilityError::noValue);
            if (a == QLatin1String("AXFocusedApplication"))
                return AccessibilityValue(c.applicationRef(int(atspi_accessible_get_process_id(f.get(), nullptr))));
            return AccessibilityValue(c.element(static_cast<AtspiAccessible*>(g_object_ref(f.get()))));
        }
        return unexpected(AccessibilityError::attributeUnsupported);
    }

    Result<AccessibilityValue> application(const AtspiToken& token, AtspiAccessible* app, const QString& a)
    {
        if (a == QLatin1String("AXRole"))
            return AccessibilityValue(QStringLiteral("AXApplication"));
        if (a == QLatin1String("AXTitle")) {
            GErrorHolder e;
            QString name = utf8(atspi_accessible_get_name(app, e.out()));
            if (e)
                return unexpected(e.kind());
            return AccessibilityValue(name);
        }
        if (a == QLatin1String("AXFocusedUIElement")) {
            ObjectPtr f = c.focusedIn(token.processId);
            if (!f)
                return unexpected(AccessibilityError::noValue);
            return AccessibilityValue(c.element(static_cast<AtspiAccessible*>(g_object_ref(f.get()))));
        }
        if (a == QLatin1String("AXWindows") || a == QLatin1String("AXChildren") || a == QLatin1String("AXFocusedWindow")) {
            GErrorHolder e;
            const int n = atspi_accessible_get_child_count(app, e.out());
            if (e)
                return unexpected(e.kind());
            AccessibilityList windows;
            std::optional<AccessibilityElement> active;
            for (int i = 0; i < n; ++i) {
                AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, nullptr);
                if (!w)
                    continue;
                const bool isActive = hasState(w, ATSPI_STATE_ACTIVE);
                AccessibilityElement el = c.element(w);
                if (isActive && !active)
                    active = el;
                windows.emplace_back(el);
            }
            if (a != QLatin1String("AXFocusedWindow"))
                return AccessibilityValue(std::move(windows));
            if (ObjectPtr f = c.focusedIn(token.processId))
                if (ObjectPtr w = c.windowOf(f.get()))
                    return AccessibilityValue(c.element(static_cast<AtspiAccessible*>(g_object_ref(w.get()))));
            if (active)
                return AccessibilityValue(*active);
            if (!windows.empty())
                return windows.front();
            return unexpected(AccessibilityError::noValue);
        }
        return unexpected(AccessibilityError::attributeUnsupported);
    }

    Result<AccessibilityValue> node(AtspiAccessible* obj, const QString& a)
    {
        auto r = role(obj);
        if (!r)
            return unexpected(r.error());
        const bool multiLine = hasState(obj, ATSPI_STATE_MULTI_LINE);
        const atspi::RoleMapping mapped = atspi::mapRole(*r, multiLine);
        if (a == QLatin1String("AXRole"))
            return AccessibilityValue(mapped.role);
        if (a == QLatin1String("AXSubrole")) {
            if (mapped.subrole.isEmpty())
                return unexpected(AccessibilityError::noValue);
            return AccessibilityValue(mapped.subrole);
        }
        if (a == QLatin1String("AXRoleDescription"))
            return AccessibilityValue(utf8(atspi_accessible_get_localized_role_name(obj, nullptr)));
        if (a == QLatin1String("AXTitle") || a == QLatin1String("AXDescription")) {
            GErrorHolder e;
            QString s = a == QLatin1String("AXTitle") ? utf8(atspi_accessible_get_name(obj, e.out()))
                                                      : utf8(atspi_accessible_get_description(obj, e.out()));
            if (e)
                return unexpected(e.kind());
            return AccessibilityValue(s);
        }
        if (a == QLatin1String("AXFocused"))
            return AccessibilityValue(hasState(obj, ATSPI_STATE_FOCUSED));
        if (a == QLatin1String("AXEnabled"))
            return AccessibilityValue(hasState(obj, ATSPI_STATE_ENABLED));
        if (a == QLatin1String("AXParent")) {
            GErrorHolder e;
            AtspiAccessible* p = atspi_accessible_get_parent(obj, e.out());
            if (e)
                return unexpected(e.kind());
            if (!p)
                return unexpected(AccessibilityError::noValue);
            if (atspi_accessible_get_role(p, nullptr) == ATSPI_ROLE_APPLICATION) {
                const int pid = int(atspi_accessible_get_process_id(p, nullptr));
                g_object_unref(p);
                return AccessibilityValue(c.applicationRef(pid));
            }
            return AccessibilityValue(c.element(p));
        }
        if (a == QLatin1String("AXChildren")) {
            GErrorHolder e;
            const int n = atspi_accessible_get_child_count(obj, e.out());
            if (e)
                return unexpected(e.kind());
            AccessibilityList children;
            for (int i = 0; i < n; ++i)
                if (AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, nullptr))
                    children.emplace_back(c.element(child));
            return AccessibilityValue(std::move(children));
        }
        if (a == QLatin1String("AXWindow")) {
            ObjectPtr w = c.windowOf(obj);
            if (!w)
                return unexpected(AccessibilityError::noValue);
            return AccessibilityValue(c.element(static_cast<AtspiAccessible*>(g_object_ref(w.get()))));
        }
        if (a == QLatin1String("AXPosition") || a == QLatin1String("AXSize") || a == QLatin1String("AXFrame")) {
            auto box = extents(obj);
            if (!box)
                return unexpected(box.error());
            if (a == QLatin1String("AXPosition"))
                return AccessibilityValue(box->topLeft());
            if (a == QLatin1String("AXSize"))
                return AccessibilityValue(box->size());
            return AccessibilityValue(*box);
        }
        if (!isText(obj))
            return unexpected(AccessibilityError::attributeUnsupported);
        static const QStringList textAttributes{QStringLiteral("AXValue"), QStringLiteral("AXNumberOfCharacters"),
                                                QStringLiteral("AXSelectedTextRange"), QStringLiteral("AXSelectedText"),
                                                QStringLiteral("AXInsertionPointLineNumber")};
        if (!textAttributes.contains(a))
            return unexpected(AccessibilityError::attributeUnsupported);
        if (*r == ATSPI_ROLE_PASSWORD_TEXT)
            return unexpected(AccessibilityError::noValue);
        auto full = text(obj);
        if (!full)
            return unexpected(full.error());
        if (a == QLatin1String("AXValue"))
            return AccessibilityValue(*full);
        if (a == QLatin1String("AXNumberOfCharacters"))
            return AccessibilityValue::integer(full->size());
        auto sel = selectionCharacters(obj);
        if (!sel)
            return unexpected(sel.error());
        const TextRange range = atspi::utf16Range(unit, *full, sel->first, sel->second);
        if (a == QLatin1String("AXSelectedTextRange"))
            return AccessibilityValue(range);
        if (a == QLatin1String("AXSelectedText"))
            return AccessibilityValue(full->mid(range.location, range.length));
        const qint64 count = atspi::offsetFromUtf16(unit, *full, full->size());
        auto line = lineNumber(obj, *full, sel->first, count);
        if (!line)
            return unexpected(line.error());
        return AccessibilityValue::integer(*line);
    }

    Result<AccessibilityValue> parameterized(AtspiAccessible* obj, const QString& a, const AccessibilityValue& p)
    {
        if (!isText(obj) || !parameterizedNames().contains(a))
            return unexpected(AccessibilityError::parameterizedAttributeUnsupported);
        auto secure = isSecure(obj);
        if (!secure)
            return unexpected(secure.error());
        if (*secure)
            return unexpected(AccessibilityError::noValue);
        auto full = text(obj);
        if (!full)
            return unexpected(full.error());
        const qint64 count = atspi::offsetFromUtf16(unit, *full, full->size());
        if (a == QLatin1String("AXRangeForLine") || a == QLatin1String("AXLineForIndex")) {
            const auto n = p.toInteger();
            if (!n || *n < 0)
                return unexpected(AccessibilityError::illegalArgument);
            if (a == QLatin1String("AXLineForIndex")) {
                auto line = lineNumber(obj, *full, atspi::offsetFromUtf16(unit, *full, *n), count);
                if (!line)
                    return unexpected(line.error());
                return AccessibilityValue::integer(*line);
            }
            auto line = rangeForLine(obj, *full, *n, count);
            if (!line)
                return unexpected(line.error());
            return AccessibilityValue(atspi::utf16Range(unit, *full, line->first, line->second));
        }
        const auto range = p.toRange();
        if (!range)
            return unexpected(AccessibilityError::illegalArgument);
        const auto [from, to] = atspi::offsetRange(unit, *full, *range);
        if (a == QLatin1String("AXStringForRange")) {
            const TextRange r = atspi::utf16Range(unit, *full, from, to);
            return AccessibilityValue(full->mid(r.location, r.length));
        }
        if (a == QLatin1String("AXBoundsForRange")) {
            auto box = bounds(obj, from, to, count);
            if (!box)
                return unexpected(box.error());
            return AccessibilityValue(*box);
        }
        auto styled = attributed(obj, *full, from, to);
        if (!styled)
            return unexpected(styled.error());
        return AccessibilityValue(std::move(*styled));
    }

    static QStringList parameterizedNames()
    {
        return {QStringLiteral("AXRangeForLine"), QStringLiteral("AXLineForIndex"), QStringLiteral("AXStringForRange"),
                QStringLiteral("AXAttributedStringForRange"), QStringLiteral("AXBoundsForRange")};
    }

    // --- writes -------------------------------------------------------------------------------

    VoidResult write(AtspiAccessible* obj, const QString& a, const AccessibilityValue& v)
    {
        if (!isText(obj))
            return unexpected(AccessibilityError::attributeUnsupported);
        GErrorHolder e;
        if (a == QLatin1String("AXSelectedTextRange")) {
            const auto range = v.toRange();
            if (!range)
                return unexpected(AccessibilityError::illegalArgument);
            auto full = text(obj);
            if (!full)
                return unexpected(full.error());
            const auto [from, to] = atspi::offsetRange(unit, *full, *range);
            if (to == from) {
                atspi_text_set_caret_offset(ATSPI_TEXT(obj), int(from), e.out());
            } else {
                const int n = atspi_text_get_n_selections(ATSPI_TEXT(obj), nullptr);
                if (n > 0)
                    atspi_text_set_selection(ATSPI_TEXT(obj), 0, int(from), int(to), e.out());
                else
                    atspi_text_add_selection(ATSPI_TEXT(obj), int(from), int(to), e.out());
            }
            if (e)
                return unexpected(e.kind());
            return {};
        }
        if (a != QLatin1String("AXValue") && a != QLatin1String("AXSelectedText"))
            return unexpected(AccessibilityError::attributeUnsupported);
        const auto s = v.toString();
        if (!s)
            return unexpected(AccessibilityError::illegalArgument);
        if (!isEditable(obj))
            return unexpected(AccessibilityError::attributeUnsupported);
        const QByteArray bytes = s->toUtf8();
        if (a == QLatin1String("AXValue")) {
            atspi_editable_text_set_text_contents(ATSPI_EDITABLE_TEXT(obj), bytes.constData(), e.out());
            if (e)
                return unexpected(e.kind());
            return {};
        }
        // Replaces the selection (an insertion at an empty one) and leaves the caret after the text.
        auto sel = selectionCharacters(obj);
        if (!sel)
            return unexpected(sel.error());
        if (sel->second > sel->first) {
            atspi_editable_text_delete_text(ATSPI_EDITABLE_TEXT(obj), int(sel->first), int(sel->second), e.out());
            if (e)
                return unexpected(e.kind());
        }
        if (!bytes.isEmpty()) {
            atspi_editable_text_insert_text(ATSPI_EDITABLE_TEXT(obj), int(sel->first), bytes.constData(), int(bytes.size()), e.out());
            if (e)
                return unexpected(e.kind());
        }
        const qint64 inserted = atspi::offsetFromUtf16(unit, *s, s->size());
        atspi_text_set_caret_offset(ATSPI_TEXT(obj), int(sel->first + inserted), nullptr);
        return {};
    }

private:
    Core& c;
};

} // namespace

// --- the observer -----------------------------------------------------------------------------------

namespace {
class AtspiObserver final : public AccessibilityObserver {
public:
    AtspiObserver(std::weak_ptr<AtspiAccessibility::Core> core, std::shared_ptr<ObserverRecord> record)
        : m_core(std::move(core)), m_record(std::move(record))
    {
    }
    ~AtspiObserver() override
    {
        if (auto core = m_core.lock()) {
            std::lock_guard lock(core->observerMutex);
            std::erase_if(core->observers, [&](const auto& w) { return w.lock() == m_record; });
        }
    }

    VoidResult addNotification(const AccessibilityElement& element, const QString& notification) override
    {
        auto token = tokenOf(element);
        if (!token || token->kind == AtspiToken::Kind::systemWide || token->processId != m_record->pid)
            return unexpected(AccessibilityError::illegalArgument);
        std::lock_guard lock(m_record->mutex);
        m_record->registrations.emplace_back(token, notification);
        return {};
    }

    VoidResult removeNotification(const AccessibilityElement& element, const QString& notification) override
    {
        auto token = tokenOf(element);
        if (!token)
            return unexpected(AccessibilityError::illegalArgument);
        std::lock_guard lock(m_record->mutex);
        const auto before = m_record->registrations.size();
        std::erase_if(m_record->registrations,
                      [&](const auto& r) { return r.second == notification && r.first->sameElement(*token); });
        if (before == m_record->registrations.size())
            return unexpected(AccessibilityError::failure);
        return {};
    }

private:
    // Registrations keep their own copy of the identity, never the caller's object reference.
    static std::shared_ptr<AtspiToken> tokenOf(const AccessibilityElement& element)
    {
        const auto* t = dynamic_cast<const AtspiToken*>(element.token());
        if (!t)
            return nullptr;
        auto copy = std::make_shared<AtspiToken>();
        copy->kind = t->kind;
        copy->processId = t->processId;
        copy->busName = t->busName;
        copy->path = t->path;
        return copy;
    }

    std::weak_ptr<AtspiAccessibility::Core> m_core;
    std::shared_ptr<ObserverRecord> m_record;
};
} // namespace

// --- the interface ----------------------------------------------------------------------------------

AtspiAccessibility::AtspiAccessibility(base::MainLoop& loop) : m_core(std::make_shared<Core>(loop)) { m_core->start(); }

AtspiAccessibility::~AtspiAccessibility() { m_core->stop(); }

bool AtspiAccessibility::isProcessTrusted(bool) { return m_core->connected; }

AccessibilityElement AtspiAccessibility::systemWideElement()
{
    auto t = std::make_shared<AtspiToken>();
    t->kind = AtspiToken::Kind::systemWide;
    return AccessibilityElement(t);
}

AccessibilityElement AtspiAccessibility::applicationElement(int pid) { return m_core->applicationRef(pid); }

void AtspiAccessibility::setMessagingTimeout(const AccessibilityElement& element, double seconds)
{
    if (auto* t = dynamic_cast<AtspiToken*>(element.token()))
        t->timeout = std::max(seconds, 0.0);
}

AccessibilityResult<QStringList> AtspiAccessibility::attributeNames(const AccessibilityElement& element)
{
    return m_core->call<QStringList>(element, [core = m_core.get()](const AtspiToken& token) -> Result<QStringList> {
        Reader reader(*core);
        auto target = reader.resolve(token);
        if (!target)
            return unexpected(target.error());
        if (token.kind == AtspiToken::Kind::systemWide)
            return QStringList{QStringLiteral("AXRole"), QStringLiteral("AXFocusedUIElement"), QStringLiteral("AXFocusedApplication")};
        if (token.kind == AtspiToken::Kind::application)
            return QStringList{QStringLiteral("AXRole"), QStringLiteral("AXTitle"), QStringLiteral("AXFocusedUIElement"),
                               QStringLiteral("AXWindows"), QStringLiteral("AXChildren"), QStringLiteral("AXFocusedWindow")};
        AtspiAccessible* obj = target->object.get();
        QStringList names{QStringLiteral("AXRole"), QStringLiteral("AXSubrole"), QStringLiteral("AXRoleDescription"),
                          QStringLiteral("AXTitle"), QStringLiteral("AXDescription"), QStringLiteral("AXParent"),
                          QStringLiteral("AXChildren"), QStringLiteral("AXWindow"), QStringLiteral("AXFocused"),
                          QStringLiteral("AXEnabled")};
        if (supports(atspi_accessible_get_component_iface(obj)))
            names << QStringLiteral("AXPosition") << QStringLiteral("AXSize") << QStringLiteral("AXFrame");
        if (Reader::isText(obj))
            names << QStringLiteral("AXValue") << QStringLiteral("AXNumberOfCharacters") << QStringLiteral("AXSelectedTextRange")
                  << QStringLiteral("AXSelectedText") << QStringLiteral("AXInsertionPointLineNumber");
        return names;
    });
}

AccessibilityResult<AccessibilityValue> AtspiAccessibility::attributeValue(const AccessibilityElement& element,
                                                                           const QString& attribute)
{
    return m_core->call<AccessibilityValue>(element, [core = m_core.get(), attribute](const AtspiToken& token) -> Result<AccessibilityValue> {
        Reader reader(*core);
        auto target = reader.resolve(token);
        if (!target)
            return unexpected(target.error());
        switch (token.kind) {
        case AtspiToken::Kind::systemWide: return reader.systemWide(attribute);
        case AtspiToken::Kind::application: return reader.application(token, target->object.get(), attribute);
        case AtspiToken::Kind::node: return reader.node(target->object.get(), attribute);
        }
        return unexpected(AccessibilityError::failure);
    });
}

AccessibilityResult<bool> AtspiAccessibility::isAttributeSettable(const AccessibilityElement& element, const QString& attribute)
{
    return m_core->call<bool>(element, [core = m_core.get(), attribute](const AtspiToken& token) -> Result<bool> {
        Reader reader(*core);
        auto target = reader.resolve(token);
        if (!target)
            return unexpected(target.error());
        if (token.kind != AtspiToken::Kind::node)
            return false;
        AtspiAccessible* obj = target->object.get();
        if (attribute == QLatin1String("AXSelectedTextRange"))
            return Reader::isText(obj);
        if (attribute == QLatin1String("AXValue") || attribute == QLatin1String("AXSelectedText"))
            return Reader::isText(obj) && Reader::isEditable(obj) && hasState(obj, ATSPI_STATE_EDITABLE);
        return false;
    });
}

base::Expected<void, AccessibilityError> AtspiAccessibility::setAttributeValue(const AccessibilityElement& element,
                                                                               const QString& attribute,
                                                                               const AccessibilityValue& value)
{
    auto r = m_core->call<bool>(element, [core = m_core.get(), attribute, value](const AtspiToken& token) -> Result<bool> {
        Reader reader(*core);
        auto target = reader.resolve(token);
        if (!target)
            return unexpected(target.error());
        if (token.kind != AtspiToken::Kind::node)
            return unexpected(AccessibilityError::attributeUnsupported);
        auto w = reader.write(target->object.get(), attribute, value);
        if (!w)
            return unexpected(w.error());
        return true;
    });
    if (!r)
        return unexpected(r.error());
    return {};
}

AccessibilityResult<QStringList> AtspiAccessibility::parameterizedAttributeNames(const AccessibilityElement& element)
{
    return m_core->call<QStringList>(element, [core = m_core.get()](const AtspiToken& token) -> Result<QStringList> {
        Reader reader(*core);
        auto target = reader.resolve(token);
        if (!target)
            return unexpected(target.error());
        if (token.kind != AtspiToken::Kind::node || !Reader::isText(target->object.get()))
            return QStringList{};
        return Reader::parameterizedNames();
    });
}

AccessibilityResult<AccessibilityValue> AtspiAccessibility::parameterizedAttributeValue(const AccessibilityElement& element,
                                                                                        const QString& attribute,
                                                                                        const AccessibilityValue& parameter)
{
    return m_core->call<AccessibilityValue>(element, [core = m_core.get(), attribute, parameter](const AtspiToken& token)
                                                -> Result<AccessibilityValue> {
        Reader reader(*core);
        auto target = reader.resolve(token);
        if (!target)
            return unexpected(target.error());
        if (token.kind != AtspiToken::Kind::node)
            return unexpected(AccessibilityError::parameterizedAttributeUnsupported);
        return reader.parameterized(target->object.get(), attribute, parameter);
    });
}

AccessibilityResult<std::unique_ptr<AccessibilityObserver>> AtspiAccessibility::createObserver(int pid, ObserverCallback callback)
{
    if (!m_core->connected)
        return unexpected(AccessibilityError::apiDisabled);
    if (pid <= 0)
        return unexpected(AccessibilityError::illegalArgument);
    auto record = std::make_shared<ObserverRecord>();
    record->pid = pid;
    record->callback = std::move(callback);
    {
        std::lock_guard lock(m_core->observerMutex);
        m_core->observers.push_back(record);
    }
    return std::unique_ptr<AccessibilityObserver>(std::make_unique<AtspiObserver>(m_core, record));
}

} // namespace qb::platform
