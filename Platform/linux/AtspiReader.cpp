#include "Platform/linux/AtspiReader.h"

#include "Platform/linux/AtspiHypertextField.h"

#include <QHash>
#include "Platform/linux/AtspiFontContext.h"

#include <cmath>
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

namespace atspi {

// --- reads and writes (thread) ---------------------------------------------------------------------

Result<Target> Reader::resolve(const AtspiToken& token)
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

void Reader::useUnitOf(AtspiAccessible* obj)
{
    const QString bus = QString::fromUtf8(atspi::reach::busNameOf(obj));
    auto known = c.textUnits.find(bus);
    if (known == c.textUnits.end()) {
        // The toolkit name is a property of the application root only.
        AtspiAccessible* app = atspi_accessible_get_application(obj, nullptr);
        if (!app)
            return;
        GErrorHolder e;
        const QString toolkit = utf8(atspi_accessible_get_toolkit_name(app, e.out()));
        g_object_unref(app);
        if (e)
            return; // asked again next time
        known = c.textUnits.emplace(bus, atspi::textUnitsForToolkit(toolkit)).first;
    }
    units = known->second;
    m_unitsKey = bus;
}

Result<AtspiRole> Reader::role(AtspiAccessible* obj)
{
    const QString k = Core::key(obj);
    if (const auto known = c.roles.find(k); known != c.roles.end())
        return known->second;
    GErrorHolder e;
    const AtspiRole r = atspi_accessible_get_role(obj, e.out());
    if (e)
        return unexpected(e.kind());
    if (r != ATSPI_ROLE_INVALID) {
        if (c.roles.size() > 8192)
            c.roles.clear();
        c.roles.emplace(k, r);
    }
    return r;
}

Result<QString> Reader::text(AtspiAccessible* obj)
{
    const QString k = Core::key(obj);
    if (const auto kept = c.readCache.text(k, Clock::now())) {
        m_windowStart = kept->windowStart;
        m_windowed = kept->windowed;
        return kept->shown;
    }
    return freshText(obj);
}

Result<QString> Reader::freshText(AtspiAccessible* obj)
{
    auto read = readText(obj);
    if (read)
        c.readCache.keepText(Core::key(obj), ReadCache::Text{*read, m_windowStart, m_windowed}, Clock::now());
    return read;
}

Result<QString> Reader::readText(AtspiAccessible* obj)
{
    m_windowStart = 0;
    m_windowed = false;
    GErrorHolder e;
    int count = atspi_text_get_character_count(ATSPI_TEXT(obj), e.out());
    if (e) {
        // An application that did not answer in time, or has gone, will not answer the text either;
        // one that only cannot count has its whole text read, as any short one.
        if (e.kind() == AccessibilityError::cannotComplete || e.kind() == AccessibilityError::invalidElement)
            return unexpected(e.kind());
        count = -1;
    }
    if (count > atspi::kWholeTextLimit) {
        auto sel = selectionCharacters(obj);
        if (!sel)
            return unexpected(sel.error());
        const QString k = Core::key(obj);
        const auto kept = c.textWindowStarts.find(k);
        const auto window = atspi::textWindow(count, sel->first, sel->second,
                                              kept == c.textWindowStarts.end() ? std::nullopt : std::optional(kept->second));
        if (window) {
            QString shown = utf8(atspi_text_get_text(ATSPI_TEXT(obj), int(window->start), int(window->end), e.out()));
            if (e)
                return unexpected(e.kind());
            c.textFetched += quint64(shown.size());
            // The window asked for is exactly its span long in the application's unit.
            if (!units.measured && !m_unitsKey.isEmpty())
                if (const auto unit = atspi::offsetUnitFromCount(shown, window->end - window->start)) {
                    units.offsets = *unit;
                    units.measured = true;
                    c.textUnits[m_unitsKey] = units;
                }
            shown = atspi::textAsHeld(units, shown, window->end >= count);
            m_windowStart = window->start;
            // An application counting UTF-16 units may cut a surrogate pair at either end.
            if (!shown.isEmpty() && shown.front().isLowSurrogate()) {
                shown.remove(0, 1);
                ++m_windowStart;
            }
            if (!shown.isEmpty() && shown.back().isHighSurrogate())
                shown.chop(1);
            if (kept == c.textWindowStarts.end() && c.textWindowStarts.size() >= 16)
                c.textWindowStarts.clear();
            c.textWindowStarts[k] = m_windowStart;
            m_windowed = true;
            return shown;
        }
    }
    gchar* s = atspi_text_get_text(ATSPI_TEXT(obj), 0, -1, e.out());
    if (e)
        return unexpected(e.kind());
    QString whole = utf8(s);
    c.textFetched += quint64(whole.size());
    if (!whole.isEmpty()) {
        measureUnits(obj, whole);
        return atspi::textAsHeld(units, whole, true);
    }
    // GTK 4 answers an open end (-1) with nothing: ask again up to the character count.
    if (count <= 0)
        return whole;
    s = atspi_text_get_text(ATSPI_TEXT(obj), 0, count, e.out());
    if (e)
        return unexpected(e.kind());
    whole = utf8(s);
    c.textFetched += quint64(whole.size());
    measureUnits(obj, whole);
    return atspi::textAsHeld(units, whole, true);
}

Result<bool> Reader::seenThroughWindow(AtspiAccessible* obj)
{
    GErrorHolder e;
    const int count = atspi_text_get_character_count(ATSPI_TEXT(obj), e.out());
    if (e)
        return unexpected(e.kind());
    return count > atspi::kWholeTextLimit;
}

void Reader::measureUnits(AtspiAccessible* obj, const QString& whole)
{
    // Only a character outside the Basic Multilingual Plane tells the units apart.
    if (units.measured || m_unitsKey.isEmpty() || atspi::charactersFromUtf16(whole, whole.size()) == whole.size())
        return;
    GErrorHolder e;
    const int count = atspi_text_get_character_count(ATSPI_TEXT(obj), e.out());
    if (e || count <= 0)
        return;
    // The text up to the count, in whichever unit it is, is the whole text again unless the text
    // changed between the reads; then the count measures nothing.
    const QString again = utf8(atspi_text_get_text(ATSPI_TEXT(obj), 0, count, e.out()));
    if (e || again != whole)
        return;
    const auto unit = atspi::offsetUnitFromCount(whole, count);
    if (!unit)
        return;
    units.offsets = *unit;
    units.measured = true;
    c.textUnits[m_unitsKey] = units;
}

Result<QHash<QString, QString>> Reader::objectAttributes(AtspiAccessible* obj)
{
    GErrorHolder e;
    GHashTable* table = atspi_accessible_get_attributes(obj, e.out());
    if (e)
        return unexpected(e.kind());
    QHash<QString, QString> out;
    if (!table)
        return out;
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &k, &v))
        out.insert(QString::fromUtf8(static_cast<const char*>(k)), QString::fromUtf8(static_cast<const char*>(v)));
    g_hash_table_unref(table);
    return out;
}

Result<std::pair<qint64, qint64>> Reader::selectionCharacters(AtspiAccessible* obj)
{
    const QString k = Core::key(obj);
    if (const auto kept = c.readCache.selection(k, Clock::now()))
        return *kept;
    auto read = readSelection(obj);
    if (read)
        c.readCache.keepSelection(k, *read, Clock::now());
    return read;
}

Result<std::pair<qint64, qint64>> Reader::readSelection(AtspiAccessible* obj)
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

Result<bool> Reader::isSecure(AtspiAccessible* obj)
{
    auto r = role(obj);
    if (!r)
        return unexpected(r.error());
    // An invalid role is no answer: the element may be a password field.
    if (*r == ATSPI_ROLE_INVALID)
        return unexpected(AccessibilityError::cannotComplete);
    return *r == ATSPI_ROLE_PASSWORD_TEXT;
}

Result<QRectF> Reader::extents(AtspiAccessible* obj)
{
    if (!supports(atspi_accessible_get_component_iface(obj)))
        return unexpected(AccessibilityError::attributeUnsupported);
    const QString k = Core::key(obj);
    if (const auto kept = c.readCache.extents(k, Clock::now()))
        return *kept;
    auto reported = reportedExtents(obj);
    if (!reported)
        return reported;
    const QRectF out = reported->translated(screenOffsetOf(obj));
    c.readCache.keepExtents(k, out, Clock::now());
    return out;
}

Result<QRectF> Reader::reportedExtents(AtspiAccessible* obj)
{
    GErrorHolder e;
    AtspiRect* r = atspi_component_get_extents(ATSPI_COMPONENT(obj), ATSPI_COORD_TYPE_SCREEN, e.out());
    if (e)
        return unexpected(e.kind());
    const QRectF out(r->x, r->y, r->width, r->height);
    g_free(r);
    return out;
}

QPointF Reader::screenOffsetOf(AtspiAccessible* obj)
{
    AtspiAccessibility::WindowFrameQuery query;
    {
        std::lock_guard lock(c.fullScreenMutex);
        query = c.windowFrameQuery;
    }
    const QString bus = Core::busOf(obj);
    const auto known = c.windowRelativeExtents.find(bus);
    if (!query || (known != c.windowRelativeExtents.end() && !known->second))
        return QPointF();
    // The element's top-level window, as the application reports it and as the window manager
    // placed it.
    const ObjectPtr window = c.windowOf(obj);
    if (!window || !supports(atspi_accessible_get_component_iface(window.get())))
        return QPointF();
    const auto reported = reportedExtents(window.get());
    if (!reported)
        return QPointF();
    const int pid = c.pidOf(window.get());
    const QString title = utf8(atspi_accessible_get_name(window.get(), nullptr));
    const auto onServer = query(pid, title, *reported);
    if (!onServer)
        return QPointF();
    if (known != c.windowRelativeExtents.end())
        return onServer->topLeft();
    const auto offset = atspi::windowRelativeOffset(*reported, *onServer);
    if (!offset)
        return QPointF();
    c.windowRelativeExtents[bus] = !offset->isNull();
    return *offset;
}

Result<std::optional<std::pair<qint64, qint64>>> Reader::lineAt(AtspiAccessible* obj, qint64 offset)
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
    if (r && r->content)
        c.textFetched += quint64(g_utf8_strlen(r->content, -1));
    if (r) {
        g_free(r->content);
        g_free(r);
    }
    return out;
}

qint64 Reader::nextLineStart(const QString& full, qint64 start, qint64 end) const
{
    auto isBreak = [&](qint64 offset) {
        const qint64 i = atspi::utf16FromOffset(units.offsets, full, offset);
        if (offset < 0 || i >= full.size())
            return false;
        const QChar ch = full[i];
        return ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar(0x2028) || ch == QChar(0x2029);
    };
    if (end == start || (!isBreak(end - 1) && isBreak(end)))
        return end + 1;
    return end;
}

Result<qint64> Reader::lineNumber(AtspiAccessible* obj, const QString& full, qint64 offset, qint64 count)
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

Result<std::pair<qint64, qint64>> Reader::rangeForLine(AtspiAccessible* obj, const QString& full, qint64 wanted, qint64 count)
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

Result<QRectF> Reader::characterBox(AtspiAccessible* obj, qint64 offset)
{
    GErrorHolder e;
    AtspiRect* r = atspi_text_get_character_extents(ATSPI_TEXT(obj), int(offset), ATSPI_COORD_TYPE_SCREEN, e.out());
    if (e)
        return unexpected(e.kind());
    const QRectF out(r->x, r->y, r->width, r->height);
    g_free(r);
    return out.translated(screenOffsetOf(obj));
}

Result<Reader::HeightlessLines> Reader::heightlessLines(AtspiAccessible* obj, qint64 offset, qint64 characterCount)
{
    HeightlessLines out;
    auto line = lineAt(obj, offset);
    if (!line)
        return unexpected(line.error());
    if (!*line)
        return out;
    const auto [start, end] = **line;
    auto here = characterBox(obj, start);
    if (!here)
        return unexpected(here.error());
    const auto field = extents(obj);
    // Its lines start at the view's left edge; the boxes count the width of the margin beside the
    // view (line numbers, markers) once more.
    if (field && here->x() > field->x())
        out.shift = here->x() - field->x();
    // The next line begins at the line's end, or a terminator after it; the previous line ends
    // just before its start. A position the application does not draw (scrolled away) has its
    // box at the view's corner, just outside it.
    for (const qint64 other : {end, end + 1, start - 1}) {
        if (other < 0 || other >= characterCount || other == start)
            continue;
        auto there = characterBox(obj, other);
        if (!there)
            return unexpected(there.error());
        if (field && there->x() < field->x())
            continue;
        const double pitch = std::abs(there->y() - here->y());
        if (pitch >= 4 && pitch <= 400) {
            out.pitch = pitch;
            break;
        }
    }
    return out;
}

Result<QRectF> Reader::bounds(AtspiAccessible* obj, qint64 from, qint64 to, qint64 characterCount)
{
    std::optional<HeightlessLines> lines;
    const auto boxOf = [&](qint64 offset) -> Result<QRectF> {
        auto box = characterBox(obj, offset);
        if (!box || box->height() != 0 || box->width() <= 0)
            return box;
        if (!lines) {
            auto read = heightlessLines(obj, offset, characterCount);
            if (!read)
                return unexpected(read.error());
            lines = *read;
        }
        return QRectF(box->x() - lines->shift, box->y(), box->width(), lines->pitch.value_or(0));
    };
    if (to <= from) {
        if (from < characterCount) {
            auto box = boxOf(from);
            if (!box)
                return box;
            if (box->height() > 0)
                return QRectF(box->x(), box->y(), 0, box->height());
        }
        if (from > 0) {
            auto box = boxOf(from - 1);
            if (!box)
                return box;
            if (box->height() > 0)
                return QRectF(box->right(), box->y(), 0, box->height());
        }
        return unexpected(AccessibilityError::noValue);
    }
    auto first = characterBox(obj, from);
    if (!first)
        return first;
    if (first->height() == 0 && first->width() > 0) {
        QRectF out;
        for (qint64 i = from; i < to; ++i) {
            auto box = boxOf(i);
            if (!box)
                return box;
            if (box->width() > 0)
                out = out.isNull() ? *box : out.united(*box);
        }
        if (out.height() > 0)
            return out;
        return unexpected(AccessibilityError::noValue);
    }
    GErrorHolder e;
    AtspiRect* r = atspi_text_get_range_extents(ATSPI_TEXT(obj), int(from), int(to), ATSPI_COORD_TYPE_SCREEN, e.out());
    if (e)
        return unexpected(e.kind());
    QRectF out(r->x, r->y, r->width, r->height);
    g_free(r);
    if (out.width() > 0 && out.height() > 0)
        return out.translated(screenOffsetOf(obj));
    out = QRectF();
    for (qint64 i = from; i < to; ++i) {
        auto box = characterBox(obj, i);
        if (!box)
            return box;
        out = out.isNull() ? *box : out.united(*box);
    }
    return out;
}

Result<AttributedString> Reader::attributed(AtspiAccessible* obj, const QString& full, qint64 from, qint64 to)
{
    const atspi::FontSizeContext sizeContext = fontSizeContextOf(obj);
    AttributedString out;
    const TextRange whole = utf16Range(full, from, to);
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
        const TextRange r = utf16Range(full, at, runEnd);
        out.runs.push_back(AttributeRun{TextRange{r.location - whole.location, r.length}, atspi::fontAttributesFromRun(run, sizeContext)});
        at = runEnd;
    }
    return out;
}

bool Reader::isTopLevelWindow(AtspiAccessible* obj)
{
    AtspiAccessible* parent = atspi_accessible_get_parent(obj, nullptr);
    if (!parent)
        return false;
    const bool top = atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION;
    g_object_unref(parent);
    return top;
}

bool Reader::hasFullScreenQuery()
{
    std::lock_guard lock(c.fullScreenMutex);
    return bool(c.fullScreenQuery);
}

Result<AccessibilityValue> Reader::fullScreen(AtspiAccessible* window)
{
    AtspiAccessibility::FullScreenQuery query;
    {
        std::lock_guard lock(c.fullScreenMutex);
        query = c.fullScreenQuery;
    }
    if (!query || !isTopLevelWindow(window))
        return unexpected(AccessibilityError::attributeUnsupported);
    GErrorHolder e;
    const int pid = int(atspi_accessible_get_process_id(window, e.out()));
    if (e)
        return unexpected(e.kind());
    const QString title = utf8(atspi_accessible_get_name(window, e.out()));
    if (e)
        return unexpected(e.kind());
    // Without a frame the title alone picks among the process's windows.
    const QRectF frame = extents(window).valueOr(QRectF());
    const auto full = query(pid, title, frame);
    if (!full)
        return unexpected(AccessibilityError::noValue);
    return AccessibilityValue(*full);
}

Result<AccessibilityValue> Reader::systemWide(const QString& a)
{
    if (a == QLatin1String("AXRole"))
        return AccessibilityValue(QStringLiteral("AXSystemWide"));
    if (a == QLatin1String("AXFocusedUIElement") || a == QLatin1String("AXFocusedApplication")) {
        auto found = c.focusedAnywhere();
        if (!found)
            return unexpected(found.error());
        const ObjectPtr& f = *found;
        if (!f)
            return unexpected(AccessibilityError::noValue);
        if (a == QLatin1String("AXFocusedApplication"))
            return AccessibilityValue(c.applicationRef(c.pidOf(f.get())));
        return AccessibilityValue(c.element(static_cast<AtspiAccessible*>(g_object_ref(f.get()))));
    }
    return unexpected(AccessibilityError::attributeUnsupported);
}

Result<AccessibilityValue> Reader::application(const AtspiToken& token, AtspiAccessible* app, const QString& a)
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
        auto found = c.focusedIn(token.processId);
        if (!found)
            return unexpected(found.error());
        const ObjectPtr& f = *found;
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
            const bool isActive = has(w, ATSPI_STATE_ACTIVE);
            AccessibilityElement el = c.element(w);
            if (isActive && !active)
                active = el;
            windows.emplace_back(el);
        }
        if (a != QLatin1String("AXFocusedWindow"))
            return AccessibilityValue(std::move(windows));
        auto found = c.focusedIn(token.processId);
        if (!found)
            return unexpected(found.error());
        if (const ObjectPtr& f = *found)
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

Result<AccessibilityValue> Reader::node(AtspiAccessible* obj, const QString& a)
{
    auto r = role(obj);
    if (!r)
        return unexpected(r.error());
    if (a == QLatin1String("AXRole") || a == QLatin1String("AXSubrole")) {
        // An invalid role is no answer (asked again next time), not a kind of element.
        if (*r == ATSPI_ROLE_INVALID)
            return unexpected(AccessibilityError::cannotComplete);
        return roleAttribute(obj, *r, a);
    }
    if (a == QLatin1String("AXPlaceholderValue") || a == QLatin1String("AXDOMIdentifier"))
        return webAttribute(obj, a);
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
        return AccessibilityValue(has(obj, ATSPI_STATE_FOCUSED));
    if (a == QLatin1String("AXEnabled"))
        return AccessibilityValue(has(obj, ATSPI_STATE_ENABLED));
    if (a == QLatin1String("AXParent")) {
        GErrorHolder e;
        AtspiAccessible* p = atspi_accessible_get_parent(obj, e.out());
        if (e)
            return unexpected(e.kind());
        if (!p)
            return unexpected(AccessibilityError::noValue);
        if (atspi_accessible_get_role(p, nullptr) == ATSPI_ROLE_APPLICATION) {
            const int pid = c.pidOf(p);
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
    if (a == QLatin1String("AXFullScreen"))
        return fullScreen(obj);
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
    if (auto secure = isSecure(obj); !secure)
        return unexpected(secure.error());
    else if (*secure)
        return unexpected(AccessibilityError::noValue);
    // The value itself is always asked for (and kept for the reads that follow): a caller that
    // wants the text wants it as the application holds it now, and learns so that it stopped
    // answering.
    auto full = a == QLatin1String("AXValue") ? freshText(obj) : text(obj);
    if (!full)
        return unexpected(full.error());
    if (auto field = expandedField(obj, *full); !field)
        return unexpected(field.error());
    else if (*field)
        return (*field)->attribute(a);
    if (a == QLatin1String("AXValue"))
        return AccessibilityValue(*full);
    if (a == QLatin1String("AXNumberOfCharacters"))
        return AccessibilityValue::integer(full->size());
    auto sel = selectionCharacters(obj);
    if (!sel)
        return unexpected(sel.error());
    const TextRange range = utf16Range(*full, sel->first, sel->second);
    if (a == QLatin1String("AXSelectedTextRange"))
        return AccessibilityValue(range);
    if (a == QLatin1String("AXSelectedText"))
        return AccessibilityValue(full->mid(range.location, range.length));
    if (m_windowed)
        return AccessibilityValue::integer(atspi::lineIndexInText(*full, range.location));
    const qint64 count = atspi::offsetFromUtf16(units.offsets, *full, full->size());
    auto line = lineNumber(obj, *full, sel->first, count);
    if (!line)
        return unexpected(line.error());
    return AccessibilityValue::integer(*line);
}

Result<std::optional<HypertextField>> Reader::expandedField(AtspiAccessible* obj, const QString& shown)
{
    // A window of a long text is read as the element's own text.
    if (m_windowed)
        return std::optional<HypertextField>();
    return HypertextField::read(*this, obj, shown);
}

Result<AccessibilityValue> Reader::roleAttribute(AtspiAccessible* obj, AtspiRole role, const QString& a)
{
    // The role alone is kept here, but what it maps to depends on the states: an application that
    // did not give them in time has not answered (a guess from the role would count as its answer).
    auto read = c.statesOf(obj);
    if (!read)
        return unexpected(read.error());
    const StateSetPtr states = std::move(*read);
    const auto has = [&](AtspiStateType state) { return hasStateBit(states.get(), state); };
    const bool host = atspi::isEditingHost(has(ATSPI_STATE_EDITABLE), isText(obj), has(ATSPI_STATE_FOCUSABLE),
                                           has(ATSPI_STATE_FOCUSED));
    const atspi::RoleMapping mapped = atspi::mapRole(role, has(ATSPI_STATE_MULTI_LINE), host);
    if (a == QLatin1String("AXRole"))
        return AccessibilityValue(mapped.role);
    if (mapped.subrole.isEmpty())
        return unexpected(AccessibilityError::noValue);
    return AccessibilityValue(mapped.subrole);
}

Result<AccessibilityValue> Reader::webAttribute(AtspiAccessible* obj, const QString& a)
{
    auto attributes = objectAttributes(obj);
    if (!attributes)
        return unexpected(attributes.error());
    if (a == QLatin1String("AXDOMIdentifier")) {
        // Only a web page's elements have a DOM; elsewhere the attribute does not exist.
        if (!atspi::isWebContent(*attributes))
            return unexpected(AccessibilityError::attributeUnsupported);
        const auto id = atspi::domIdentifierFromAttributes(*attributes);
        if (!id)
            return unexpected(AccessibilityError::noValue);
        return AccessibilityValue(*id);
    }
    QString name;
    if (attributes->value(QStringLiteral("name-from")) == QLatin1String("placeholder")) {
        GErrorHolder e;
        name = utf8(atspi_accessible_get_name(obj, e.out()));
        if (e)
            return unexpected(e.kind());
    }
    const auto placeholder = atspi::placeholderFromAttributes(*attributes, name);
    if (!placeholder)
        return unexpected(AccessibilityError::noValue);
    return AccessibilityValue(*placeholder);
}

Result<AccessibilityValue> Reader::parameterized(AtspiAccessible* obj, const QString& a, const AccessibilityValue& p)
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
    if (auto field = expandedField(obj, *full); !field)
        return unexpected(field.error());
    else if (*field)
        return (*field)->parameterized(a, p);
    const qint64 count = atspi::offsetFromUtf16(units.offsets, *full, full->size());
    if (a == QLatin1String("AXRangeForLine") || a == QLatin1String("AXLineForIndex")) {
        const auto n = p.toInteger();
        if (!n || *n < 0)
            return unexpected(AccessibilityError::illegalArgument);
        if (m_windowed) {
            // The window's lines, from its own text: asking the application walks its lines
            // from the document's start and hands each one's text over.
            if (a == QLatin1String("AXLineForIndex"))
                return AccessibilityValue::integer(atspi::lineIndexInText(*full, *n));
            const auto line = atspi::lineRangeInText(*full, *n);
            if (!line)
                return unexpected(AccessibilityError::noValue);
            return AccessibilityValue(*line);
        }
        if (a == QLatin1String("AXLineForIndex")) {
            auto line = lineNumber(obj, *full, atspi::offsetFromUtf16(units.offsets, *full, *n), count);
            if (!line)
                return unexpected(line.error());
            return AccessibilityValue::integer(*line);
        }
        auto line = rangeForLine(obj, *full, *n, count);
        if (!line)
            return unexpected(line.error());
        return AccessibilityValue(atspi::utf16Range(units.offsets, *full, line->first, line->second));
    }
    const auto range = p.toRange();
    if (!range)
        return unexpected(AccessibilityError::illegalArgument);
    const auto [from, to] = offsetRange(*full, *range);
    if (a == QLatin1String("AXStringForRange")) {
        const TextRange r = utf16Range(*full, from, to);
        return AccessibilityValue(full->mid(r.location, r.length));
    }
    if (a == QLatin1String("AXBoundsForRange")) {
        auto box = bounds(obj, from, to, m_windowStart + count);
        if (!box)
            return unexpected(box.error());
        // Qt's bridge places single-line boxes off the line.
        if (units.qtBridge && !has(obj, ATSPI_STATE_MULTI_LINE))
            if (const auto field = extents(obj))
                return AccessibilityValue(atspi::singleLineBoxAsDrawn(*box, *field));
        return AccessibilityValue(*box);
    }
    auto styled = attributed(obj, *full, from, to);
    if (!styled)
        return unexpected(styled.error());
    return AccessibilityValue(std::move(*styled));
}

QStringList Reader::parameterizedNames()
{
    return {QStringLiteral("AXRangeForLine"), QStringLiteral("AXLineForIndex"), QStringLiteral("AXStringForRange"),
            QStringLiteral("AXAttributedStringForRange"), QStringLiteral("AXBoundsForRange")};
}

VoidResult Reader::write(AtspiAccessible* obj, const QString& a, const AccessibilityValue& v)
{
    if (!isText(obj))
        return unexpected(AccessibilityError::attributeUnsupported);
    // Nothing is written into a password field, nor into a field whose kind is not known.
    if (auto secure = isSecure(obj); !secure)
        return unexpected(secure.error());
    else if (*secure)
        return unexpected(AccessibilityError::attributeUnsupported);
    // What this element answered before the write is not what it holds after it, whether or not
    // its announcement of the change has arrived yet.
    struct Forget {
        Core& core;
        AtspiAccessible* obj;
        ~Forget() { core.readCache.gone(Core::key(obj)); }
    } forget{c, obj};
    GErrorHolder e;
    if (a == QLatin1String("AXSelectedTextRange")) {
        const auto range = v.toRange();
        if (!range)
            return unexpected(AccessibilityError::illegalArgument);
        auto full = text(obj);
        if (!full)
            return unexpected(full.error());
        if (auto field = expandedField(obj, *full); !field)
            return unexpected(field.error());
        else if (*field)
            return (*field)->write(a, v);
        const auto [from, to] = offsetRange(*full, *range);
        if (to == from) {
            // LibreOffice keeps a selection where the caret is set; an empty range has none.
            if (atspi_text_get_n_selections(ATSPI_TEXT(obj), nullptr) > 0)
                atspi_text_remove_selection(ATSPI_TEXT(obj), 0, nullptr);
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
    if (auto shown = text(obj); !shown)
        return unexpected(shown.error());
    else if (auto field = expandedField(obj, *shown); !field)
        return unexpected(field.error());
    else if (*field)
        return (*field)->write(a, v);
    const QByteArray bytes = s->toUtf8();
    if (a == QLatin1String("AXValue")) {
        auto partial = seenThroughWindow(obj);
        if (!partial)
            return unexpected(partial.error());
        // The value is the window's text; writing it would put that in place of the document.
        if (*partial)
            return unexpected(AccessibilityError::attributeUnsupported);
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
        atspi_editable_text_insert_text(ATSPI_EDITABLE_TEXT(obj), int(sel->first), bytes.constData(),
                                        int(atspi::insertionLength(units, *s)), e.out());
        if (e)
            return unexpected(e.kind());
    }
    // Text outside the Basic Multilingual Plane in a field that had none: the field now shows the
    // application's unit, which the caret placed after the insertion must count in. The text kept
    // from before the write does not show it: the field is read again.
    if (!units.measured && atspi::charactersFromUtf16(*s, s->size()) != s->size())
        (void)freshText(obj);
    const qint64 inserted = atspi::offsetFromUtf16(units.offsets, *s, s->size());
    atspi_text_set_caret_offset(ATSPI_TEXT(obj), int(sel->first + inserted), nullptr);
    return {};
}

} // namespace atspi

} // namespace qb::platform
