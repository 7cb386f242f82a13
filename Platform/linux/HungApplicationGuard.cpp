#include "Platform/linux/HungApplicationGuard.h"

namespace qb::platform {

HungApplicationGuard::HungApplicationGuard(std::unique_ptr<Accessibility> inner, double defaultTimeout,
                                           const base::Clock& clock)
    : m_inner(std::move(inner))
    , m_defaultTimeout(defaultTimeout)
    , m_clock(clock)
{
}

bool HungApplicationGuard::isHeldBack(int pid) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_quietUntil.find(pid);
    return it != m_quietUntil.end() && m_clock.monotonicSeconds() < it->second;
}

void HungApplicationGuard::setMessagingTimeout(const AccessibilityElement& element, double seconds)
{
    {
        std::lock_guard lock(m_mutex);
        m_timeouts[element.pid().value_or(kSystemWide)] = seconds > 0 ? seconds : m_defaultTimeout;
    }
    m_inner->setMessagingTimeout(element, seconds);
}

template <class R, class F>
R HungApplicationGuard::guarded(const AccessibilityElement& element, F&& call)
{
    const auto pid = element.pid().value_or(kSystemWide);
    double timeout = m_defaultTimeout;
    {
        std::lock_guard lock(m_mutex);
        const auto quiet = m_quietUntil.find(pid);
        if (quiet != m_quietUntil.end() && m_clock.monotonicSeconds() < quiet->second)
            return base::unexpected(AccessibilityError::cannotComplete);
        if (const auto t = m_timeouts.find(pid); t != m_timeouts.end())
            timeout = t->second;
    }
    const double started = m_clock.monotonicSeconds();
    R result = call();
    const double ended = m_clock.monotonicSeconds();
    // A failure that took the whole timeout is a run-out whatever error it carries: the backend
    // may report a read it gave up on inside a larger one as "no value".
    const bool ranOut = !result && ended - started >= kRunOutShare * timeout;
    std::lock_guard lock(m_mutex);
    const double until = ended + kQuietPeriod;
    if (!ranOut) {
        m_quietUntil.erase(pid);
        m_unanswered.erase(pid);
    } else if (pid == kSystemWide) {
        // Most likely the application that already stopped answering holds the focus.
        m_quietUntil[pid] = until;
        for (const int p : m_unanswered)
            m_quietUntil[p] = until;
    } else {
        m_quietUntil[pid] = until;
        m_quietUntil[kSystemWide] = until;
        m_unanswered.insert(pid);
    }
    return result;
}

AccessibilityResult<QStringList> HungApplicationGuard::attributeNames(const AccessibilityElement& element)
{
    return guarded<AccessibilityResult<QStringList>>(element, [&] { return m_inner->attributeNames(element); });
}

AccessibilityResult<AccessibilityValue> HungApplicationGuard::attributeValue(const AccessibilityElement& element,
                                                                             const QString& attribute)
{
    return guarded<AccessibilityResult<AccessibilityValue>>(element,
                                                            [&] { return m_inner->attributeValue(element, attribute); });
}

AccessibilityResult<bool> HungApplicationGuard::isAttributeSettable(const AccessibilityElement& element,
                                                                    const QString& attribute)
{
    return guarded<AccessibilityResult<bool>>(element, [&] { return m_inner->isAttributeSettable(element, attribute); });
}

base::Expected<void, AccessibilityError> HungApplicationGuard::setAttributeValue(const AccessibilityElement& element,
                                                                                 const QString& attribute,
                                                                                 const AccessibilityValue& value)
{
    return guarded<base::Expected<void, AccessibilityError>>(
        element, [&] { return m_inner->setAttributeValue(element, attribute, value); });
}

AccessibilityResult<QStringList> HungApplicationGuard::parameterizedAttributeNames(const AccessibilityElement& element)
{
    return guarded<AccessibilityResult<QStringList>>(element, [&] { return m_inner->parameterizedAttributeNames(element); });
}

AccessibilityResult<AccessibilityValue> HungApplicationGuard::parameterizedAttributeValue(const AccessibilityElement& element,
                                                                                          const QString& attribute,
                                                                                          const AccessibilityValue& parameter)
{
    return guarded<AccessibilityResult<AccessibilityValue>>(
        element, [&] { return m_inner->parameterizedAttributeValue(element, attribute, parameter); });
}

} // namespace qb::platform
