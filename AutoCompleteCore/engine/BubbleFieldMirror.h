#pragma once
// The engine controller's field mirror drawn by the bubble overlay manager. Main thread only; the
// manager outlives the adapter.
#include "AutoCompleteCore/engine/FieldMirrorSink.h"
#include "AutoCompleteCore/overlay/BubbleOverlayManager.h"

namespace qb::core {

class BubbleFieldMirror final : public FieldMirrorSink {
public:
    explicit BubbleFieldMirror(BubbleOverlayManager& bubble) : m_bubble(bubble) {}

    void showMirror(const QRectF& area, const QString& before, const QString& after, const QString& ghost,
                    const std::optional<QRectF>& windowBounds) override
    {
        m_bubble.showMirror(area, before, after, ghost, windowBounds);
    }
    void hideGraced() override { m_bubble.hideGraced(); }
    bool updateGhostText(const QString& text) override { return m_bubble.updateGhostText(text); }
    bool isFieldMirrorPersisting() const override { return m_bubble.isFieldMirrorPersisting(); }
    bool isVisible() const override { return m_bubble.isPanelVisible(); }
    // Keeps the panel's size; the mirror remembers the new area only when the panel could be placed.
    bool positionMirror(const QRectF& area, const std::optional<QRectF>& windowBounds) override
    {
        auto* window = m_bubble.window();
        if (!window || !window->isPanelVisible())
            return false;
        if (!window->positionMirror(area, window->panelFrame().size(), windowBounds))
            return false;
        m_bubble.currentTextAreaBounds = area;
        return true;
    }

private:
    BubbleOverlayManager& m_bubble;
};

} // namespace qb::core
