#include "Platform/linux/AtspiCore.h"

#include "Base/log/Logger.h"

#include <algorithm>

namespace qb::platform {

using namespace atspi;

namespace {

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
        if (awaitingField && key(awaitingField) == key(event->source))
            awaitFieldIn(nullptr);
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
        lookForAwaitedField(event->source);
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
    // What the walks read of the element that announced the change.
    using Change = ReadCache::Change;
    const auto now = ReadCache::Clock::now();
    if (type.startsWith(QLatin1String("object:children-changed")))
        readCache.announced(key(source), Change::children, now);
    else if (type.startsWith(QLatin1String("object:property-change:accessible-name")))
        readCache.announced(key(source), Change::name, now);
    else if (type.startsWith(QLatin1String("object:property-change:accessible-description")))
        readCache.announced(key(source), Change::description, now);
    else if (type.startsWith(QLatin1String("object:text-changed")))
        readCache.announced(key(source), Change::text, now);
    else if (type.startsWith(QLatin1String("object:state-changed")) && !type.startsWith(QLatin1String("object:state-changed:defunct")))
        readCache.announced(key(source), Change::states, now);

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
    // A Qt container taking the focus hands it on to the field below it (its focus proxy), which
    // then need not announce it again: that field is what took the focus.
    ObjectPtr handedTo;
    if (event->detail1 && !takesText(source)) {
        auto inside = fieldInside(source);
        if (inside && *inside) {
            handedTo = *inside;
            source = handedTo.get();
        }
    }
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
    // A container claiming the focus its field already holds moved nothing.
    if (handedTo && !bounce.from && focused && key(focused) == sourceKey)
        return false;
    forgetAnswered();
    awaitFieldIn(nullptr);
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
    if (!handedTo)
        awaitFieldIn(source);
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
    if (found && *found && !focused && !bounce.from) {
        if (takesText(found->get())) {
            forgetAnswered();
            answered = static_cast<AtspiAccessible*>(g_object_ref(found->get()));
        } else if (!awaitingField || key(awaitingField) != key(found->get())) {
            awaitFieldIn(found->get());
        }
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
        // A Qt container may have handed the focus on to a field below it by now: the field has it.
        ObjectPtr inside;
        if (auto found = fieldInside(to); found)
            inside = *found;
        forgetAnswered();
        if (inside && from && key(inside.get()) == key(from)) {
            atspi::replaceHeld(focused, atspi::newRef(from));
        } else {
            atspi::replaceHeld(focused, atspi::newRef(inside ? inside.get() : to));
            if (!inside)
                awaitFieldIn(to);
            deliver(focused, {qs(ax::focusedUIElementChanged)});
        }
    }
    if (from)
        g_object_unref(from);
    if (to)
        g_object_unref(to);
}

void AtspiAccessibility::Core::awaitFieldIn(AtspiAccessible* container)
{
    if (awaitingField)
        g_object_unref(std::exchange(awaitingField, nullptr));
    if (container && mayHoldField(container))
        awaitingField = atspi::newRef(container);
}

void AtspiAccessibility::Core::lookForAwaitedField(AtspiAccessible* source)
{
    if (!awaitingField || bounce.from || busOf(awaitingField) != busOf(source))
        return;
    // Held for the look: an event handled inside one of its calls may let `awaitingField` go.
    const ObjectPtr container = own(atspi::newRef(awaitingField));
    if ((focused && key(focused) != key(container.get())) || !stillFocused(container.get()).valueOr(false)) {
        if (awaitingField && key(awaitingField) == key(container.get()))
            awaitFieldIn(nullptr);
        return;
    }
    auto field = fieldInside(container.get());
    if (!field || !*field)
        return; // not there yet: the next addition looks again
    if (!awaitingField || key(awaitingField) != key(container.get()))
        return; // the focus moved meanwhile
    awaitFieldIn(nullptr);
    base::Logger::debug(QStringLiteral("AT-SPI2: the field of the focused container appeared; it has the focus"));
    forgetAnswered();
    atspi::replaceHeld(focused, atspi::newRef(field->get()));
    deliver(focused, {qs(ax::focusedUIElementChanged)});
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

} // namespace qb::platform
