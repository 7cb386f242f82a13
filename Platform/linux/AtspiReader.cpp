#include "Platform/linux/AtspiReader.h"

#include "Platform/linux/AtspiHypertextField.h"

#include <QHash>

namespace qb::platform::atspi {

// --- reads (thread) --------------------------------------------------------------------------------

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
    // LibreOffice answers -1 while its document is in the middle of an edit or a layout pass, and
    // for a paragraph the caret has left: no caret can be read from the element now, which is not
    // a caret at the start of its text. Not kept either: the next read asks again.
    if (caret < 0)
        return unexpected(AccessibilityError::cannotComplete);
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
        // All of them in one message, where the application answers it; else one message each.
        const QString bus = Core::busOf(obj);
        if (!c.answersNoChildrenCall.count(bus)) {
            if (auto all = reach::children(obj, e.out())) {
                AccessibilityList children;
                children.reserve(all->size());
                for (AtspiAccessible* child : *all)
                    children.emplace_back(c.element(child));
                return AccessibilityValue(std::move(children));
            }
            if (e && (e.kind() == AccessibilityError::cannotComplete || e.kind() == AccessibilityError::invalidElement))
                return unexpected(e.kind());
            c.answersNoChildrenCall.insert(bus);
            e.out();
        }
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
    else if (*field) {
        m_expanded = true;
        return (*field)->attribute(a);
    }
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

} // namespace qb::platform::atspi
