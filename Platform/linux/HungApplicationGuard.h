#pragma once
// Keeps callers from waiting on an application that has stopped answering. Every call still waits
// at most its element's messaging timeout; once a call to an application runs out, calls on that
// application's elements fail at once with cannotComplete for a quiet period, after which one call
// tries again (and, when it runs out too, starts another quiet period). A hung application then
// costs the caller one timeout now and then instead of one on every read, so a watcher that reads
// the focused field several times a second keeps the main loop turning. Any answer (a value or any
// other error) ends the quiet period at once.
//
// The system-wide element's reads reach whichever application holds the focus, most likely the
// one that just stopped answering: a run-out on an application holds the system-wide element back
// too (a caller then asks the frontmost application directly), and a run-out on the system-wide
// element restarts the quiet period of every application that has not answered since its own. So
// one pass over the focused field costs at most one timeout. Observers are never held back. Any
// thread, like the interface it wraps.
#include "Base/runtime/Clock.h"
#include "Platform/Accessibility.h"
#include "Platform/AccessibilityBatching.h"
#include "Platform/AccessibilityChanges.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace qb::platform {

class HungApplicationGuard final : public Accessibility, public AccessibilityBatching, public AccessibilityChanges {
public:
    static constexpr double kQuietPeriod = 2.0;
    // A failed call counts as a run-out when at least this share of its timeout passed.
    static constexpr double kRunOutShare = 0.8;

    // `defaultTimeout`: the wrapped interface's timeout for elements nobody set one for.
    HungApplicationGuard(std::unique_ptr<Accessibility> inner, double defaultTimeout,
                         const base::Clock& clock = base::Clock::system());

    // Whether calls on `pid`'s elements (kSystemWide: on the system-wide element) fail at once now.
    static constexpr int kSystemWide = 0;
    bool isHeldBack(int pid) const;

    bool isProcessTrusted(bool prompt) override { return m_inner->isProcessTrusted(prompt); }
    AccessibilityElement systemWideElement() override { return m_inner->systemWideElement(); }
    AccessibilityElement applicationElement(int pid) override { return m_inner->applicationElement(pid); }
    void setMessagingTimeout(const AccessibilityElement& element, double seconds) override;
    AccessibilityResult<QStringList> attributeNames(const AccessibilityElement& element) override;
    AccessibilityResult<AccessibilityValue> attributeValue(const AccessibilityElement& element,
                                                           const QString& attribute) override;
    AccessibilityResult<bool> isAttributeSettable(const AccessibilityElement& element, const QString& attribute) override;
    base::Expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                               const QString& attribute,
                                                               const AccessibilityValue& value) override;
    AccessibilityResult<QStringList> parameterizedAttributeNames(const AccessibilityElement& element) override;
    AccessibilityResult<AccessibilityValue> parameterizedAttributeValue(const AccessibilityElement& element,
                                                                        const QString& attribute,
                                                                        const AccessibilityValue& parameter) override;
    AccessibilityResult<std::unique_ptr<AccessibilityObserver>> createObserver(int pid, ObserverCallback callback) override
    {
        return m_inner->createObserver(pid, std::move(callback));
    }
    // Reads run together where the wrapped interface offers it, else at once on this thread; the
    // reads inside `work` are guarded as any other.
    bool runTogether(const std::function<void()>& work, double waitSeconds, Reads reads) override
    {
        if (auto* batching = dynamic_cast<AccessibilityBatching*>(m_inner.get()))
            return batching->runTogether(work, waitSeconds, reads);
        work();
        return true;
    }
    // The wrapped interface's count where it keeps one (it asks no application).
    std::optional<quint64> announcedChanges(int pid) override
    {
        if (auto* changes = dynamic_cast<AccessibilityChanges*>(m_inner.get()))
            return changes->announcedChanges(pid);
        return std::nullopt;
    }

private:
    // Runs `call` unless the element's application is held back; learns from how it ended.
    template <class R, class F>
    R guarded(const AccessibilityElement& element, F&& call);

    std::unique_ptr<Accessibility> m_inner;
    const double m_defaultTimeout;
    const base::Clock& m_clock;
    mutable std::mutex m_mutex;
    std::map<int, double> m_timeouts;   // by process: the latest timeout set on one of its elements
    std::map<int, double> m_quietUntil; // by process: monotonic seconds
    std::set<int> m_unanswered;         // processes whose last call ran out
};

} // namespace qb::platform
