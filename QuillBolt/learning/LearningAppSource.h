#pragma once
// The Apps tab's view of the learning service: the store's state, one application's learned
// compositions, and forgetting them. Main thread only; the service must outlive it.
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/settings/AppDetailModel.h"

#include <memory>

namespace qb::app {

class LearningAppSource final : public AppLearningSource {
public:
    explicit LearningAppSource(LearningService& service) : m_service(service) {}

    bool isReadOnly() const override { return m_service.isReadOnly(); }
    void openStore() override { m_service.openStore(); }
    void compositionCount(const QString& bundleID, std::function<void(qint64)> reply) override
    {
        m_service.compositionCount(bundleID, [reply = std::move(reply)](std::int64_t count) { reply(qint64(count)); });
    }
    void clear(const QString& bundleID) override { m_service.clear(bundleID, [](bool) {}); }
    base::Subscription observeChanges(std::function<void()> observer) override
    {
        // Statistics and state changes both reach the observer; one handle cancels both.
        auto shared = std::make_shared<std::function<void()>>(std::move(observer));
        auto both = std::make_shared<std::pair<base::Subscription, base::Subscription>>(
            m_service.observe(LearningService::Property::stats, [shared] { (*shared)(); }),
            m_service.observe(LearningService::Property::state, [shared] { (*shared)(); }));
        return base::Subscription([both] {
            both->first.cancel();
            both->second.cancel();
        });
    }

private:
    LearningService& m_service;
};

} // namespace qb::app
