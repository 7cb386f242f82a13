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
    const auto* token = dynamic_cast<const AtspiToken*>(element.token());
    // A walk's read of an element an earlier walk read, which nothing announced has made stale
    // since, is answered with what that walk read (see atspi::ReadCache).
    const bool walk = m_core->onThread() && m_core->walking && ReadCache::changeOf(attribute) && token
        && token->kind == AtspiToken::Kind::node;
    if (walk) {
        if (auto kept = m_core->readCache.walked(token->busName + QLatin1Char('|') + token->path, attribute, Clock::now())) {
            if (kept->value)
                return std::move(*kept->value);
            return unexpected(kept->error);
        }
    }
    // An answer the AT-SPI thread gave a moment ago, or that nothing announced has changed since,
    // is given again without asking that thread (see atspi::ReadCache).
    const auto basis = answerBasis(attribute);
    if (basis && token && token->kind == AtspiToken::Kind::node && m_core->connected && !m_core->busLost) {
        const QString key = token->busName + QLatin1Char('|') + token->path;
        const auto now = Clock::now();
        // Such an answer is as good as one asked now: a walk keeps it as its own.
        if (auto kept = m_core->readCache.answer(key, attribute, now)) {
            if (walk)
                m_core->readCache.keepWalked(key, attribute, {*kept}, now);
            return std::move(*kept);
        }
        if (m_core->readCache.knowsNoValue(key, attribute, now)) {
            if (walk)
                m_core->readCache.keepWalked(key, attribute, {std::nullopt, AccessibilityError::noValue}, now);
            return unexpected(AccessibilityError::noValue);
        }
    }
    return m_core->call<AccessibilityValue>(element, [core = m_core.get(), attribute, basis, walk](const AtspiToken& token) -> Result<AccessibilityValue> {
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
            // What a walk keeps: an answer, or the lack of one, of the element's own; not a text
            // seen through a window around the caret or made with its children's texts, which
            // change without the element announcing it.
            const bool answered = value || value.error() == AccessibilityError::noValue
                || value.error() == AccessibilityError::attributeUnsupported;
            if (walk && answered && !reader.windowed() && !reader.expanded())
                core->readCache.keepWalked(Core::key(target->object.get()), attribute,
                                           value ? ReadCache::Walked{*value} : ReadCache::Walked{std::nullopt, value.error()},
                                           Clock::now());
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
