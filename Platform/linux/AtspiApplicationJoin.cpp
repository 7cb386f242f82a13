#include "Platform/linux/AtspiCore.h"

#include "Base/log/Logger.h"

#include <algorithm>
#include <iterator>
#include <unistd.h>

namespace qb::platform {

using namespace atspi;

// --- applications joining the bus (thread) -------------------------------------------------------------

void AtspiAccessibility::Core::onApplicationJoined(const QString& bus)
{
    if (bus.isEmpty())
        return;
    for (const Joining& j : joining)
        if (j.bus == bus)
            return;
    joining.push_back({bus, 0, nullptr});
    scheduleJoinedLook(joining.size() - 1);
}

void AtspiAccessibility::Core::scheduleJoinedLook(std::size_t index)
{
    Joining& j = joining[index];
    const auto since = j.attempt == 0 ? kJoinedLooks[0] : kJoinedLooks[j.attempt] - kJoinedLooks[j.attempt - 1];
    j.timer = g_timeout_source_new(guint(since.count()));
    struct Look {
        Core* core;
        QString bus;
    };
    g_source_set_callback(
        j.timer,
        [](gpointer data) -> gboolean {
            const auto* look = static_cast<Look*>(data);
            Core* core = look->core;
            const auto it = std::find_if(core->joining.begin(), core->joining.end(),
                                         [&](const Joining& j) { return j.bus == look->bus; });
            if (it == core->joining.end())
                return G_SOURCE_REMOVE;
            g_source_unref(std::exchange(it->timer, nullptr));
            const Clock::time_point saved = core->deadline;
            core->setBudget(Clock::now() + atspi::kJoinedLookBudget);
            const bool over = core->lookAtJoined(look->bus);
            core->setBudget(saved);
            const auto still = std::find_if(core->joining.begin(), core->joining.end(),
                                            [&](const Joining& j) { return j.bus == look->bus; });
            if (still == core->joining.end())
                return G_SOURCE_REMOVE;
            base::Logger::debug(QStringLiteral("AT-SPI2: look %1 at %2, which joined the bus: %3")
                                    .arg(still->attempt + 1)
                                    .arg(look->bus, over ? QStringLiteral("done") : QStringLiteral("again later")));
            if (over || ++still->attempt >= int(std::size(kJoinedLooks)))
                core->joining.erase(still);
            else
                core->scheduleJoinedLook(std::size_t(still - core->joining.begin()));
            return G_SOURCE_REMOVE;
        },
        new Look{this, j.bus}, [](gpointer data) { delete static_cast<Look*>(data); });
    g_source_attach(j.timer, context);
}

bool AtspiAccessibility::Core::lookAtJoined(const QString& bus)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return true;
    const ObjectPtr d = own(desktop);
    ObjectPtr app;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = apps - 1; i >= 0 && !app; --i) {
        if (AtspiAccessible* a = atspi_accessible_get_child_at_index(desktop, i, nullptr)) {
            ObjectPtr owned = own(a);
            if (busOf(a) == bus)
                app = owned;
        }
    }
    if (!app)
        return false; // libatspi may not list it yet
    // This process's own windows are never the user's field; a focus event of the application's
    // own has told it. While a bounce is held the focus is not decided yet: look again later.
    if (pidOf(app.get()) == int(::getpid()) || (focused && busOf(focused) == bus))
        return true;
    if (bounce.from)
        return false;
    auto windows = ask([&](GError** e) { return atspi_accessible_get_child_count(app.get(), e); });
    if (!windows)
        return windows.error() != AccessibilityError::cannotComplete;
    int budget = kMaxFocusSearch;
    for (int w = 0; w < *windows; ++w) {
        auto window = ask([&](GError** e) { return atspi_accessible_get_child_at_index(app.get(), w, e); });
        if (!window || !*window)
            continue;
        const ObjectPtr wp = own(*window);
        auto set = statesOf(wp.get());
        if (!set || !*set || !atspi_state_set_contains(set->get(), ATSPI_STATE_ACTIVE))
            continue;
        auto found = searchFocused(wp.get(), budget);
        if (!found || !*found)
            continue;
        // Only a field is worth telling: anything else is left to the application's own events.
        if (!takesText(found->get()))
            return false;
        forgetAnswered();
        atspi::replaceHeld(focused, atspi::newRef(found->get()));
        deliver(focused, {qs(ax::focusedUIElementChanged)});
        return true;
    }
    return false;
}

void AtspiAccessibility::Core::stopJoinedLooks()
{
    for (Joining& j : joining)
        if (j.timer) {
            g_source_destroy(j.timer);
            g_source_unref(std::exchange(j.timer, nullptr));
        }
    joining.clear();
}

} // namespace qb::platform
