#pragma once
// Which overlay panels are on screen, readable from the key-tap thread. Every flag is read and
// written under the one lock; the panels set their flags, the presentation coordinator clears them.
#include <mutex>

namespace qb::core {

class OverlayVisibilityMirror {
public:
    static OverlayVisibilityMirror& shared();

    struct Flags {
        bool inlineVisible = false;
        bool bubbleVisible = false;
        bool fieldMirrorWindowVisible = false;
    };
    Flags flags() const { std::lock_guard l(m_lock); return m_flags; }
    void setInlineVisible(bool v) { std::lock_guard l(m_lock); m_flags.inlineVisible = v; }
    void setBubbleVisible(bool v) { std::lock_guard l(m_lock); m_flags.bubbleVisible = v; }
    void setFieldMirrorWindowVisible(bool v) { std::lock_guard l(m_lock); m_flags.fieldMirrorWindowVisible = v; }

private:
    mutable std::mutex m_lock;
    Flags m_flags;
};

inline OverlayVisibilityMirror& OverlayVisibilityMirror::shared()
{
    static auto* mirror = new OverlayVisibilityMirror;
    return *mirror;
}

} // namespace qb::core
