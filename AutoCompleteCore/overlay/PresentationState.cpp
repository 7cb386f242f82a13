#include "AutoCompleteCore/overlay/PresentationState.h"

#include <array>

namespace qb::core {

namespace {

constexpr std::array<const char*, kHideReasonCount> kNames = {
    "focusLost", "focusSuppressedBundle", "decisionHide", "textChanged", "typeThroughExhausted", "returnCommit",
    "mouseDownAuthoritySurface", "appSwitch", "zoomShortcut", "styleConfigChanged", "abstainFinal", "reconcileDrop",
    "acceptSync", "acceptAsyncFade", "acceptFinalWord", "dismiss", "wordByWordGiveUp",
    "wordByWordAbandonedSlowSurface", "engineSuspend", "engineStop", "slowSurfaceSuppression", "burstHold",
    "emptyText", "regenerate", "scroll", "windowDrag", "spaceChange", "screenConfigChanged", "positionUnreadable",
    "styleSwap", "failedShowStaleGhost", "staleGhostAnchorMismatch", "acceptInsertFailed", "abstainAfterPartial",
};
static_assert(int(HideReason::abstainAfterPartial) + 1 == kHideReasonCount);

} // namespace

QString hideReasonName(HideReason reason)
{
    return QString::fromLatin1(kNames[std::size_t(reason)]);
}

std::optional<HideReason> hideReasonFromName(const QString& name)
{
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == QLatin1String(kNames[i]))
            return HideReason(i);
    return std::nullopt;
}

QString overlayStyleName(OverlayStyle style)
{
    switch (style) {
    case OverlayStyle::inline_: return QStringLiteral("inline");
    case OverlayStyle::bubble: return QStringLiteral("bubble");
    case OverlayStyle::hidden: return QStringLiteral("hidden");
    }
    return {};
}

QString PresentationState::description() const
{
    if (const auto* r = std::get_if<HideReason>(&value))
        return QStringLiteral("hidden(") + hideReasonName(*r) + QLatin1Char(')');
    return QStringLiteral("shown(") + overlayStyleName(std::get<OverlayStyle>(value)) + QLatin1Char(')');
}

} // namespace qb::core
