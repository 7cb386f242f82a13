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
    void setFieldLook(const std::optional<QRectF>& caret, const std::optional<QString>& family) override
    {
        m_bubble.setFieldLook(caret, family);
    }
    void setFieldPage(const std::optional<QRectF>& page) override { m_bubble.setFieldPage(page); }
    void hideGraced() override { m_bubble.hideGraced(); }
    void hideImmediately() override { m_bubble.hideImmediately(); }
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

    void noteKeystroke() override { m_bubble.noteKeystroke(); }
    std::optional<std::pair<qint64, QRectF>> visibleWindow() const override
    {
        const auto* window = m_bubble.window();
        if (!window || !window->isPanelVisible())
            return std::nullopt;
        // The window list names a window by its number; one not created yet has none.
        const qint64 number = window->testAttribute(Qt::WA_WState_Created) ? qint64(window->internalWinId()) : 0;
        return std::make_pair(number, window->panelFrame());
    }

private:
    BubbleOverlayManager& m_bubble;
};

} // namespace qb::core
