#include "QuillBolt/onboarding/StepBadge.h"

#include "Base/io/Resources.h"
#include "QuillBolt/app/SymbolImages.h"

#include <QPainter>

namespace qb::app {

QImage onboardingSymbol(const QString& name, const QColor& color, qreal points, qreal devicePixelRatio)
{
    auto path = base::findResource(QStringLiteral("onboarding/symbols/%1.svg").arg(name));
    if (!path)
        path = base::findResource(symbolResource(name));
    if (!path)
        return {};
    const QImage image = renderSvg(*path, QSizeF(points, points), devicePixelRatio);
    return image.isNull() ? image : tinted(image, color);
}

StepBadge::StepBadge(QString icon, QColor tint, QWidget* parent)
    : QWidget(parent), m_icon(std::move(icon)), m_tint(std::move(tint))
{
    setFixedSize(kDiameter, kDiameter);
}

void StepBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor disc = m_tint;
    disc.setAlphaF(0.16f);
    p.setBrush(disc);
    p.drawEllipse(QRectF(0, 0, kDiameter, kDiameter));
    const QImage symbol = onboardingSymbol(m_icon, m_tint, kIconSize, devicePixelRatioF());
    if (!symbol.isNull()) {
        const qreal at = (kDiameter - kIconSize) / 2.0;
        p.drawImage(QPointF(at, at), symbol);
    }
}

} // namespace qb::app
