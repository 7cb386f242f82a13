#pragma once
// What the key tap hands to the main thread. The tap decides on the key-monitor thread and posts
// each decision to the main loop holding the receiver weakly; a receiver that is gone by then
// makes the post do nothing.
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core {

// A keystroke the tap let through while a typed insertion ran, or on a surface whose
// accessibility text cannot be trusted.
struct TypedKeystroke {
    bool typedBurstWasActive = false;
    bool typedUnicodeApp = false;
    std::uint64_t flags = 0;
    std::optional<QString> text; // filled only on typed-Unicode applications and latched slow surfaces
    bool slowSurfaceLatched = false;
    std::int64_t keyCode = 0;
    std::uint64_t seq = 0;
};

class KeyTapReceiver {
public:
    virtual ~KeyTapReceiver() = default;
    virtual void handleZoomShortcut(std::int64_t keyCode) = 0;
    virtual void handleAcceptAll(std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress) = 0;
    virtual void handleAcceptWord(std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress) = 0;
    virtual void handleDismiss() = 0;
    virtual void handleReturnWithOverlay(bool typedBurstWasActive) = 0;
    virtual void handleTypedKeystroke(const TypedKeystroke& keystroke) = 0;
    virtual void handleMouseDown() = 0;
    // The bubble's field mirror restarts its caret blink.
    virtual void noteFieldMirrorKeystroke() {}
};

} // namespace qb::core
