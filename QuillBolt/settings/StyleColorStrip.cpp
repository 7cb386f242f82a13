#include "QuillBolt/settings/StyleColorStrip.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/StyleChrome.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace qb::app {

StyleColorSwatch::StyleColorSwatch(StyleColor color, QWidget* parent) : QAbstractButton(parent), m_color(color)
{
    setToolTip(displayName(color));
    setAccessibleName(displayName(color));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
}

void StyleColorSwatch::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? localized("selected") : QString());
    update();
}

void StyleColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    SwatchLook look;
    look.fill = color(m_color, palette());
    look.selected = m_selected;
    look.showsCheck = true;
    look.strongBorder = hasStrongBorder(m_color);
    look.primaryCheck = hasStrongBorder(m_color);
    look.accent = accentColor(this);
    paintSwatch(p, QRectF(rect()), kDiameter, look, palette());
}

bool StyleColorSwatch::hitButton(const QPoint& pos) const
{
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    const qreal r = kDiameter / 2.0 + kHitOutset;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

StyleColorStrip::StyleColorStrip(const QString& colorID, std::function<void(const QString&)> write, QWidget* parent)
    : QWidget(parent), m_write(std::move(write))
{
    setAccessibleName(localized("Color"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // 9 between the 26 circles; each button carries 6 of hit area on either side.
    row->setSpacing(9 - 2 * StyleColorSwatch::kHitOutset);
    for (const StyleColor c : kAllStyleColors) {
        auto* swatch = new StyleColorSwatch(c, this);
        connect(swatch, &QAbstractButton::clicked, this, [this, c] {
            if (m_write)
                m_write(rawValue(c));
        });
        m_swatches.append(swatch);
        row->addWidget(swatch);
    }
    setColorID(colorID);
}

void StyleColorStrip::setColorID(const QString& colorID)
{
    for (StyleColorSwatch* swatch : m_swatches)
        swatch->setSelected(colorID == rawValue(swatch->styleColor()));
}

// The accent colour turns grey while the window is inactive.
void StyleColorSwatch::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace qb::app
