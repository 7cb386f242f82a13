#include "Platform/sim/SimDesktopImpl.h"

#include <algorithm>

namespace qb::platform::sim {

using Lock = std::lock_guard<std::recursive_mutex>;

// --- tokens ------------------------------------------------------------------------------------

bool SimElementToken::sameElement(const ElementToken& other) const
{
    const auto* o = dynamic_cast<const SimElementToken*>(&other);
    if (!o || o->kind != kind)
        return false;
    switch (kind) {
    case Kind::systemWide: return true;
    case Kind::application: return o->ownerPid == ownerPid;
    case Kind::node: return o->nodeId == nodeId;
    }
    return false;
}

std::optional<int> SimElementToken::pid() const
{
    if (kind == Kind::systemWide)
        return std::nullopt;
    return ownerPid;
}

SimTextLayout SimElement::layout() const
{
    SimTextLayout l;
    l.frame = frame.value_or(QRectF());
    l.fontSize = font.size;
    l.leftInset = quirks.textInset;
    return l;
}

// --- workspace and pasteboard --------------------------------------------------------------------

namespace {

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(SimulatedDesktop::Impl& d) : d(d) {}

    int currentProcessId() const override { return SimulatedDesktop::Impl::ownPid; }

    std::optional<RunningApplication> frontmostApplication() const override
    {
        Lock lock(d.mutex);
        if (auto* a = d.runningApp(d.frontmostPid))
            return a->info;
        return std::nullopt;
    }

    std::optional<RunningApplication> runningApplication(int pid) const override
    {
        Lock lock(d.mutex);
        if (pid == SimulatedDesktop::Impl::ownPid)
            return RunningApplication{pid, QStringLiteral("ai.quillbolt.QuillBolt"), QStringLiteral("QuillBolt"),
                                      QStringLiteral("/Applications/QuillBolt.app")};
        if (auto* a = d.runningApp(pid))
            return a->info;
        return std::nullopt;
    }

    std::vector<RunningApplication> runningApplications(const QString& bundleIdentifier) const override
    {
        Lock lock(d.mutex);
        std::vector<RunningApplication> out;
        for (const auto& a : d.apps)
            if (a->running && a->info.bundleIdentifier == bundleIdentifier)
                out.push_back(a->info);
        return out;
    }

    base::Subscription observeActivation(std::function<void(const RunningApplication&)> handler) override
    {
        Lock lock(d.mutex);
        const int id = d.nextHandlerId++;
        d.activationHandlers[id] = std::move(handler);
        std::weak_ptr<SimulatedDesktop::Impl> weak = d.shared_from_this();
        return base::Subscription([weak, id] {
            if (auto s = weak.lock()) {
                Lock lock(s->mutex);
                s->activationHandlers.erase(id);
            }
        });
    }

    std::vector<WindowInfo> onScreenWindows(std::optional<qint64> aboveWindow) const override
    {
        Lock lock(d.mutex);
        std::vector<WindowInfo> out;
        for (const SimWindow* w : d.zOrder) {
            if (aboveWindow && w->number == *aboveWindow)
                return out;
            const SimApplication* a = d.runningApp(w->pid);
            if (!a)
                continue;
            out.push_back(WindowInfo{w->number, w->pid, a->info.localizedName, w->frame, w->alpha, w->layer, w->title});
        }
        return aboveWindow ? std::vector<WindowInfo>{} : out;
    }

    int screenSaverWindowLevel() const override { return 1000; }

    std::vector<ScreenInfo> screens() const override
    {
        return {ScreenInfo{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), 2.0}};
    }

private:
    SimulatedDesktop::Impl& d;
};

class SimPasteboard final : public Pasteboard {
public:
    explicit SimPasteboard(SimulatedDesktop::Impl& d) : d(d) {}

    // Nothing here refuses a clear, so a look records nothing.
    qint64 look() override { return changeCount(); }
    qint64 changeCount() const override
    {
        Lock lock(d.mutex);
        return d.pasteboardChangeCount;
    }
    std::vector<PasteboardItem> items() const override
    {
        Lock lock(d.mutex);
        return d.pasteboardItems;
    }
    std::optional<QString> string() const override
    {
        Lock lock(d.mutex);
        for (const auto& item : d.pasteboardItems)
            if (auto s = item.string())
                return s;
        return std::nullopt;
    }
    qint64 clearContents() override
    {
        Lock lock(d.mutex);
        d.pasteboardItems.clear();
        return ++d.pasteboardChangeCount;
    }
    bool writeItems(const std::vector<PasteboardItem>& items) override
    {
        Lock lock(d.mutex);
        if (d.pasteboardWritesFail)
            return false;
        d.pasteboardItems.insert(d.pasteboardItems.end(), items.begin(), items.end());
        return true;
    }

    // The work and its answer come together, after the scripted latency; calls keep their order.
    void readItemsAsync(base::MainLoop& loop, ItemsReply done) const override
    {
        later(loop, [done = std::move(done)](Pasteboard& p) { done(p.items()); });
    }
    void clearContentsAsync(base::MainLoop& loop, std::function<void(qint64)> done) override
    {
        later(loop, [done = std::move(done)](Pasteboard& p) { done(p.clearContents()); });
    }
    void writeItemsAsync(base::MainLoop& loop, std::vector<PasteboardItem> items, std::function<void(bool)> done) override
    {
        later(loop, [items = std::move(items), done = std::move(done)](Pasteboard& p) { done(p.writeItems(items)); });
    }

private:
    void later(base::MainLoop& loop, std::function<void(Pasteboard&)> work) const
    {
        double latency = 0;
        {
            Lock lock(d.mutex);
            latency = d.pasteboardLatency;
        }
        std::weak_ptr<SimulatedDesktop::Impl> weak = d.shared_from_this();
        auto run = [weak, work = std::move(work)] {
            if (auto s = weak.lock())
                work(*s->pasteboard);
        };
        if (latency > 0)
            loop.postAfter(latency, std::move(run));
        else
            loop.post(std::move(run));
    }

    SimulatedDesktop::Impl& d;
};

class SimFileProbe final : public FileProbe {
public:
    explicit SimFileProbe(SimulatedDesktop::Impl& d) : d(d) {}
    bool exists(const QString& path) const override
    {
        Lock lock(d.mutex);
        return d.files.contains(path);
    }

private:
    SimulatedDesktop::Impl& d;
};

} // namespace

// --- Impl: model ---------------------------------------------------------------------------------

SimulatedDesktop::Impl::Impl(base::ManualMainLoop& loop) : loop(loop) {}
SimulatedDesktop::Impl::~Impl() = default;

SimApplication* SimulatedDesktop::Impl::app(int pid) const
{
    for (const auto& a : apps)
        if (a->pid() == pid)
            return a.get();
    return nullptr;
}

SimApplication* SimulatedDesktop::Impl::runningApp(int pid) const
{
    SimApplication* a = app(pid);
    return a && a->running ? a : nullptr;
}

SimElement* SimulatedDesktop::Impl::node(int id) const
{
    auto it = elementsById.find(id);
    return it == elementsById.end() ? nullptr : it->second;
}

AccessibilityElement SimulatedDesktop::Impl::ref(const SimElement& element)
{
    auto token = std::make_shared<SimElementToken>();
    token->kind = SimElementToken::Kind::node;
    token->ownerPid = element.pid;
    token->nodeId = element.id;
    return AccessibilityElement(token);
}

AccessibilityElement SimulatedDesktop::Impl::appRef(int pid)
{
    auto token = std::make_shared<SimElementToken>();
    token->kind = SimElementToken::Kind::application;
    token->ownerPid = pid;
    return AccessibilityElement(token);
}

SimElement* SimulatedDesktop::Impl::windowRoot(const SimElement& element) const
{
    return element.window ? element.window->element.get() : nullptr;
}

void SimulatedDesktop::Impl::registerTree(SimElement& element)
{
    elementsById[element.id] = &element;
    for (auto& c : element.children)
        registerTree(*c);
}

void SimulatedDesktop::Impl::unregisterTree(SimElement& element)
{
    elementsById.erase(element.id);
    for (auto& c : element.children)
        unregisterTree(*c);
}

bool SimulatedDesktop::Impl::isWoken(const SimElement& field) const
{
    const SimApplication* a = app(field.pid);
    return a && (a->manualAccessibility || a->enhancedUserInterface);
}

const SimTextState& SimulatedDesktop::Impl::visibleState(const SimElement& field) const
{
    if (field.quirks.valueLag <= 0 || field.history.empty())
        return field.state;
    const double cutoff = loop.now() - field.quirks.valueLag;
    const SimTextState* seen = &field.history.front().second;
    for (const auto& [time, state] : field.history)
        if (time <= cutoff)
            seen = &state;
    return *seen;
}

// --- Impl: edits ---------------------------------------------------------------------------------

void SimulatedDesktop::Impl::recordHistory(SimElement& field)
{
    if (field.quirks.valueLag <= 0)
        return;
    const double now = loop.now();
    field.history.emplace_back(now, field.state);
    // Keep one entry older than the lag window so reads always find the state they should see.
    while (field.history.size() > 2 && field.history[1].first <= now - field.quirks.valueLag)
        field.history.pop_front();
}

void SimulatedDesktop::Impl::replaceSelection(SimElement& field, const QString& text)
{
    TextRange& sel = field.state.selection;
    field.state.text.replace(sel.location, sel.length, text);
    sel = TextRange{sel.location + text.size(), 0};
    recordHistory(field);
    notify(field, QString::fromLatin1(ax::valueChanged), field.quirks.notificationLag);
    notify(field, QString::fromLatin1(ax::selectedTextChanged), field.quirks.notificationLag);
}

void SimulatedDesktop::Impl::replaceAll(SimElement& field, const QString& text, std::optional<TextRange> selection)
{
    field.state.text = text;
    TextRange sel = selection.value_or(TextRange{text.size(), 0});
    sel.location = std::clamp<qint64>(sel.location, 0, text.size());
    sel.length = std::clamp<qint64>(sel.length, 0, text.size() - sel.location);
    field.state.selection = sel;
    recordHistory(field);
    notify(field, QString::fromLatin1(ax::valueChanged), field.quirks.notificationLag);
    notify(field, QString::fromLatin1(ax::selectedTextChanged), field.quirks.notificationLag);
}

void SimulatedDesktop::Impl::select(SimElement& field, TextRange selection)
{
    const qint64 size = field.state.text.size();
    selection.location = std::clamp<qint64>(selection.location, 0, size);
    selection.length = std::clamp<qint64>(selection.length, 0, size - selection.location);
    field.state.selection = selection;
    recordHistory(field);
    notify(field, QString::fromLatin1(ax::selectedTextChanged), field.quirks.notificationLag);
}

void SimulatedDesktop::Impl::notify(const SimElement& element, const QString& notification, double lag)
{
    std::vector<const SimElement*> chain;
    for (const SimElement* e = &element; e; e = e->parent) // up to the window's root element
        chain.push_back(e);
    notifyRef(element.pid, ref(element), chain, notification, lag);
}

void SimulatedDesktop::Impl::notifyRef(int pid, const AccessibilityElement& elementRef,
                                       const std::vector<const SimElement*>& chain, const QString& notification,
                                       double lag)
{
    for (const auto& record : observers) {
        if (record->pid != pid)
            continue;
        bool matches = false;
        for (const auto& r : record->registrations) {
            if (r.notification != notification)
                continue;
            if (r.kind == SimElementToken::Kind::application)
                matches = true;
            for (const SimElement* e : chain)
                if (r.kind == SimElementToken::Kind::node && r.nodeId == e->id)
                    matches = true;
        }
        if (!matches)
            continue;
        std::weak_ptr<SimObserverRecord> weak = record;
        auto deliver = [weak, notification, elementRef] {
            if (auto r = weak.lock())
                r->callback(notification, elementRef);
        };
        if (lag <= 0)
            loop.post(deliver);
        else if (loop.isMainThread())
            loop.postAfter(lag, deliver);
        else
            loop.post([this, lag, deliver] { loop.postAfter(lag, deliver); });
    }
}

void SimulatedDesktop::Impl::focus(SimElement& element)
{
    SimApplication* a = app(element.pid);
    if (!a || a->focused == &element)
        return;
    a->focused = &element;
    notify(element, QString::fromLatin1(ax::focusedUIElementChanged));
}

// --- SimulatedDesktop ------------------------------------------------------------------------------

SimulatedDesktop::SimulatedDesktop(base::ManualMainLoop& loop) : m_loop(loop), d(std::make_shared<Impl>(loop))
{
    d->accessibility = makeSimAccessibility(*d);
    d->eventTaps = makeSimEventTaps(*d);
    d->keySynthesis = makeSimKeySynthesis(*d);
    d->pasteboard = std::make_unique<SimPasteboard>(*d);
    d->workspace = std::make_unique<SimWorkspace>(*d);
    d->fileProbe = std::make_unique<SimFileProbe>(*d);
}

SimulatedDesktop::~SimulatedDesktop() = default;

Accessibility& SimulatedDesktop::accessibility() { return *d->accessibility; }
EventTaps& SimulatedDesktop::eventTaps() { return *d->eventTaps; }
KeySynthesis& SimulatedDesktop::keySynthesis() { return *d->keySynthesis; }
Pasteboard& SimulatedDesktop::pasteboard() { return *d->pasteboard; }
Workspace& SimulatedDesktop::workspace() { return *d->workspace; }
FileProbe& SimulatedDesktop::fileProbe() { return *d->fileProbe; }

void SimulatedDesktop::addFile(const QString& path)
{
    Lock lock(d->mutex);
    d->files.insert(path);
}

void SimulatedDesktop::shipElectronFramework(SimApplication& app)
{
    addFile(app.info.bundlePath.value_or(QString()) + QStringLiteral("/Contents/Frameworks/Electron Framework.framework"));
}

SimApplication& SimulatedDesktop::addApplication(const QString& bundleIdentifier, const QString& name,
                                                 std::optional<QString> bundlePath)
{
    Lock lock(d->mutex);
    auto a = std::make_unique<SimApplication>();
    a->info.pid = d->nextPid++;
    if (!bundleIdentifier.isEmpty())
        a->info.bundleIdentifier = bundleIdentifier;
    if (!name.isEmpty())
        a->info.localizedName = name;
    a->info.bundlePath = bundlePath ? bundlePath : std::optional<QString>(QStringLiteral("/Applications/") + name + QStringLiteral(".app"));
    d->apps.push_back(std::move(a));
    return *d->apps.back();
}

SimApplication& SimulatedDesktop::addOwnApplication(const QString& name)
{
    Lock lock(d->mutex);
    auto a = std::make_unique<SimApplication>();
    a->info.pid = Impl::ownPid;
    a->info.bundleIdentifier = QStringLiteral("ai.quillbolt.QuillBolt");
    a->info.localizedName = name;
    a->info.bundlePath = QStringLiteral("/Applications/QuillBolt.app");
    d->apps.push_back(std::move(a));
    return *d->apps.back();
}

SimWindow& SimulatedDesktop::addWindow(SimApplication& app, const QString& title, QRectF frame)
{
    Lock lock(d->mutex);
    auto w = std::make_unique<SimWindow>();
    w->number = d->nextWindowNumber++;
    w->pid = app.pid();
    w->title = title;
    w->frame = frame;
    w->element = std::make_unique<SimElement>();
    w->element->id = d->nextElementId++;
    w->element->pid = app.pid();
    w->element->role = QStringLiteral("AXWindow");
    w->element->frame = frame;
    w->element->window = w.get();
    d->registerTree(*w->element);
    // New windows open in front of their application's others, behind other applications'.
    auto pos = std::find_if(d->zOrder.begin(), d->zOrder.end(), [&](SimWindow* x) { return x->pid == app.pid(); });
    if (pos == d->zOrder.end() && app.pid() == d->frontmostPid)
        pos = d->zOrder.begin();
    d->zOrder.insert(pos, w.get());
    app.windows.push_back(std::move(w));
    return *app.windows.back();
}

SimElement& SimulatedDesktop::addElement(SimWindow& window, SimElement* parent, const QString& role,
                                         std::optional<QRectF> frame)
{
    Lock lock(d->mutex);
    SimElement* p = parent ? parent : window.element.get();
    auto e = std::make_unique<SimElement>();
    e->id = d->nextElementId++;
    e->pid = window.pid;
    e->role = role;
    e->frame = frame;
    e->parent = p;
    e->window = &window;
    d->registerTree(*e);
    p->children.push_back(std::move(e));
    return *p->children.back();
}

SimElement& SimulatedDesktop::addTextField(SimWindow& window, const SimFieldSpec& spec)
{
    const QRectF frame = spec.frame.value_or(window.frame.adjusted(20, 40, -20, -20));
    SimElement& f = addElement(window, nullptr, spec.secure ? QStringLiteral("AXTextField") : spec.role, frame);
    Lock lock(d->mutex);
    f.isTextField = true;
    f.secure = spec.secure;
    f.subrole = spec.secure ? QStringLiteral("AXSecureTextField") : QString();
    f.multiLine = !spec.secure && (spec.role == QLatin1String("AXTextArea") || spec.role == QLatin1String("AXWebArea"));
    f.font = spec.font;
    f.placeholder = spec.placeholder;
    f.domIdentifier = spec.domIdentifier;
    f.quirks = spec.quirks;
    f.state = SimTextState{spec.text, TextRange{spec.text.size(), 0}};
    d->recordHistory(f);
    return f;
}

SimElement& SimulatedDesktop::openField(const QString& bundleIdentifier, const QString& name, const SimFieldSpec& spec)
{
    SimApplication& app = addApplication(bundleIdentifier, name);
    SimWindow& window = addWindow(app, name, QRectF(100, 100, 600, 400));
    SimElement& field = addTextField(window, spec);
    activate(app);
    focus(field);
    return field;
}

SimApplication& SimulatedDesktop::applicationOf(const SimElement& element)
{
    Lock lock(d->mutex);
    return *d->app(element.pid);
}

void SimulatedDesktop::setTrusted(bool trusted)
{
    Lock lock(d->mutex);
    d->trusted = trusted;
}

int SimulatedDesktop::trustPromptCount() const
{
    Lock lock(d->mutex);
    return d->promptCount;
}

int SimulatedDesktop::ownPid() const { return Impl::ownPid; }

void SimulatedDesktop::activate(SimApplication& app)
{
    std::vector<std::function<void(const RunningApplication&)>> handlers;
    {
        Lock lock(d->mutex);
        if (!app.running)
            return;
        d->frontmostPid = app.pid();
        std::stable_partition(d->zOrder.begin(), d->zOrder.end(), [&](SimWindow* w) { return w->pid == app.pid(); });
    }
    std::weak_ptr<Impl> weak = d;
    const RunningApplication info = app.info;
    m_loop.post([weak, info] {
        auto s = weak.lock();
        if (!s)
            return;
        std::vector<int> ids;
        {
            Lock lock(s->mutex);
            for (const auto& [id, h] : s->activationHandlers)
                ids.push_back(id);
        }
        for (int id : ids) {
            std::function<void(const RunningApplication&)> h;
            {
                Lock lock(s->mutex);
                auto it = s->activationHandlers.find(id);
                if (it == s->activationHandlers.end())
                    continue;
                h = it->second;
            }
            h(info);
        }
    });
}

void SimulatedDesktop::focus(SimElement& element)
{
    Lock lock(d->mutex);
    d->focus(element);
}

void SimulatedDesktop::clearFocus(SimApplication& app)
{
    Lock lock(d->mutex);
    app.focused = nullptr;
}

void SimulatedDesktop::copyToPasteboard(const QString& text) { setPasteboardItems({PasteboardItem::fromString(text)}); }

void SimulatedDesktop::setPasteboardItems(std::vector<PasteboardItem> items)
{
    Lock lock(d->mutex);
    ++d->pasteboardChangeCount;
    d->pasteboardItems = std::move(items);
}

void SimulatedDesktop::setPasteboardWritesFail(bool fail)
{
    Lock lock(d->mutex);
    d->pasteboardWritesFail = fail;
}

void SimulatedDesktop::setPasteboardLatency(double seconds)
{
    Lock lock(d->mutex);
    d->pasteboardLatency = seconds;
}

void SimulatedDesktop::setKeyboardGrabbed(bool grabbed)
{
    Lock lock(d->mutex);
    d->keyboardGrabbed = grabbed;
}

void SimulatedDesktop::setText(SimElement& field, const QString& text, std::optional<TextRange> selection)
{
    Lock lock(d->mutex);
    d->replaceAll(field, text, selection);
}

void SimulatedDesktop::setSelection(SimElement& field, TextRange selection)
{
    Lock lock(d->mutex);
    d->select(field, selection);
}

void SimulatedDesktop::moveWindow(SimWindow& window, QRectF frame)
{
    Lock lock(d->mutex);
    const QPointF delta = frame.topLeft() - window.frame.topLeft();
    const bool moved = !delta.isNull();
    const bool resized = frame.size() != window.frame.size();
    window.frame = frame;
    std::function<void(SimElement&)> shift = [&](SimElement& e) {
        if (e.frame)
            e.frame = e.frame->translated(delta);
        for (auto& c : e.children)
            shift(*c);
    };
    shift(*window.element);
    window.element->frame = frame;
    if (moved)
        d->notify(*window.element, QString::fromLatin1(ax::windowMoved));
    if (resized)
        d->notify(*window.element, QString::fromLatin1(ax::windowResized));
}

void SimulatedDesktop::churnIdentity(SimElement& element)
{
    Lock lock(d->mutex);
    d->elementsById.erase(element.id);
    element.id = d->nextElementId++;
    d->elementsById[element.id] = &element;
}

void SimulatedDesktop::removeElement(SimElement& element)
{
    Lock lock(d->mutex);
    d->notify(element, QString::fromLatin1(ax::uiElementDestroyed));
    if (SimApplication* a = d->app(element.pid)) {
        for (SimElement* f = a->focused; f; f = f->parent)
            if (f == &element) {
                a->focused = nullptr;
                break;
            }
    }
    d->unregisterTree(element);
    if (SimElement* p = element.parent) {
        auto& kids = p->children;
        kids.erase(std::remove_if(kids.begin(), kids.end(), [&](const auto& c) { return c.get() == &element; }), kids.end());
    }
}

void SimulatedDesktop::terminate(SimApplication& app)
{
    Lock lock(d->mutex);
    app.running = false;
    app.focused = nullptr;
    if (d->frontmostPid == app.pid())
        d->frontmostPid = 0;
    std::erase_if(d->zOrder, [&](SimWindow* w) { return w->pid == app.pid(); });
}

QRectF SimulatedDesktop::caretRect(const SimElement& field) const
{
    Lock lock(d->mutex);
    return field.layout().caretRect(field.state.text, field.state.selection.location);
}

SimApplication* SimulatedDesktop::frontmost() const
{
    Lock lock(d->mutex);
    return d->runningApp(d->frontmostPid);
}

const std::vector<InputEvent>& SimulatedDesktop::deliveredKeyEvents() const { return d->delivered; }

std::vector<KeyChord> SimulatedDesktop::consumableKeys() const
{
    std::lock_guard lock(d->mutex);
    return d->consumableKeys;
}

AccessibilityElement SimulatedDesktop::elementRef(const SimElement& element)
{
    Lock lock(d->mutex);
    return d->ref(element);
}

} // namespace qb::platform::sim
