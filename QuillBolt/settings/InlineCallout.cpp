#include "QuillBolt/settings/InlineCallout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace qb::app {

InlineCallout::InlineCallout(const QString& title, const QString& detail, Tone tone, QWidget* parent)
    : QWidget(parent), m_tone(tone)
{
    setObjectName(QStringLiteral("inlineCallout"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* symbol = new QLabel(tone == Tone::warning ? QStringLiteral("\u26A0") : QStringLiteral("\u2716"), this);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setProperty("symbolName", symbolName());
    symbol->setStyleSheet(QStringLiteral("color: %1;").arg(tint().name()));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    m_title = new QLabel(title, this);
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setWeight(QFont::DemiBold);
    m_title->setFont(bold);
    column->addWidget(m_title);
    if (!detail.isEmpty()) {
        m_detail = new QLabel(detail, this);
        m_detail->setWordWrap(true);
        m_detail->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(m_detail);
    }
    row->addLayout(column, 1);
}

QColor InlineCallout::tint() const
{
    return m_tone == Tone::warning ? QColor(255, 149, 0) : QColor(255, 59, 48);
}

QString InlineCallout::symbolName() const
{
    return m_tone == Tone::warning ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("xmark.octagon.fill");
}

void InlineCallout::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint();
    fill.setAlphaF(0.10f);
    QColor border = tint();
    border.setAlphaF(0.25f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

} // namespace qb::app
