#pragma once
// The inline ghost-text panel: a frameless, translucent, click-through tool window above the
// other applications that never takes focus. Placed from caret geometry (see InlinePlacement) and
// faded in and out on the main loop. Where the window system cannot composite translucent
// windows, the panel is shaped to the ink of its glyphs instead, so no box shows around the text.
#include "AutoCompleteCore/overlay/AlphaAnimator.h"
#include "Platform/Workspace.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace qb::platform {
class OverlayWindowing;
}

namespace qb::core {

class OverlayVisibilityMirror;

class OverlayWindow : public QWidget {
public:
    static constexpr double kFadeInSeconds = 0.04;
    static constexpr double kFadeOutSeconds = 0.06;

    OverlayWindow(base::MainLoop& loop, platform::OverlayWindowing& windowing, OverlayVisibilityMirror& mirror);

    // The screens as the workspace reports them: global top-left points, main screen first. The
    // panel turns them into window coordinates itself. Defaults to the toolkit's screens; point it
    // at a workspace with useWorkspace.
    std::function<std::vector<platform::ScreenInfo>()> screens;
    // Reads the screens from `workspace`, which must outlive the panel.
    void useWorkspace(const platform::Workspace& workspace)
    {
        screens = [&workspace] { return workspace.screens(); };
    }

    // Accessibility coordinates in; false when refused (absurd or non-finite values, no screen).
    // Never shows or hides the panel.
    bool positionAtTextArea(const std::optional<QRectF>& textArea, double x, double cursorY, double width, double lineHeight);
    // The frame last set, in window coordinates.
    std::optional<QRectF> panelFrame() const { return m_frame; }

    void showAnimated();
    void fadeOut(std::function<void()> completion = {});
    // Orders the panel out at once (alpha back to 1 for the next show).
    void hideNow();
    bool isAnimatingOut() const { return m_animatingOut; }
    bool isPanelVisible() const { return m_visible; }
    double alpha() const { return m_alpha; }

    // Re-applies the glyph shape when compositing is off; call after the content changed.
    void refreshShape();

    // The toolkit's screens in the workspace's terms, primary first.
    static std::vector<platform::ScreenInfo> toolkitScreens();

private:
    void applyAlpha(double a);
    void ensureConfigured();

    platform::OverlayWindowing& m_windowing;
    OverlayVisibilityMirror& m_mirror;
    AlphaAnimator m_animator;
    std::optional<QRectF> m_frame;
    bool m_animatingOut = false;
    bool m_visible = false;
    bool m_configured = false;
    double m_alpha = 1;
};

} // namespace qb::core
