#include "QuillBolt/app/StatusImage.h"

#include "Base/io/Resources.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/SymbolImages.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QPainter>

namespace qb::app {

StatusFlags statusFlags(const StatusInputs& in)
{
    const bool pauseRunning = in.pausedUntil && *in.pausedUntil > in.now;
    return {pauseRunning || in.frontmostAppSuggestionsOff, in.hasCompletedOnboarding && in.health.needsAttention()};
}

StatusInputs statusInputs(const AppState& state, const SettingsManager& settings, const WritingConfigStore& styles,
                          double now)
{
    const auto& bundleID = state.currentBundleID();
    return {settings.hasCompletedOnboarding(), state.engineHealth(), state.pausedUntil(), now,
            bundleID && !styles.isSuggestionsEnabled(*bundleID)};
}

QRectF badgeRect(QSizeF size)
{
    const qreal d = size.width() * 0.5;
    return {size.width() - d, size.height() - d, d, d};
}

QImage composeStatusImage(const QImage& base, StatusFlags flags, const BadgePainter& drawBadge)
{
    if (!flags.dimmed && !flags.badge)
        return base;
    QImage out(base.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(base.devicePixelRatio());
    out.fill(Qt::transparent);
    const QSizeF size = out.deviceIndependentSize();
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(flags.dimmed ? kDimmedOpacity : 1.0);
    painter.drawImage(QRectF(QPointF(0, 0), size), base);
    painter.setOpacity(1.0);
    if (!flags.badge)
        return out;
    const QRectF badge = badgeRect(size);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(badge.adjusted(-kBadgeRingWidth, -kBadgeRingWidth, kBadgeRingWidth, kBadgeRingWidth));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (drawBadge)
        drawBadge(painter, badge);
    return out;
}

QImage statusItemImage(StatusFlags flags, QSizeF points, qreal devicePixelRatio)
{
    if (const auto artwork = base::findResource(kStatusIconResource)) {
        const QImage base = renderSvg(*artwork, points, devicePixelRatio);
        if (!base.isNull()) {
            return composeStatusImage(base, flags, [devicePixelRatio](QPainter& painter, const QRectF& rect) {
                const QImage symbol = renderSymbol(QStringLiteral("exclamationmark.circle.fill"), rect.size(),
                                                   devicePixelRatio);
                if (!symbol.isNull())
                    painter.drawImage(rect, symbol);
            });
        }
    }
    return renderSymbol(QStringLiteral("text.cursor"), points, devicePixelRatio);
}

} // namespace qb::app
