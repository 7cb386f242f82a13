#pragma once
// A desktop's event taps with the taps told of what the user does a fixed stretch of virtual time
// after the application got it: key presses nothing could hold back, and pointer presses. The
// field's text then runs ahead of what the key tap has counted, as when a busy machine keeps the
// tap's thread waiting. Presses a tap may still take (the keys of a shown suggestion) are told at
// once, as the desktop waits for that answer.
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/EventTap.h"

#include <memory>
#include <utility>
#include <vector>

namespace qb::core::testing {

class LateKeyTaps final : public platform::EventTaps {
public:
    LateKeyTaps(platform::EventTaps& inner, base::ManualMainLoop& loop, double lag) : m_inner(inner), m_loop(loop), m_lag(lag) {}

    std::unique_ptr<platform::EventTap> createTap(const platform::EventTapOptions& options, TapCallback callback) override
    {
        if (options.eventMask & platform::mouseDownEventMask)
            m_pointerCallbacks.push_back(callback);
        return m_inner.createTap(options, [this, callback](const platform::InputEvent& event) {
            const bool undecided = event.type == platform::EventType::keyDown && event.fate
                && event.fate->state() == platform::KeyPressFate::State::open;
            if (undecided)
                return callback(event);
            m_loop.postAfter(m_lag, [callback, event] { callback(event); });
            return platform::TapDisposition::pass;
        });
    }
    platform::EventTapRunLoop& mainRunLoop() override { return m_inner.mainRunLoop(); }
    std::unique_ptr<platform::EventTapThread> createTapThread(const QString& name) override
    {
        return m_inner.createTapThread(name);
    }
    base::Subscription addGlobalMouseDownMonitor(std::uint64_t eventMask,
                                                 std::function<void(const platform::InputEvent&)> handler) override
    {
        return m_inner.addGlobalMouseDownMonitor(eventMask, std::move(handler));
    }
    void setConsumableKeys(std::vector<platform::KeyChord> keys) override { m_inner.setConsumableKeys(std::move(keys)); }

    // A press of a button the simulated desktop does not click (the middle one, say), told to the
    // pointer taps after the lag.
    void pressButton(platform::EventType type)
    {
        platform::InputEvent event;
        event.type = type;
        event.timestamp = m_loop.now();
        event.fate = std::make_shared<platform::KeyPressFate>(platform::KeyPressFate::State::passed);
        for (const TapCallback& callback : m_pointerCallbacks)
            m_loop.postAfter(m_lag, [callback, event] { callback(event); });
    }

private:
    platform::EventTaps& m_inner;
    base::ManualMainLoop& m_loop;
    double m_lag;
    std::vector<TapCallback> m_pointerCallbacks;
};

} // namespace qb::core::testing
