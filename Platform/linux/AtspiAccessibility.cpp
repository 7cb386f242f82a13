#include "Platform/linux/AtspiAccessibility.h"

#include "Base/log/Logger.h"
#include "Platform/linux/AccessibilitySwitch.h"
#include "Platform/linux/AtspiCore.h"
#include "Platform/linux/AtspiReader.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <unistd.h>

namespace qb::platform {

using namespace atspi;

namespace {

// An application's "AXManualAccessibility" / "AXEnhancedUserInterface" (asking it to build its
// accessibility tree) stand for the session's accessibility switch: Linux has no per-application
// request, and applications that build their tree on request watch that switch.
bool isWakeRequest(const AccessibilityElement& element, const QString& attribute)
{
    const auto* token = dynamic_cast<const AtspiToken*>(element.token());
    return token && token->kind == AtspiToken::Kind::application
        && (attribute == QLatin1String("AXEnhancedUserInterface") || attribute == QLatin1String("AXManualAccessibility"));
}

constexpr int kSwitchTimeoutMs = 1000;

// What an element's attribute follows from, for the attributes whose answers are kept.
std::optional<ReadCache::Basis> answerBasis(const QString& attribute)
{
    using B = ReadCache::Basis;
    static const QHash<QString, B> bases{
        {QStringLiteral("AXRole"), B::states},        {QStringLiteral("AXSubrole"), B::states},
        {QStringLiteral("AXPosition"), B::extents},   {QStringLiteral("AXSize"), B::extents},
        {QStringLiteral("AXFrame"), B::extents},      {QStringLiteral("AXNumberOfCharacters"), B::text}, {QStringLiteral("AXSelectedTextRange"), B::textAndSelection},
        {QStringLiteral("AXSelectedText"), B::textAndSelection},
    };
    const auto it = bases.constFind(attribute);
    if (it == bases.constEnd())
        return std::nullopt;
    return *it;
}

// What looking for the focused element of a window that was just activated may spend. The look is
// for a toolkit that gives the focus back without announcing it; it runs on the thread every read
// waits on, and a large window (an office suite's toolbars, sidebar and pages) takes seconds to
// walk: reads queued behind it would run out, and their application would be taken for hung.
constexpr std::chrono::milliseconds kActivationSearchBudget{250};

} // namespace

// --- events (thread) ---------------------------------------------------------------------------------

std::vector<const char*> AtspiAccessibility::Core::eventTypes()
{
    // Of the state changes only the focus and the end of an element: a browser announces a flood
    // of others while a page loads, and every one would queue before the reads. Names,
    // descriptions and removed children are heard only to count them among an application's
    // announced changes (with its texts and added children): they are what a window's text is
    // read from besides the texts.
    return {"object:state-changed:focused", "object:state-changed:defunct", "object:text-changed",
            "object:text-caret-moved", "object:text-selection-changed", "object:bounds-changed",
            "window:destroy", "window:activate", "object:property-change:accessible-role",
            "object:property-change:accessible-name", "object:property-change:accessible-description",
            "object:children-changed:add", "object:children-changed:remove"};
}

void AtspiAccessibility::Core::listen()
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

void AtspiAccessibility::Core::onEvent(AtspiEvent* event)
{
    if (!event || !event->source || !event->type)
        return;
    noteApplication(event->source);
    // What the handling asks of the event's application has a budget of its own; a call the
    // event may have arrived inside keeps its own.
    struct BudgetScope {
        Core& core;
        const Clock::time_point saved = core.deadline;
        ~BudgetScope() { core.setBudget(saved); }
    } scope{*this};
    setBudget(Clock::now() + kEventBudget);
    const QString type = QString::fromUtf8(event->type);
    forgetAnswersAbout(event->source, type, event->detail1);
    countAnnouncedChange(event->source, type);
    QStringList names;
    if (type.startsWith(QLatin1String("object:state-changed:focused"))) {
        if (!onFocusEvent(event))
            return;
        names << qs(ax::focusedUIElementChanged);
    } else if (type.startsWith(QLatin1String("object:property-change:accessible-role"))) {
        roles.erase(key(event->source));
        readCache.gone(key(event->source));
        return;
    } else if (type.startsWith(QLatin1String("object:state-changed:defunct"))) {
        if (!event->detail1)
            return;
        roles.erase(key(event->source));
        if (bounce.from && key(bounce.from) == key(event->source))
            endBounce(true);
        else if (bounce.to && key(bounce.to) == key(event->source))
            endBounce(false);
        if (focused && key(focused) == key(event->source))
            g_object_unref(std::exchange(focused, nullptr));
        if (answered && key(answered) == key(event->source))
            forgetAnswered();
        if (activated && key(activated) == key(event->source))
            g_object_unref(std::exchange(activated, nullptr));
        names << qs(ax::uiElementDestroyed);
    } else if (type.startsWith(QLatin1String("window:activate"))) {
        atspi::replaceHeld(activated, atspi::newRef(event->source));
        // A grab's bounce may activate the field's window again; the hold decides its focus.
        if (bounce.from && busOf(bounce.from) == busOf(event->source))
            return;
        // A toolkit may give focus back to the window's focus widget without announcing it: the
        // window is searched for it, briefly.
        const Clock::time_point eventDeadline = deadline;
        setBudget(std::min(deadline, Clock::now() + kActivationSearchBudget));
        int budget = kMaxFocusSearch;
        auto found = searchFocused(event->source, budget);
        setBudget(eventDeadline);
        if (!found || !*found)
            return;
        ObjectPtr inside = *found;
        // A container of the window that claims the focus beside the window's field that reads
        // answer (Writer's panes do, as a keyboard grab ends) has not taken it while the field,
        // which announced no loss, still reports the focus: the field is the answer. A field that
        // gave the focus up no longer reports it, and the container is told.
        AtspiAccessible* field = focused ? focused : answered;
        if (field && key(field) != key(inside.get()) && busOf(field) == busOf(inside.get()) && takesText(field)
            && !takesText(inside.get()) && stillFocused(field).valueOr(false)) {
            const ObjectPtr window = windowOf(field);
            if (window && key(window.get()) == key(event->source)) {
                base::Logger::debug(QStringLiteral("AT-SPI2: a window activated with a container claiming the focus beside "
                                                   "its field, which still reports it: the field is kept"));
                inside = own(static_cast<AtspiAccessible*>(g_object_ref(field)));
            }
        }
        // Announced even when it is the element already known: the application's own focus event
        // may have come before anyone watched it (it had the focus before the engine looked, or
        // the engine switched to it as the window manager activated it, before the application
        // had moved its focus states), and an activation is when the engine reads it again.
        forgetAnswered();
        atspi::replaceHeld(focused, atspi::newRef(inside.get()));
        deliver(focused, {qs(ax::focusedUIElementChanged)});
        return;
    } else if (type.startsWith(QLatin1String("window:destroy"))) {
        windowFrames.erase(key(event->source));
        roles.erase(key(event->source));
        if (activated && key(activated) == key(event->source))
            g_object_unref(std::exchange(activated, nullptr));
        names << qs(ax::uiElementDestroyed);
    } else if (type.startsWith(QLatin1String("object:text-changed"))) {
        names << qs(ax::valueChanged);
    } else if (type.startsWith(QLatin1String("object:text-caret-moved"))
               || type.startsWith(QLatin1String("object:text-selection-changed"))) {
        // A click into a field that already held the focus moves its caret and announces no
        // focus; a caret moving in an editable field that reports the focus is where the focus is.
        if (!bounce.from && (!focused || key(focused) != key(event->source)) && takesText(event->source)
            && stillFocused(event->source).valueOr(false)) {
            forgetAnswered();
            atspi::replaceHeld(focused, atspi::newRef(event->source));
            names << qs(ax::focusedUIElementChanged);
        }
        names << qs(ax::selectedTextChanged);
    } else if (type.startsWith(QLatin1String("object:children-changed:add"))) {
        // The registry tells each application that registers as a child added to the desktop.
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const bool onDesktop = desktop == event->source;
        if (desktop)
            g_object_unref(desktop);
        if (onDesktop && G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE))
            if (auto* joined = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data)))
                onApplicationJoined(busOf(joined));
        return;
    } else if (type.startsWith(QLatin1String("object:children-changed:remove"))) {
        // And each application that leaves the bus (it exited) as a child removed from it.
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const bool onDesktop = desktop == event->source;
        if (desktop)
            g_object_unref(desktop);
        if (onDesktop && G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE))
            if (auto* left = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data)))
                readCache.applicationGone(busOf(left));
        return;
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

void AtspiAccessibility::Core::forgetAnswersAbout(AtspiAccessible* source, const QString& type, int detail1)
{
    if (type.startsWith(QLatin1String("object:text-changed")))
        readCache.textChanged(busOf(source), ReadCache::Clock::now());
    else if (type.startsWith(QLatin1String("object:text-caret-moved")) || type.startsWith(QLatin1String("object:text-selection-changed")))
        readCache.caretMoved(busOf(source), ReadCache::Clock::now());
    else if (type.startsWith(QLatin1String("object:state-changed:defunct")) && detail1)
        readCache.gone(key(source));
    else if (type.startsWith(QLatin1String("object:state-changed")))
        readCache.statesChanged(key(source));
    else if (type.startsWith(QLatin1String("window:destroy")))
        readCache.gone(key(source));
}

void AtspiAccessibility::Core::countAnnouncedChange(AtspiAccessible* source, const QString& type)
{
    if (type.startsWith(QLatin1String("object:text-caret-moved")) || type.startsWith(QLatin1String("object:text-selection-changed"))
        || type.startsWith(QLatin1String("object:bounds-changed")))
        return;
    const int pid = pidOf(source);
    if (pid <= 0)
        return;
    std::lock_guard lock(announcedMutex);
    Announced& a = announced[pid];
    ++a.count;
    if (type.startsWith(QLatin1String("object:text-changed")))
        a.announcesText = true;
}

QString AtspiAccessibility::Core::busOf(AtspiAccessible* obj)
{
    return QString::fromUtf8(atspi::reach::busNameOf(obj));
}

bool AtspiAccessibility::Core::onFocusEvent(AtspiEvent* event)
{
    AtspiAccessible* source = event->source;
    const QString sourceKey = key(source);
    if (!event->detail1) {
        // While the focus is held, the losses around it are the bounce's own.
        if (bounce.from) {
            if (key(bounce.from) == sourceKey)
                bounce.fromLost = true;
            return false;
        }
        if (!focused && answered && key(answered) == sourceKey) {
            AtspiAccessible* lost = std::exchange(answered, nullptr);
            holdBounce(lost);
            g_object_unref(lost);
            return false;
        }
        if (focused && key(focused) == sourceKey) {
            AtspiAccessible* lost = std::exchange(focused, nullptr);
            // A field's loss is held; anything else losing the focus leaves no tracked element,
            // so the next read searches the active window instead of answering a stale one.
            if (takesText(lost))
                holdBounce(lost);
            g_object_unref(lost);
        }
        return false;
    }
    forgetAnswered();
    if (bounce.from) {
        if (key(bounce.from) == sourceKey) {
            // The field took the focus back: nothing moved.
            AtspiAccessible* field = static_cast<AtspiAccessible*>(g_object_ref(bounce.from));
            endBounce(false);
            atspi::replaceHeld(focused, field);
            return false;
        }
        if (bounce.to && key(bounce.to) == sourceKey)
            return false;
        if (!bounce.to && busOf(bounce.from) == busOf(source) && !takesText(source)) {
            bounce.to = static_cast<AtspiAccessible*>(g_object_ref(source));
            return false;
        }
        endBounce(false);
    } else if (focused && key(focused) != sourceKey && busOf(focused) == busOf(source) && takesText(focused)
               && !takesText(source)) {
        holdBounce(focused, false);
        bounce.to = static_cast<AtspiAccessible*>(g_object_ref(source));
        return false;
    }
    atspi::replaceHeld(focused, atspi::newRef(source));
    return true;
}

// The tracked field no longer says it has the focus, but its loss has not been told yet (the
// application moved its focus an instant before this read). That is the start of a bounce as
// much as the event that follows will be: the field is held as the event would hold it, so a
// read in between answers what the next moment will, and the loss event then finds it held.
ObjectPtr AtspiAccessibility::Core::holdUnannouncedLoss(AtspiAccessible*& tracked)
{
    if (bounce.from || !tracked || !takesText(tracked))
        return ObjectPtr();
    AtspiAccessible* lost = std::exchange(tracked, nullptr);
    holdBounce(lost);
    return own(lost);
}

// The application answered and its element says it is not focused (a call that failed gives no
// state set at all, which says nothing about the focus).
bool AtspiAccessibility::Core::answersUnfocused(AtspiAccessible* obj)
{
    auto set = statesOf(obj);
    return set && *set && !atspi_state_set_contains(set->get(), ATSPI_STATE_FOCUSED)
        && !atspi_state_set_contains(set->get(), ATSPI_STATE_DEFUNCT);
}

Result<ObjectPtr> AtspiAccessibility::Core::trackedFocus(int pid)
{
    if (bounce.from)
        return pid < 0 || pidOf(bounce.from) == pid
            ? own(static_cast<AtspiAccessible*>(g_object_ref(bounce.from)))
            : ObjectPtr();
    // Asked for the focus anywhere, this process's own element (one of its windows has the focus)
    // is not the user's field, and its toolkit answers on the main thread, which may be the one
    // waiting here: the rest of the desktop is searched instead (searchFocusedAnywhere).
    if (pid < 0 && focused && pidOf(focused) == int(::getpid()))
        return ObjectPtr();
    auto inPid = [&](AtspiAccessible* e) { return pid < 0 || pidOf(e) == pid; };
    if (focused && inPid(focused)) {
        // Held for the read. libatspi hands the announcements it has taken in but not handled yet
        // to the event handling inside the next call to an application, so a loss or an element's
        // end handled there may let `focused` go, or a new focus replace it, before the read answers.
        const ObjectPtr tracked = own(atspi::newRef(focused));
        // Asked every time: this is where a read learns that the application stopped answering.
        auto set = statesOf(tracked.get(), true);
        if (!set)
            return unexpected(set.error());
        if (*set && atspi_state_set_contains(set->get(), ATSPI_STATE_FOCUSED))
            return tracked;
        return *set && !atspi_state_set_contains(set->get(), ATSPI_STATE_DEFUNCT) ? holdUnannouncedLoss(focused) : ObjectPtr();
    }
    // An element only a search found is answered by searching again; its state is asked here only
    // to notice that it has just lost the focus.
    if (!focused && answered && inPid(answered) && answersUnfocused(answered))
        return holdUnannouncedLoss(answered);
    return ObjectPtr();
}

Result<ObjectPtr> AtspiAccessibility::Core::noteAnswer(Result<ObjectPtr> found)
{
    if (found && *found && !focused && !bounce.from && takesText(found->get())) {
        forgetAnswered();
        answered = static_cast<AtspiAccessible*>(g_object_ref(found->get()));
    }
    return found;
}

void AtspiAccessibility::Core::forgetAnswered()
{
    if (answered)
        g_object_unref(std::exchange(answered, nullptr));
}

void AtspiAccessibility::Core::holdBounce(AtspiAccessible* from, bool lost)
{
    bounce.from = static_cast<AtspiAccessible*>(g_object_ref(from));
    bounce.fromLost = lost;
    bounce.timer = g_timeout_source_new(guint(atspi::kFocusBounceWindow.count()));
    g_source_set_callback(
        bounce.timer,
        [](gpointer data) -> gboolean {
            auto* core = static_cast<Core*>(data);
            const Clock::time_point saved = core->deadline;
            core->setBudget(Clock::now() + atspi::kEventBudget);
            core->endBounce(true);
            core->setBudget(saved);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(bounce.timer, context);
}

void AtspiAccessibility::Core::endBounce(bool announce)
{
    if (bounce.timer) {
        g_source_destroy(bounce.timer);
        g_source_unref(std::exchange(bounce.timer, nullptr));
    }
    AtspiAccessible* from = std::exchange(bounce.from, nullptr);
    AtspiAccessible* to = std::exchange(bounce.to, nullptr);
    if (announce && to && from && !std::exchange(bounce.fromLost, false) && stillFocused(from).valueOr(false)) {
        // Only claimed beside a field that never let go: the field keeps the focus, unannounced.
        forgetAnswered();
        atspi::replaceHeld(focused, atspi::newRef(from));
    } else if (announce && to) {
        forgetAnswered();
        atspi::replaceHeld(focused, atspi::newRef(to));
        deliver(focused, {qs(ax::focusedUIElementChanged)});
    }
    if (from)
        g_object_unref(from);
    if (to)
        g_object_unref(to);
}

void AtspiAccessibility::Core::deliver(AtspiAccessible* source, const QStringList& names)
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
    const int pid = pidOf(source);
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

// --- applications joining the bus (thread) -------------------------------------------------------------

void AtspiAccessibility::Core::onApplicationJoined(const QString& bus)
{
    if (bus.isEmpty())
        return;
    for (const Joining& j : joining)
        if (j.bus == bus)
            return;
    joining.push_back({bus, 0, nullptr});
    scheduleJoinedLook(joining.size() - 1);
}

void AtspiAccessibility::Core::scheduleJoinedLook(std::size_t index)
{
    Joining& j = joining[index];
    const auto since = j.attempt == 0 ? kJoinedLooks[0] : kJoinedLooks[j.attempt] - kJoinedLooks[j.attempt - 1];
    j.timer = g_timeout_source_new(guint(since.count()));
    struct Look {
        Core* core;
        QString bus;
    };
    g_source_set_callback(
        j.timer,
        [](gpointer data) -> gboolean {
            const auto* look = static_cast<Look*>(data);
            Core* core = look->core;
            const auto it = std::find_if(core->joining.begin(), core->joining.end(),
                                         [&](const Joining& j) { return j.bus == look->bus; });
            if (it == core->joining.end())
                return G_SOURCE_REMOVE;
            g_source_unref(std::exchange(it->timer, nullptr));
            const Clock::time_point saved = core->deadline;
            core->setBudget(Clock::now() + atspi::kJoinedLookBudget);
            const bool over = core->lookAtJoined(look->bus);
            core->setBudget(saved);
            const auto still = std::find_if(core->joining.begin(), core->joining.end(),
                                            [&](const Joining& j) { return j.bus == look->bus; });
            if (still == core->joining.end())
                return G_SOURCE_REMOVE;
            base::Logger::debug(QStringLiteral("AT-SPI2: look %1 at %2, which joined the bus: %3")
                                    .arg(still->attempt + 1)
                                    .arg(look->bus, over ? QStringLiteral("done") : QStringLiteral("again later")));
            if (over || ++still->attempt >= int(std::size(kJoinedLooks)))
                core->joining.erase(still);
            else
                core->scheduleJoinedLook(std::size_t(still - core->joining.begin()));
            return G_SOURCE_REMOVE;
        },
        new Look{this, j.bus}, [](gpointer data) { delete static_cast<Look*>(data); });
    g_source_attach(j.timer, context);
}

bool AtspiAccessibility::Core::lookAtJoined(const QString& bus)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return true;
    const ObjectPtr d = own(desktop);
    ObjectPtr app;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = apps - 1; i >= 0 && !app; --i) {
        if (AtspiAccessible* a = atspi_accessible_get_child_at_index(desktop, i, nullptr)) {
            ObjectPtr owned = own(a);
            if (busOf(a) == bus)
                app = owned;
        }
    }
    if (!app)
        return false; // libatspi may not list it yet
    // This process's own windows are never the user's field; a focus event of the application's
    // own has told it. While a bounce is held the focus is not decided yet: look again later.
    if (pidOf(app.get()) == int(::getpid()) || (focused && busOf(focused) == bus))
        return true;
    if (bounce.from)
        return false;
    auto windows = ask([&](GError** e) { return atspi_accessible_get_child_count(app.get(), e); });
    if (!windows)
        return windows.error() != AccessibilityError::cannotComplete;
    int budget = kMaxFocusSearch;
    for (int w = 0; w < *windows; ++w) {
        auto window = ask([&](GError** e) { return atspi_accessible_get_child_at_index(app.get(), w, e); });
        if (!window || !*window)
            continue;
        const ObjectPtr wp = own(*window);
        auto set = statesOf(wp.get());
        if (!set || !*set || !atspi_state_set_contains(set->get(), ATSPI_STATE_ACTIVE))
            continue;
        auto found = searchFocused(wp.get(), budget);
        if (!found || !*found)
            continue;
        // Only a field is worth telling: anything else is left to the application's own events.
        if (!takesText(found->get()))
            return false;
        forgetAnswered();
        atspi::replaceHeld(focused, atspi::newRef(found->get()));
        deliver(focused, {qs(ax::focusedUIElementChanged)});
        return true;
    }
    return false;
}

void AtspiAccessibility::Core::stopJoinedLooks()
{
    for (Joining& j : joining)
        if (j.timer) {
            g_source_destroy(j.timer);
            g_source_unref(std::exchange(j.timer, nullptr));
        }
    joining.clear();
}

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

AtspiAccessibility::AtspiAccessibility(base::MainLoop& loop, Connecting connecting) : m_core(std::make_shared<Core>(loop))
{
    m_core->start();
    if (connecting == Connecting::waited)
        waitUntilConnected();
}

void AtspiAccessibility::waitUntilConnected()
{
    if (m_waited)
        return;
    m_waited = true;
    m_core->waitStarted();
    // An assistive client is here from now on: applications that join the accessibility bus only
    // while the session's switch is on (Qt 5 ones read it once, when they start) must see it on,
    // whichever application the engine looks at first.
    if (m_core->connected)
        a11yswitch::wake(kSwitchTimeoutMs);
}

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
        if (reader.isTopLevelWindow(obj) && reader.hasFullScreenQuery())
            names << QStringLiteral("AXFullScreen");
        if (Reader::isText(obj))
            names << QStringLiteral("AXValue") << QStringLiteral("AXNumberOfCharacters") << QStringLiteral("AXSelectedTextRange")
                  << QStringLiteral("AXSelectedText") << QStringLiteral("AXInsertionPointLineNumber");
        for (const QString& web : {QStringLiteral("AXPlaceholderValue"), QStringLiteral("AXDOMIdentifier")})
            if (reader.node(obj, web))
                names << web;
        return names;
    });
}

AccessibilityResult<AccessibilityValue> AtspiAccessibility::attributeValue(const AccessibilityElement& element,
                                                                           const QString& attribute)
{
    if (isWakeRequest(element, attribute)) {
        const auto on = a11yswitch::isEnabled(kSwitchTimeoutMs);
        if (!on)
            return unexpected(AccessibilityError::cannotComplete);
        return AccessibilityValue(*on);
    }
    // An answer the AT-SPI thread gave a moment ago, or that nothing announced has changed since,
    // is given again without asking that thread (see atspi::ReadCache).
    const auto basis = answerBasis(attribute);
    const auto* token = dynamic_cast<const AtspiToken*>(element.token());
    if (basis && token && token->kind == AtspiToken::Kind::node && m_core->connected && !m_core->busLost) {
        const QString key = token->busName + QLatin1Char('|') + token->path;
        const auto now = Clock::now();
        if (auto kept = m_core->readCache.answer(key, attribute, now))
            return std::move(*kept);
        if (m_core->readCache.knowsNoValue(key, attribute, now))
            return unexpected(AccessibilityError::noValue);
    }
    return m_core->call<AccessibilityValue>(element, [core = m_core.get(), attribute, basis](const AtspiToken& token) -> Result<AccessibilityValue> {
        Reader reader(*core);
        auto target = reader.resolve(token);
        if (!target)
            return unexpected(target.error());
        switch (token.kind) {
        case AtspiToken::Kind::systemWide: return reader.systemWide(attribute);
        case AtspiToken::Kind::application: return reader.application(token, target->object.get(), attribute);
        case AtspiToken::Kind::node: {
            auto value = reader.node(target->object.get(), attribute);
            if (basis && (value || value.error() == AccessibilityError::noValue)) {
                // A window of a long text follows the caret: what is read from it goes with the selection.
                const auto kept = *basis == ReadCache::Basis::text && reader.windowed() ? ReadCache::Basis::textAndSelection : *basis;
                if (value)
                    core->readCache.keepAnswer(Core::key(target->object.get()), attribute, *value, kept, Clock::now());
                else
                    core->readCache.keepNoValue(Core::key(target->object.get()), attribute, kept, Clock::now());
            }
            return value;
        }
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
        if (attribute == QLatin1String("AXSelectedText"))
            return Reader::isText(obj) && Reader::isEditable(obj) && hasState(obj, ATSPI_STATE_EDITABLE);
        if (attribute == QLatin1String("AXValue")) {
            if (!Reader::isText(obj) || !Reader::isEditable(obj) || !hasState(obj, ATSPI_STATE_EDITABLE))
                return false;
            auto partial = reader.seenThroughWindow(obj);
            if (!partial)
                return unexpected(partial.error());
            return !*partial;
        }
        return false;
    });
}

base::Expected<void, AccessibilityError> AtspiAccessibility::setAttributeValue(const AccessibilityElement& element,
                                                                               const QString& attribute,
                                                                               const AccessibilityValue& value)
{
    if (isWakeRequest(element, attribute)) {
        // The switch is the session's: it is turned on, never off.
        if (!value.toBool().value_or(false))
            return unexpected(AccessibilityError::attributeUnsupported);
        if (a11yswitch::wake(kSwitchTimeoutMs))
            return {};
        return unexpected(AccessibilityError::cannotComplete);
    }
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

void AtspiAccessibility::setBusStateHandler(std::function<void(bool available)> handler)
{
    std::lock_guard lock(m_core->busStateMutex);
    m_core->busStateHandler = std::move(handler);
}

quint64 AtspiAccessibility::textUnitsFetched() const { return m_core->textFetched.load(); }

quint64 AtspiAccessibility::jobsHandedToThread() const { return m_core->jobsHanded.load(); }

std::optional<quint64> AtspiAccessibility::announcedChanges(int pid)
{
    std::lock_guard lock(m_core->announcedMutex);
    const auto it = m_core->announced.find(pid);
    if (it == m_core->announced.end() || !it->second.announcesText)
        return std::nullopt;
    return it->second.count;
}

void AtspiAccessibility::setFullScreenQuery(FullScreenQuery query)
{
    std::lock_guard lock(m_core->fullScreenMutex);
    m_core->fullScreenQuery = std::move(query);
}

void AtspiAccessibility::setWindowFrameQuery(WindowFrameQuery query)
{
    std::lock_guard lock(m_core->fullScreenMutex);
    m_core->windowFrameQuery = std::move(query);
}

AccessibilityResult<std::unique_ptr<AccessibilityObserver>> AtspiAccessibility::createObserver(int pid, ObserverCallback callback)
{
    if (m_core->refused)
        return unexpected(AccessibilityError::cannotComplete);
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
