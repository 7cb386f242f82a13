#pragma once
// Why a suggestion is not on screen, or in which style it is. The reason names are what logs and
// diagnostics print, so their spelling is part of the contract.
#include "AutoCompleteCore/models/OverlayStyle.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace qb::core {

enum class HideReason : std::uint8_t {
    focusLost,
    focusSuppressedBundle,
    decisionHide,
    textChanged,
    typeThroughExhausted,
    returnCommit,
    mouseDownAuthoritySurface,
    appSwitch,
    zoomShortcut,
    styleConfigChanged,
    abstainFinal,
    reconcileDrop,
    acceptSync,
    acceptAsyncFade,
    acceptFinalWord,
    dismiss,
    wordByWordGiveUp,
    wordByWordAbandonedSlowSurface,
    engineSuspend,
    engineStop,
    slowSurfaceSuppression,
    burstHold,
    emptyText,
    regenerate,
    scroll,
    windowDrag,
    spaceChange,
    screenConfigChanged,
    positionUnreadable,
    styleSwap,
    failedShowStaleGhost,
    staleGhostAnchorMismatch,
    acceptInsertFailed,
    abstainAfterPartial,
};

inline constexpr int kHideReasonCount = 34;

QString hideReasonName(HideReason reason);
// Only the exact case names give a reason.
std::optional<HideReason> hideReasonFromName(const QString& name);
QString overlayStyleName(OverlayStyle style);

struct PresentationState {
    std::variant<HideReason, OverlayStyle> value;

    static PresentationState hidden(HideReason r) { return {r}; }
    static PresentationState shown(OverlayStyle s) { return {s}; }
    bool isShown() const { return std::holds_alternative<OverlayStyle>(value); }
    friend bool operator==(const PresentationState&, const PresentationState&) = default;
    // "hidden(textChanged)", "shown(inline)".
    QString description() const;
};

} // namespace qb::core
