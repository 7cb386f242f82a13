#pragma once
// Records what panels asked of the window system; compositing is scriptable.
#include "Platform/OverlayWindowing.h"

namespace qb::platform {

class FakeOverlayWindowing final : public OverlayWindowing {
public:
    bool compositing = true;
    int configured = 0;
    QRegion lastShape;
    int shapeCalls = 0;

    void configurePanel(QWindow&) override { ++configured; }
    bool compositingActive() const override { return compositing; }
    void setVisibleShape(QWindow&, const QRegion& region) override
    {
        lastShape = region;
        ++shapeCalls;
    }
};

} // namespace qb::platform
