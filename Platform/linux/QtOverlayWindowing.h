#pragma once
// Overlay panels through Qt's window flags (on X11 these become an override-redirect window with
// an empty XFixes input shape) and, on X11, the compositing-manager selection. Other platforms
// (offscreen, Wayland) answer with flags only and report compositing as available.
#include "Platform/OverlayWindowing.h"

#include <cstdint>

namespace qb::platform {

class QtOverlayWindowing final : public OverlayWindowing {
public:
    void configurePanel(QWindow& window) override;
    bool compositingActive() const override;
    void setVisibleShape(QWindow& window, const QRegion& region) override;

private:
    // The selection's atom once the server has it (an atom lasts as long as the server), so a
    // question costs one round trip to the X server instead of two.
    mutable const void* m_atomConnection = nullptr;
    mutable std::uint32_t m_selectionAtom = 0;
};

} // namespace qb::platform
