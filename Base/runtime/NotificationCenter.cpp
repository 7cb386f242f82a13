#include "Base/runtime/NotificationCenter.h"

#include <atomic>
#include <cassert>

namespace qb::base {

namespace {

struct Observer {
    QString name;
    std::function<void(const Notification&)> handler;
    unsigned long long since = 0; // sees notifications with a later post number
    bool active = true;
};

} // namespace

// Observers are main-thread state; only the post counter is touched from other threads. Posted
// deliveries and subscription handles hold this weakly, so either may outlive the center.
struct NotificationCenter::Shared {
    std::atomic<unsigned long long> counter{0};
    std::vector<std::shared_ptr<Observer>> observers; // registration order

    void remove(const std::shared_ptr<Observer>& observer)
    {
        observer->active = false;
        std::erase(observers, observer);
    }

    void deliver(const Notification& notification, unsigned long long number)
    {
        // A snapshot: handlers may add or remove observers while it is walked; removal takes effect
        // at once through `active`, an observer added now only sees later notifications.
        std::vector<std::shared_ptr<Observer>> targets;
        for (const auto& observer : observers) {
            if (observer->name == notification.name && observer->since < number)
                targets.push_back(observer);
        }
        for (const auto& observer : targets) {
            if (observer->active)
                observer->handler(notification);
        }
    }
};

NotificationCenter::NotificationCenter(MainLoop& loop)
    : m_loop(loop)
    , m_shared(std::make_shared<Shared>())
{
}

NotificationCenter::~NotificationCenter()
{
    for (const auto& observer : m_shared->observers)
        observer->active = false;
}

Subscription NotificationCenter::observe(const QString& name,
                                         std::function<void(const Notification&)> handler)
{
    assert(m_loop.isMainThread());
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->handler = std::move(handler);
    observer->since = m_shared->counter.load();
    m_shared->observers.push_back(observer);

    return Subscription([weakShared = std::weak_ptr<Shared>(m_shared),
                         weakObserver = std::weak_ptr<Observer>(observer)] {
        auto observer = weakObserver.lock();
        if (!observer)
            return;
        observer->active = false;
        if (auto shared = weakShared.lock())
            shared->remove(observer);
    });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    const unsigned long long number = ++m_shared->counter;
    m_loop.post([weak = std::weak_ptr<Shared>(m_shared), notification = Notification{name, userInfo},
                 number] {
        if (auto shared = weak.lock())
            shared->deliver(notification, number);
    });
}

} // namespace qb::base
