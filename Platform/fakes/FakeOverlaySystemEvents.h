#pragma once
// Scriptable system events for overlay tests: emit*() call the installed handlers synchronously;
// refuse* makes the next monitor installs come back inactive.
#include "Platform/OverlaySystemEvents.h"

#include <map>

namespace qb::platform {

class FakeOverlaySystemEvents final : public OverlaySystemEvents {
public:
    bool refuseScrollMonitor = false;
    bool refuseDragMonitor = false;
    int installs = 0;

    base::Subscription addGlobalScrollMonitor(std::function<void(const GlobalScrollEvent&)> handler) override
    {
        if (refuseScrollMonitor)
            return {};
        return add(m_scroll, std::move(handler));
    }
    base::Subscription addGlobalLeftMouseDragMonitor(std::function<void(const GlobalDragEvent&)> handler) override
    {
        if (refuseDragMonitor)
            return {};
        return add(m_drag, std::move(handler));
    }
    base::Subscription observeActiveSpaceChange(std::function<void()> handler) override { return add(m_space, std::move(handler)); }
    base::Subscription observeScreenConfigurationChange(std::function<void()> handler) override
    {
        return add(m_screen, std::move(handler));
    }

    void emitScroll(const GlobalScrollEvent& e) { for (auto& [id, h] : m_scroll) h(e); }
    void emitDrag(const GlobalDragEvent& e) { for (auto& [id, h] : m_drag) h(e); }
    void emitSpaceChange() { for (auto& [id, h] : m_space) h(); }
    void emitScreenChange() { for (auto& [id, h] : m_screen) h(); }
    std::size_t scrollMonitors() const { return m_scroll.size(); }

private:
    template<typename F>
    base::Subscription add(std::map<int, F>& map, F handler)
    {
        ++installs;
        const int id = ++m_next;
        map.emplace(id, std::move(handler));
        return base::Subscription([&map, id] { map.erase(id); });
    }
    int m_next = 0;
    std::map<int, std::function<void(const GlobalScrollEvent&)>> m_scroll;
    std::map<int, std::function<void(const GlobalDragEvent&)>> m_drag;
    std::map<int, std::function<void()>> m_space;
    std::map<int, std::function<void()>> m_screen;
};

} // namespace qb::platform
