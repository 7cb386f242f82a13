// The bounded accessibility walk over the focused window and the 5 s result cache.
#include "AutoCompleteCore/context/WindowContextService.h"

#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

namespace qb::core {

namespace tx = base::text;
using platform::AccessibilityElement;

std::atomic<bool> WindowContextService::isDisabled{false};

namespace {

const QSet<QString>& textRoles()
{
    static const QSet<QString> s{QStringLiteral("AXStaticText"), QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                 QStringLiteral("AXHeading"),    QStringLiteral("AXCell"),      QStringLiteral("AXLink"),
                                 QStringLiteral("AXMenuItem"),   QStringLiteral("AXWebArea")};
    return s;
}

const QSet<QString>& titleRoles()
{
    static const QSet<QString> s{QStringLiteral("AXButton"), QStringLiteral("AXMenuButton"), QStringLiteral("AXTabGroup"),
                                 QStringLiteral("AXTab")};
    return s;
}

const QSet<QString>& containerRoles()
{
    static const QSet<QString> s{QStringLiteral("AXGroup"),   QStringLiteral("AXList"),          QStringLiteral("AXSection"),
                                 QStringLiteral("AXArticle"), QStringLiteral("AXLandmarkMain"), QStringLiteral("AXLandmarkNavigation")};
    return s;
}

const QSet<QString>& skippedRoles()
{
    static const QSet<QString> s{
        QStringLiteral("AXScrollBar"),      QStringLiteral("AXSplitter"),        QStringLiteral("AXGrowArea"),
        QStringLiteral("AXRuler"),          QStringLiteral("AXValueIndicator"),  QStringLiteral("AXIncrementor"),
        QStringLiteral("AXSlider"),         QStringLiteral("AXProgressIndicator"), QStringLiteral("AXBusyIndicator"),
        QStringLiteral("AXRelevanceIndicator"), QStringLiteral("AXColorWell"),   QStringLiteral("AXImage"),
        QStringLiteral("AXMenuBar"),        QStringLiteral("AXMenu"),            QStringLiteral("AXRadioButton")};
    return s;
}

const QSet<QString>& chromeLabels()
{
    static const QSet<QString> s = [] {
        QSet<QString> out;
        for (const char* label :
             {"Close", "Minimize", "Zoom", "close", "minimize", "zoom", "OK", "Cancel", "Done", "Apply", "Save", "Delete", "Back",
              "Forward", "Refresh", "Stop", "Home", "Copy", "Paste", "Cut", "Undo", "Redo", "Search", "Find", "Replace", "DMs",
              "Activity", "Files", "Later", "More", "Admin", "Unreads", "Threads", "Huddles", "Drafts & sent", "Messages", "About",
              "Channel", "Channels", "Directories", "APP", "Reply in thread", "Start a thread", "View thread", "Also send to",
              "Schedule for later", "Mark as unread", "Add a bookmark", "Jump to", "New message", "Scroll to bottom",
              "Record a clip", "Upload a file", "Edited", "Pinned", "Shared", "to add a new line", "to send your message",
              "Message ready to be sent."})
            out.insert(QString::fromUtf8(label));
        return out;
    }();
    return s;
}

const QString kRole = QStringLiteral("AXRole");
const QString kSubrole = QStringLiteral("AXSubrole");
const QString kValue = QStringLiteral("AXValue");
const QString kTitle = QStringLiteral("AXTitle");
const QString kDescription = QStringLiteral("AXDescription");
const QString kChildren = QStringLiteral("AXChildren");

} // namespace

// State shared by one walk.
struct WindowContextService::Walk {
    std::vector<WindowTextElement> elements;
    int visited = 0;
    QSet<QString> seen;
    std::optional<QString> fieldKey;
    double deadline = 0;
    base::Clock* clock = nullptr;
    const std::atomic<bool>* stopped = nullptr;
    mutable bool cutShort = false;
    bool unanswered = false;
    // Elements still to visit, the next one last.
    struct Pending {
        AccessibilityElement element;
        int depth = 0;
    };
    std::vector<Pending> pending;

    // A read the application did not answer in time, or that found its element gone, leaves part
    // of the window unread as surely as the deadline does; a missing attribute does not.
    template <class T>
    const platform::AccessibilityResult<T>& note(const platform::AccessibilityResult<T>& read)
    {
        if (!read && (read.error() == platform::AccessibilityError::cannotComplete
                      || read.error() == platform::AccessibilityError::invalidElement))
            unanswered = true;
        return read;
    }

    bool pastDeadline() const
    {
        if (clock->monotonicSeconds() >= deadline || (stopped && stopped->load()))
            cutShort = true;
        return cutShort;
    }

    // The acceptance steps of one candidate text.
    void accept(const QString& candidate, const QString& role, const std::optional<QString>& subrole, int depth,
                qsizetype minimumLength, bool* accepted = nullptr)
    {
        const QString trimmed = tx::trimmed(candidate);
        if (tx::graphemeCount(trimmed) < minimumLength || !isMeaningful(trimmed) || seen.contains(trimmed)
            || chromeLabels().contains(trimmed))
            return;
        QString text = trimmed;
        if (fieldKey) {
            const Overlap overlap = fieldTextOverlap(trimmed, *fieldKey);
            if (std::holds_alternative<Drop>(overlap)) {
                seen.insert(trimmed);
                return;
            }
            if (const auto* r = std::get_if<Replace>(&overlap))
                text = r->text;
        }
        seen.insert(trimmed);
        // Window text goes into prompts: what the secret gate refuses never leaves the walk.
        text = tx::trimmed(redactSecrets(text));
        if (text.isEmpty())
            return;
        elements.push_back(WindowTextElement{role, text, depth, subrole});
        if (accepted)
            *accepted = true;
    }
};

std::shared_ptr<WindowContextService> WindowContextService::create(platform::Accessibility& accessibility,
                                                                   const platform::Workspace& workspace,
                                                                   ManualAccessibilityEnabler* enabler, base::MainLoop& loop)
{
    return std::shared_ptr<WindowContextService>(new WindowContextService(accessibility, workspace, enabler, loop));
}

WindowContextService::WindowContextService(platform::Accessibility& accessibility, const platform::Workspace& workspace,
                                           ManualAccessibilityEnabler* enabler, base::MainLoop& loop)
    : m_ax(accessibility), m_batching(dynamic_cast<platform::AccessibilityBatching*>(&accessibility)),
      m_changes(dynamic_cast<platform::AccessibilityChanges*>(&accessibility)), m_workspace(workspace), m_enabler(enabler),
      m_loop(loop),
      m_extractionQueue(std::make_unique<base::SerialQueue>(QStringLiteral("ai.quillbolt.windowContext"),
                                                            base::QueuePriority::utility))
{
}

// The queue finishes the walks already queued; they find the service gone and report no result.
WindowContextService::~WindowContextService() = default;

void WindowContextService::extractContext(int pid, std::optional<QString> focusedText, bool forceEnabled,
                                          Completion completion)
{
    Q_ASSERT(m_loop.isMainThread());
    if (isDisabled.load() && !forceEnabled) {
        completion(std::nullopt);
        return;
    }
    std::optional<QString> fieldKey = dedupeKey(focusedText);
    if (m_cachedEntry && m_cachedEntry->pid == pid) {
        const bool recent = m_loop.now() - m_cachedEntry->timestamp < cacheLifetime;
        const bool unchanged = !recent && isWindowUnchangedSinceWalk(pid) && m_cachedEntry->fieldKey == fieldKey;
        if (recent || unchanged) {
            if (focusedWindowTitle(pid) == m_cachedEntry->windowTitle) {
                if (unchanged) {
                    // What a walk would read now: the same texts, read now.
                    m_cachedEntry->timestamp = m_loop.now();
                    m_cachedEntry->context->extractedAt = m_loop.clock().wallSeconds();
                }
                completion(m_cachedEntry->context);
                return;
            }
            m_cachedEntry.reset();
        }
    }
    // Counted before the walk reads anything: a change announced while it reads is a change since.
    const std::optional<quint64> changes = m_changes ? m_changes->announcedChanges(pid) : std::nullopt;
    std::weak_ptr<WindowContextService> weak = weak_from_this();
    base::MainLoop* loop = &m_loop;
    m_extractionQueue->async([weak, loop, pid, focusedText = std::move(focusedText), completion = std::move(completion),
                              changes, fieldKey = std::move(fieldKey)]() mutable {
        auto self = weak.lock();
        if (!self || self->m_stopped.load()) {
            loop->post([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        std::optional<WindowContext> result = self->performExtraction(pid, focusedText);
        // The strong reference travels home so that the service is never released on its own queue.
        loop->post([self = std::move(self), pid, result = std::move(result), completion = std::move(completion), changes,
                    fieldKey = std::move(fieldKey)]() mutable {
            self->deliver(pid, std::move(result), changes, std::move(fieldKey), completion);
        });
    });
}

void WindowContextService::stop()
{
    m_stopped.store(true);
    m_extractionQueue->drain();
}

void WindowContextService::deliver(int pid, std::optional<WindowContext> result, std::optional<quint64> announcedChanges,
                                   std::optional<QString> fieldKey, const Completion& completion)
{
    CacheEntry entry;
    entry.timestamp = m_loop.now();
    entry.pid = pid;
    entry.windowTitle = result ? result->windowTitle : std::nullopt;
    entry.context = result;
    entry.walkedAt = entry.timestamp;
    // A walk that left part of the window unread is no reading of it to keep.
    if (result && !result->cutShort)
        entry.announcedChanges = announcedChanges;
    entry.fieldKey = std::move(fieldKey);
    m_cachedEntry = std::move(entry);
    completion(std::move(result));
}

void WindowContextService::invalidateCache()
{
    Q_ASSERT(m_loop.isMainThread());
    m_cachedEntry.reset();
}

bool WindowContextService::hasRecentCacheEntry(int pid, double maxAge) const
{
    return m_cachedEntry && m_cachedEntry->pid == pid && m_loop.now() - m_cachedEntry->timestamp < maxAge;
}

bool WindowContextService::isWindowUnchangedSinceWalk(int pid) const
{
    return announcedNoChangeSinceWalk(pid) && m_loop.now() - m_cachedEntry->walkedAt < unchangedWindowLifetime;
}

bool WindowContextService::announcedNoChangeSinceWalk(int pid) const
{
    if (!m_changes || !m_cachedEntry || m_cachedEntry->pid != pid || !m_cachedEntry->announcedChanges)
        return false;
    return m_changes->announcedChanges(pid) == m_cachedEntry->announcedChanges;
}

std::optional<QString> WindowContextService::focusedWindowTitle(int pid) const
{
    // This read runs on the main thread: a hung application must not hold it for the platform's
    // default timeout of several seconds. A read that runs out reads as no title, which at worst
    // costs one walk.
    const AccessibilityElement app = m_ax.applicationElement(pid);
    m_ax.setMessagingTimeout(app, messagingTimeout);
    const auto window = m_ax.attributeValue(app, QStringLiteral("AXFocusedWindow"));
    if (!window)
        return std::nullopt;
    const auto element = window->toElement();
    if (!element)
        return std::nullopt;
    m_ax.setMessagingTimeout(*element, messagingTimeout);
    const auto title = m_ax.attributeValue(*element, kTitle);
    return title ? title->toString() : std::nullopt;
}

std::optional<QString> WindowContextService::readStringAttribute(const AccessibilityElement& element,
                                                                 const QString& attribute, Walk& walk) const
{
    const auto value = walk.note(m_ax.attributeValue(element, attribute));
    if (!value)
        return std::nullopt;
    const auto s = value->toString();
    if (!s)
        return std::nullopt;
    return stripInvisibleCharacters(*s);
}

std::optional<WindowContext> WindowContextService::performExtraction(int pid, const std::optional<QString>& focusedText) const
{
    base::Clock& clock = m_loop.clock();
    const double start = clock.monotonicSeconds();

    const AccessibilityElement app = m_ax.applicationElement(pid);
    m_ax.setMessagingTimeout(app, messagingTimeout);
    if (m_enabler)
        m_enabler->wakeIfNeeded(app, pid);

    std::optional<AccessibilityElement> window;
    if (const auto focused = m_ax.attributeValue(app, QStringLiteral("AXFocusedWindow")); focused)
        window = focused->toElement();
    if (!window || window->isNull()) {
        window.reset();
        if (const auto windows = m_ax.attributeValue(app, QStringLiteral("AXWindows")); windows)
            if (const auto* list = windows->toList(); list && !list->empty())
                window = list->front().toElement();
    }
    if (!window || window->isNull())
        return std::nullopt;
    m_ax.setMessagingTimeout(*window, messagingTimeout);

    WindowContext context;
    if (const auto title = m_ax.attributeValue(*window, kTitle); title)
        context.windowTitle = title->toString();
    const auto running = m_workspace.runningApplication(pid);
    context.appName = running && running->localizedName ? *running->localizedName : QStringLiteral("Unknown");

    Walk walk;
    walk.clock = &clock;
    walk.deadline = start + extractionDeadline;
    walk.stopped = &m_stopped;
    walk.fieldKey = dedupeKey(focusedText);
    if (walk.fieldKey)
        walk.seen.insert(*walk.fieldKey);
    walk.pending.push_back({*window, 0});
    for (bool more = true; more;) {
        const double sliceEnd = clock.monotonicSeconds() + sliceLength;
        // A thread that does not take the piece before the walk's deadline (plus one message)
        // leaves the rest of the window unread, as an unanswered read does.
        const double wait = std::max(walk.deadline - clock.monotonicSeconds(), 0.0) + messagingTimeout;
        if (!together([&] { more = walkSlice(walk, sliceEnd); }, wait)) {
            walk.unanswered = true;
            break;
        }
    }

    context.extractionDuration = clock.monotonicSeconds() - start;
    context.textElements = std::move(walk.elements);
    context.elementCount = walk.visited;
    context.cutShort = walk.cutShort || walk.unanswered;
    context.fullText = buildFullText(context.textElements);
    context.extractedAt = clock.wallSeconds();
    return context;
}

bool WindowContextService::together(const std::function<void()>& work, double waitSeconds) const
{
    if (m_batching)
        return m_batching->runTogether(work, waitSeconds, platform::AccessibilityBatching::Reads::walk);
    work();
    return true;
}

bool WindowContextService::walkSlice(Walk& walk, double sliceEnd) const
{
    while (!walk.pending.empty()) {
        if (walk.visited >= maxVisited || walk.pastDeadline()) {
            walk.pending.clear();
            return false;
        }
        if (walk.clock->monotonicSeconds() >= sliceEnd)
            return true;
        Walk::Pending next = std::move(walk.pending.back());
        walk.pending.pop_back();
        if (next.depth > maxDepth)
            continue;
        // Every message of the walk is bounded, not only those to the application element.
        m_ax.setMessagingTimeout(next.element, messagingTimeout);
        visit(next.element, next.depth, walk);
    }
    return false;
}

void WindowContextService::visit(const AccessibilityElement& element, int depth, Walk& walk) const
{
    ++walk.visited;

    const QString role = [&] {
        const auto v = walk.note(m_ax.attributeValue(element, kRole));
        const auto s = v ? v->toString() : std::nullopt;
        return s.value_or(QString());
    }();
    if (skippedRoles().contains(role))
        return;
    std::optional<QString> subrole;
    if (const auto v = walk.note(m_ax.attributeValue(element, kSubrole)); v)
        subrole = v->toString();

    auto present = [&](const QString& attribute) -> std::optional<QString> {
        auto s = readStringAttribute(element, attribute, walk);
        if (s && s->isEmpty())
            return std::nullopt;
        return s;
    };

    if (textRoles().contains(role)) {
        std::optional<QString> candidate = present(kValue);
        if (!candidate)
            candidate = present(kDescription);
        if (candidate) {
            bool accepted = false;
            walk.accept(*candidate, role, subrole, depth, 0, &accepted);
            if (accepted && role == QLatin1String("AXWebArea") && tx::graphemeCount(tx::trimmed(*candidate)) > 50)
                return;
        }
    } else if (titleRoles().contains(role)) {
        if (const auto t = present(kTitle))
            walk.accept(*t, role, subrole, depth, 0);
    } else if (containerRoles().contains(role)) {
        if (const auto d = present(kDescription))
            walk.accept(*d, role, subrole, depth, 0);
        if (const auto t = present(kTitle))
            walk.accept(*t, role, subrole, depth, 0);
    } else {
        if (const auto v = present(kValue))
            walk.accept(*v, role, subrole, depth, 3);
        if (const auto t = present(kTitle))
            walk.accept(*t, role, subrole, depth, 3);
    }

    const auto children = walk.note(m_ax.attributeValue(element, kChildren));
    if (!children)
        return;
    const auto* list = children->toList();
    if (!list)
        return;
    std::vector<AccessibilityElement> kids;
    kids.reserve(list->size());
    for (const auto& v : *list) {
        const auto e = v.toElement();
        if (!e)
            return; // not a list of elements
        kids.push_back(*e);
    }
    // The window's own children are read from the last one. Pre-order: the first child to read is
    // visited next, so it goes on the stack last.
    if (depth == 0)
        std::reverse(kids.begin(), kids.end());
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        walk.pending.push_back({std::move(*it), depth + 1});
}

} // namespace qb::core
