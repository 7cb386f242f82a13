#pragma once
// Named notifications ("QuillBolt.openSettings", "ai.quillbolt.writingConfigDidChange" ...).
// post() may be called from any thread; observers are always called asynchronously on the main
// loop, in the order the notifications were posted, each to its observers in registration order.
// An observer may cancel its own or another subscription, observe, post, or destroy the center
// while it is being called: a cancelled observer is not called again, not even for the
// notification being delivered, and a new observer only sees notifications posted after it.
// Subscription handles may outlive the center. Threads that post must be done posting before
// the center is destroyed; deliveries still queued then are dropped.
#include "Base/runtime/MainLoop.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>

namespace qb::base {

struct Notification {
    QString name;
    QVariantMap userInfo;
};

// Move-only registration handle: destroying it (or cancel()) removes the observer. Main thread.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : m_cancel(std::exchange(o.m_cancel, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept
    {
        if (this != &o) { cancel(); m_cancel = std::exchange(o.m_cancel, nullptr); }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }
    void cancel() { if (auto c = std::exchange(m_cancel, nullptr)) c(); }
    bool isActive() const { return bool(m_cancel); }

private:
    std::function<void()> m_cancel;
};

class NotificationCenter {
public:
    explicit NotificationCenter(MainLoop& loop);
    ~NotificationCenter();

    // Main thread. The handler gets every notification with this name posted after this call.
    Subscription observe(const QString& name, std::function<void(const Notification&)> handler);
    // Any thread. Delivered later on the main loop; observers removed before delivery are skipped.
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Shared;
    MainLoop& m_loop;
    std::shared_ptr<Shared> m_shared;
};

} // namespace qb::base
