#pragma once
// What a process has once, however many engines it makes over its life: the flags the key tap
// reads, the presentation coordinator, the padding store and the inline and bubble panels. Made
// before the first engine and kept across core restarts, so remembered paddings, the system-event
// monitors and the panels' windows outlive any one engine; each engine's controller installs its
// own hooks into the coordinator (holding itself weakly). The coordinator's deferred hides (scroll,
// drag) run on a later turn of the main loop.
//
// Main thread only. The loop, the windowing and the workspace outlive it.
#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/BubbleOverlayManager.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/OverlayVisibilityMirror.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/runtime/MainLoop.h"

namespace qb::platform {
class OverlayWindowing;
class Workspace;
} // namespace qb::platform

namespace qb::core {

class ProcessOverlays {
public:
    ProcessOverlays(base::MainLoop& loop, platform::OverlayWindowing& windowing, const platform::Workspace* workspace)
        : inlineOverlay(loop, windowing, presentation, paddingStore, visibility)
        , bubble(loop, windowing, visibility)
    {
        inlineOverlay.workspace = workspace;
        bubble.workspace = workspace;
        bubble.installCoordinatorHooks(presentation);
        presentation.hopToMain = [&loop](std::function<void()> work) { loop.post(std::move(work)); };
    }
    ProcessOverlays(const ProcessOverlays&) = delete;
    ProcessOverlays& operator=(const ProcessOverlays&) = delete;

    OverlayVisibilityMirror visibility;
    PresentationCoordinator presentation{visibility};
    AppPaddingStore paddingStore;
    OverlayManager inlineOverlay;
    BubbleOverlayManager bubble;
};

} // namespace qb::core
