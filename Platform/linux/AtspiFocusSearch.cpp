#include "Platform/linux/AtspiCore.h"

#include <unistd.h>

namespace qb::platform {

using namespace atspi;

// --- resolution (thread) ---------------------------------------------------------------------------

ObjectPtr AtspiAccessibility::Core::findApplication(int pid)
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
        if (pidOf(app) == pid)
            found = own(app);
        else
            g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

ObjectPtr AtspiAccessibility::Core::windowOf(AtspiAccessible* obj)
{
    ObjectPtr current = own(static_cast<AtspiAccessible*>(g_object_ref(obj)));
    for (int depth = 0; depth < 256; ++depth) {
        AtspiAccessible* parent = atspi_accessible_get_parent(current.get(), nullptr);
        if (!parent)
            return nullptr;
        ObjectPtr p = own(parent);
        // Roles are kept by element (see `roles`): a window's ancestors are the same at every look.
        const QString k = key(parent);
        AtspiRole r = ATSPI_ROLE_INVALID;
        if (const auto known = roles.find(k); known != roles.end()) {
            r = known->second;
        } else {
            r = atspi_accessible_get_role(parent, nullptr);
            if (r != ATSPI_ROLE_INVALID) {
                if (roles.size() > 8192)
                    roles.clear();
                roles.emplace(k, r);
            }
        }
        if (r == ATSPI_ROLE_APPLICATION)
            return current;
        current = p;
    }
    return nullptr;
}

Result<StateSetPtr> AtspiAccessibility::Core::statesOf(AtspiAccessible* obj, bool fresh)
{
    const QString k = key(obj);
    if (const auto bits = fresh ? std::nullopt : readCache.states(k, Clock::now()))
        return detachedStateSet(*bits);
    if (!refreshBudget())
        return unexpected(AccessibilityError::cannotComplete);
    StateSetPtr set(atspi_accessible_get_state_set(obj));
    // libatspi hands a set holding only "defunct" for a call that failed, a reply that never came
    // included: one that took the budget is the application not answering, not an element gone.
    const bool failed = !set || atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT);
    if (failed && ranOut())
        return unexpected(AccessibilityError::cannotComplete);
    if (!set)
        return set;
    const quint64 bits = quint64(set->states);
    readCache.keepStates(k, bits, Clock::now());
    return detachedStateSet(bits);
}

Result<bool> AtspiAccessibility::Core::stillFocused(AtspiAccessible* obj)
{
    auto set = statesOf(obj);
    if (!set)
        return unexpected(set.error());
    return *set && atspi_state_set_contains(set->get(), ATSPI_STATE_FOCUSED);
}

Result<ObjectPtr> AtspiAccessibility::Core::applicationRootOf(AtspiAccessible* obj)
{
    // The toolkit is a property of the application root, which libatspi keeps with the
    // application, as it keeps the toolkit's name and version once read: asked of that root, the
    // answer costs the application one question in its life. Reaching the root through the parents
    // instead asks the application twice for each ancestor of each element a search passes, which
    // in a GTK 4 window spent a search's budget long before it came to the focused document.
    if (AtspiAccessible* root = atspi::reach::keptApplicationRoot(obj))
        return own(root);
    auto app = ask([&](GError** e) { return atspi_accessible_get_application(obj, e); });
    if (!app)
        return app.error() == AccessibilityError::cannotComplete ? Result<ObjectPtr>(unexpected(app.error())) : ObjectPtr();
    return *app ? own(*app) : ObjectPtr();
}

Result<bool> AtspiAccessibility::Core::isToolkit(AtspiAccessible* obj, const char* toolkit)
{
    auto root = applicationRootOf(obj);
    if (!root || !*root)
        return root ? Result<bool>(false) : Result<bool>(unexpected(root.error()));
    auto name = ask([&](GError** e) { return atspi_accessible_get_toolkit_name(root->get(), e); });
    if (!name)
        return name.error() == AccessibilityError::cannotComplete ? Result<bool>(unexpected(name.error())) : false;
    const bool is = *name && QByteArray(*name).compare(toolkit, Qt::CaseInsensitive) == 0;
    g_free(*name);
    return is;
}

Result<bool> AtspiAccessibility::Core::reportsNoShowingBelowWindows(AtspiAccessible* obj)
{
    auto gtk = isToolkit(obj, "GTK");
    if (!gtk || !*gtk)
        return gtk;
    auto root = applicationRootOf(obj);
    if (!root || !*root)
        return root ? Result<bool>(false) : Result<bool>(unexpected(root.error()));
    auto version = ask([&](GError** e) { return atspi_accessible_get_toolkit_version(root->get(), e); });
    if (!version)
        return version.error() == AccessibilityError::cannotComplete ? Result<bool>(unexpected(version.error())) : false;
    const bool four = *version && QByteArray(*version).startsWith("4.");
    g_free(*version);
    return four;
}

bool AtspiAccessibility::Core::takesText(AtspiAccessible* obj)
{
    if (supports(atspi_accessible_get_editable_text_iface(obj)))
        return true;
    if (!supports(atspi_accessible_get_text_iface(obj)))
        return false;
    auto set = statesOf(obj);
    return set && *set && hasStateBit(set->get(), ATSPI_STATE_EDITABLE);
}

Result<ObjectPtr> AtspiAccessibility::Core::searchFocused(AtspiAccessible* root, int& budget, bool fieldsOnly)
{
    if (--budget < 0)
        return ObjectPtr();
    auto set = statesOf(root);
    if (!set)
        return unexpected(set.error());
    if (*set && atspi_state_set_contains(set->get(), ATSPI_STATE_FOCUSED)) {
        ObjectPtr self = own(static_cast<AtspiAccessible*>(g_object_ref(root)));
        if (takesText(root))
            return self;
        // A list or a table names its focused item itself, and may hold thousands of them.
        if (atspi_state_set_contains(set->get(), ATSPI_STATE_MANAGES_DESCENDANTS))
            return fieldsOnly ? ObjectPtr() : self;
        if (!fieldsOnly) {
            auto qt = isToolkit(root, "Qt");
            if (!qt)
                return unexpected(qt.error());
            if (!*qt)
                return self;
            auto field = searchChildren(root, budget, true);
            if (!field || *field)
                return field;
            return self;
        }
    }
    if (*set && !atspi_state_set_contains(set->get(), ATSPI_STATE_SHOWING)) {
        // GTK 4 reports "showing" on its windows only; below them "visible" is all it says. That
        // is settled first: it is known without asking once the application was asked, where the
        // role would be a question for every element of such a window.
        bool passes = false;
        if (atspi_state_set_contains(set->get(), ATSPI_STATE_VISIBLE)) {
            auto unreported = reportsNoShowingBelowWindows(root);
            if (!unreported)
                return unexpected(unreported.error());
            passes = *unreported;
        }
        if (!passes) {
            // The application's root is not showing either, and is searched.
            auto role = ask([&](GError** e) { return atspi_accessible_get_role(root, e); });
            if (!role && role.error() == AccessibilityError::cannotComplete)
                return unexpected(role.error());
            if (!role || *role != ATSPI_ROLE_APPLICATION)
                return ObjectPtr();
        }
    }
    return searchChildren(root, budget, fieldsOnly);
}

Result<ObjectPtr> AtspiAccessibility::Core::searchChildren(AtspiAccessible* root, int& budget, bool fieldsOnly)
{
    auto n = ask([&](GError** e) { return atspi_accessible_get_child_count(root, e); });
    if (!n)
        return n.error() == AccessibilityError::cannotComplete ? Result<ObjectPtr>(unexpected(n.error())) : ObjectPtr();
    for (int i = 0; i < *n && budget >= 0; ++i) {
        auto child = ask([&](GError** e) { return atspi_accessible_get_child_at_index(root, i, e); });
        if (!child && child.error() == AccessibilityError::cannotComplete)
            return unexpected(child.error());
        if (!child || !*child)
            continue;
        ObjectPtr c = own(*child);
        auto f = searchFocused(c.get(), budget, fieldsOnly);
        if (!f || *f)
            return f;
    }
    return ObjectPtr();
}

bool AtspiAccessibility::Core::mayHoldField(AtspiAccessible* element)
{
    if (takesText(element))
        return false;
    auto set = statesOf(element);
    if (!set || !*set || atspi_state_set_contains(set->get(), ATSPI_STATE_MANAGES_DESCENDANTS))
        return false;
    return isToolkit(element, "Qt").valueOr(false);
}

Result<ObjectPtr> AtspiAccessibility::Core::fieldInside(AtspiAccessible* element)
{
    if (!mayHoldField(element))
        return ObjectPtr();
    int budget = kMaxFocusSearch;
    return searchChildren(element, budget, true);
}

Result<ObjectPtr> AtspiAccessibility::Core::answeredAgain(AtspiAccessible* scope, bool window)
{
    if (!answered || busOf(answered) != busOf(scope))
        return ObjectPtr();
    // Held for the look: a focus event handled inside one of the calls below (see trackedFocus)
    // lets `answered` go.
    const ObjectPtr element = own(atspi::newRef(answered));
    auto still = stillFocused(element.get());
    if (!still)
        return still.error() == AccessibilityError::cannotComplete ? Result<ObjectPtr>(unexpected(still.error())) : ObjectPtr();
    if (!*still)
        return ObjectPtr();
    if (window) {
        const ObjectPtr of = windowOf(element.get());
        if (!of || key(of.get()) != key(scope))
            return ObjectPtr();
    }
    return element;
}

Result<ObjectPtr> AtspiAccessibility::Core::focusedIn(int pid)
{
    if (auto tracked = trackedFocus(pid); !tracked || *tracked)
        return tracked;
    ObjectPtr app = findApplication(pid);
    if (!app)
        return ObjectPtr();
    if (auto again = answeredAgain(app.get(), false); !again || *again)
        return again;
    int budget = kMaxFocusSearch;
    return noteAnswer(searchFocused(app.get(), budget));
}

Result<ObjectPtr> AtspiAccessibility::Core::focusedAnywhere()
{
    return noteAnswer(searchFocusedAnywhere());
}

Result<ObjectPtr> AtspiAccessibility::Core::searchFocusedAnywhere()
{
    // The element focus events named is the answer while its application confirms it; only when
    // it does not (or none is known) are other applications asked.
    if (auto tracked = trackedFocus(-1); !tracked || *tracked)
        return tracked;
    int budget = kMaxFocusSearch;
    auto searchIfActive = [&](AtspiAccessible* window) -> Result<ObjectPtr> {
        auto set = statesOf(window);
        if (!set)
            return unexpected(set.error());
        if (!*set || !atspi_state_set_contains(set->get(), ATSPI_STATE_ACTIVE))
            return ObjectPtr();
        if (auto again = answeredAgain(window, true); !again || *again)
            return again;
        return searchFocused(window, budget);
    };
    // This process's own windows are never the user's field, and its toolkit answers for them on
    // the main thread, which may be the very thread waiting for this search: it is not asked.
    const int self = int(::getpid());
    // Held for the search: an activation, a window's destruction or an element's end handled inside
    // one of its calls (see trackedFocus) lets `activated` go, and with libatspi no longer holding
    // the window (it went) that reference was the last.
    ObjectPtr searchedFirst;
    if (activated && pidOf(activated) != self) {
        searchedFirst = own(atspi::newRef(activated));
        auto f = searchIfActive(searchedFirst.get());
        if (!f || *f)
            return f;
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return ObjectPtr();
    ObjectPtr d = own(desktop);
    auto apps = ask([&](GError** e) { return atspi_accessible_get_child_count(desktop, e); });
    if (!apps)
        return apps.error() == AccessibilityError::cannotComplete ? Result<ObjectPtr>(unexpected(apps.error())) : ObjectPtr();
    const QString skipped = searchedFirst ? key(searchedFirst.get()) : QString();
    for (int i = 0; i < *apps; ++i) {
        auto app = ask([&](GError** e) { return atspi_accessible_get_child_at_index(desktop, i, e); });
        if (!app && app.error() == AccessibilityError::cannotComplete)
            return unexpected(app.error());
        if (!app || !*app)
            continue;
        ObjectPtr a = own(*app);
        if (pidOf(a.get()) == self)
            continue;
        auto windows = ask([&](GError** e) { return atspi_accessible_get_child_count(a.get(), e); });
        if (!windows && windows.error() == AccessibilityError::cannotComplete)
            return unexpected(windows.error());
        for (int w = 0; windows && w < *windows; ++w) {
            auto window = ask([&](GError** e) { return atspi_accessible_get_child_at_index(a.get(), w, e); });
            if (!window && window.error() == AccessibilityError::cannotComplete)
                return unexpected(window.error());
            if (!window || !*window)
                continue;
            ObjectPtr wp = own(*window);
            if (key(wp.get()) == skipped)
                continue;
            auto f = searchIfActive(wp.get());
            if (!f || *f)
                return f;
        }
    }
    return ObjectPtr();
}

} // namespace qb::platform
