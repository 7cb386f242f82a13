#include "QuillBolt/download/ModelScreenParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace qb::app {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

void StatusDot::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(rect());
}

BlockSwitcher::BlockSwitcher(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

int BlockSwitcher::addWidget(QWidget* block)
{
    block->setParent(this);
    layout()->addWidget(block);
    block->setVisible(false);
    m_blocks.push_back(block);
    return static_cast<int>(m_blocks.size()) - 1;
}

void BlockSwitcher::setCurrentIndex(int index)
{
    m_current = index;
    for (int i = 0; i < static_cast<int>(m_blocks.size()); ++i)
        m_blocks[static_cast<size_t>(i)]->setVisible(i == index);
}

void styleLabel(QLabel* label, const QColor& color, bool bold, int pointSizeDelta)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    QFont font = label->font();
    font.setBold(bold);
    if (pointSizeDelta != 0 && font.pointSize() > 0)
        font.setPointSize(font.pointSize() + pointSizeDelta);
    label->setFont(font);
}

Callout::Callout(QWidget* parent)
    : QFrame(parent), m_symbol(new QLabel(this)), m_title(new QLabel(this)), m_detail(new QLabel(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(m_title);
    column->addWidget(m_detail);
    row->addLayout(column, 1);
    m_detail->setWordWrap(true);
    styleLabel(m_title, palette().color(QPalette::WindowText), true);
    styleLabel(m_detail, ModelScreenColors::secondaryText);
}

void Callout::present(const QString& title, const std::optional<QString>& detail, Tone tone)
{
    const bool warning = tone == Tone::warning;
    m_symbol->setText(warning ? ModelScreenSymbols::warning : ModelScreenSymbols::error);
    styleLabel(m_symbol, warning ? ModelScreenColors::orange : ModelScreenColors::red);
    m_title->setText(title);
    m_detail->setText(detail.value_or(QString()));
    m_detail->setVisible(detail.has_value());
    setVisible(true);
}

} // namespace qb::app
