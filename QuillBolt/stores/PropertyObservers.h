#pragma once
// Per-property change observers for the application's observable stores. A store calls notify(p)
// once after each write of property p; the views that show p subscribe to it and re-read.
//
// Observers of one property are called in subscription order on the notifying thread, with no
// lock held: an observer may subscribe, unsubscribe (itself included; a removed observer is not
// called again) or read the store. Handles may outlive the registrar. Any thread.
#include "Base/runtime/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qb::app {

template <class Property>
class PropertyObservers {
public:
    PropertyObservers() : m_state(std::make_shared<State>()) {}
    PropertyObservers(const PropertyObservers&) = delete;
    PropertyObservers& operator=(const PropertyObservers&) = delete;

    base::Subscription observe(Property property, std::function<void()> observer)
    {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(m_state->mutex);
            id = m_state->nextId++;
            m_state->observers[property].emplace(id, std::make_shared<Entry>(Entry{std::move(observer), true}));
        }
        std::weak_ptr<State> weak = m_state;
        return base::Subscription([weak, property, id] {
            auto state = weak.lock();
            if (!state)
                return;
            std::lock_guard lock(state->mutex);
            auto& byId = state->observers[property];
            if (auto it = byId.find(id); it != byId.end()) {
                it->second->active = false;
                byId.erase(it);
            }
        });
    }

    void notify(Property property) const
    {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(m_state->mutex);
            auto it = m_state->observers.find(property);
            if (it == m_state->observers.end())
                return;
            for (const auto& [id, entry] : it->second)
                entries.push_back(entry);
        }
        for (const auto& entry : entries)
            if (entry->active)
                entry->fn();
    }

private:
    struct Entry {
        std::function<void()> fn;
        bool active;
    };
    struct State {
        std::mutex mutex;
        std::uint64_t nextId = 1;
        std::map<Property, std::map<std::uint64_t, std::shared_ptr<Entry>>> observers;
    };
    std::shared_ptr<State> m_state;
};

} // namespace qb::app
