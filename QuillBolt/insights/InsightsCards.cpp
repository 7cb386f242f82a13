#include "QuillBolt/insights/InsightsCards.h"

#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qb::app {

namespace {

const QColor kSystemGrey(142, 142, 147);

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// The figure of a stat card: one line, shrunk down to 0.6 of its size before it is elided.
class ShrinkingValue : public QWidget {
public:
    explicit ShrinkingValue(QWidget* parent) : QWidget(parent)
    {
        QFont f = font();
        f.setPixelSize(27);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(f).height());
    }
    void setText(const QString& text)
    {
        m_text = text;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QFont f = font();
        const int full = f.pixelSize();
        for (double scale = 1.0; scale >= 0.6 - 1e-9; scale -= 0.05) {
            f.setPixelSize(std::max(1, int(std::lround(full * scale))));
            if (QFontMetrics(f).horizontalAdvance(m_text) <= width())
                break;
        }
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        const QString shown = QFontMetrics(f).elidedText(m_text, Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

private:
    QString m_text;
};

} // namespace

QColor insightsTint(const QWidget* widget)
{
    if (widget && !widget->isActiveWindow())
        return kSystemGrey;
    return widget ? widget->palette().color(QPalette::Highlight) : kSystemGrey;
}

void drawInsightsSymbol(QPainter& p, const QString& name, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    QPen pen(color, std::max(1.0, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    if (name == u"pencil.line") {
        QPainterPath pencil;
        pencil.moveTo(at(0.18, 0.72));
        pencil.lineTo(at(0.62, 0.28));
        pencil.lineTo(at(0.74, 0.40));
        pencil.lineTo(at(0.30, 0.84));
        pencil.lineTo(at(0.14, 0.88));
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(at(0.50, 0.92), at(0.88, 0.92));
    } else if (name == u"keyboard") {
        p.drawRoundedRect(QRectF(at(0.08, 0.26), at(0.92, 0.76)), s * 0.08, s * 0.08);
        p.setPen(QPen(color, std::max(1.0, s / 10), Qt::SolidLine, Qt::RoundCap));
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 5; ++col)
                p.drawPoint(at(0.2 + col * 0.15, 0.40 + row * 0.13));
        p.drawLine(at(0.32, 0.64), at(0.68, 0.64));
    } else if (name == u"clock") {
        p.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        p.drawLine(at(0.5, 0.5), at(0.5, 0.26));
        p.drawLine(at(0.5, 0.5), at(0.67, 0.58));
    } else if (name == u"chart.bar.xaxis") {
        p.drawLine(at(0.08, 0.88), at(0.92, 0.88));
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(at(0.16, 0.52), at(0.32, 0.80)), s * 0.03, s * 0.03);
        p.drawRoundedRect(QRectF(at(0.42, 0.20), at(0.58, 0.80)), s * 0.03, s * 0.03);
        p.drawRoundedRect(QRectF(at(0.68, 0.38), at(0.84, 0.80)), s * 0.03, s * 0.03);
    } else if (name == u"app.dashed") {
        pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.drawRoundedRect(QRectF(at(0.1, 0.1), at(0.9, 0.9)), s * 0.2, s * 0.2);
    }
    p.restore();
}

QIcon appIcon(const QString& bundleID)
{
    static QHash<QString, QIcon> cache; // main thread only; grows for the life of the process
    if (const auto it = cache.constFind(bundleID); it != cache.constEnd())
        return *it;
    QIcon icon;
    if (bundleID.contains(u'.') && QIcon::hasThemeIcon(bundleID)) {
        icon = QIcon::fromTheme(bundleID);
    } else {
        QPixmap pixmap(48, 48);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawInsightsSymbol(painter, QStringLiteral("app.dashed"), QRectF(0, 0, 48, 48), kSystemGrey);
        painter.end();
        icon = QIcon(pixmap);
    }
    cache.insert(bundleID, icon);
    return icon;
}

// --- DashboardCard ---------------------------------------------------------------------------------

DashboardCard::DashboardCard(QWidget* parent) : QFrame(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(16, 16, 16, 16);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void DashboardCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor fill = isDark(palette()) ? withAlpha(palette().color(QPalette::Base).lighter(140), 0.6)
                                          : palette().color(QPalette::Base);
    p.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.07), 1));
    p.setBrush(fill);
    p.drawRoundedRect(outline, 12, 12);
}

// --- SymbolView --------------------------------------------------------------------------------------

SymbolView::SymbolView(const QString& name, int size, QWidget* parent) : QWidget(parent), m_name(name)
{
    setFixedSize(size, size);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    drawInsightsSymbol(p, m_name, QRectF(rect()).adjusted(3, 3, -3, -3), m_override.value_or(insightsTint(this)));
}

void SymbolView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

// --- StatCard ------------------------------------------------------------------------------------------

StatCard::StatCard(const StatCardModel& model, QWidget* parent)
    : DashboardCard(parent),
      m_symbol(new SymbolView(model.icon, 28, this)),
      m_value(new ShrinkingValue(this)),
      m_label(new QLabel(this))
{
    setMinimumHeight(96 + 32);
    contentLayout()->setSpacing(10);
    contentLayout()->addWidget(m_symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(m_value);
    texts->addWidget(m_label);
    contentLayout()->addLayout(texts);
    contentLayout()->addStretch(1);
    QPalette secondary = m_label->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(secondary.color(QPalette::WindowText), 0.55));
    m_label->setPalette(secondary);
    setModel(model);
}

void StatCard::setModel(const StatCardModel& model)
{
    m_model = model;
    m_symbol->setName(model.icon);
    static_cast<ShrinkingValue*>(m_value)->setText(model.value);
    m_label->setText(model.label);
    setAccessibleName(model.accessibleText());
}

// --- AppUsageRow ---------------------------------------------------------------------------------------

namespace {
constexpr int kIconSize = 24;
constexpr int kRowPadding = 8;
constexpr int kRowSpacing = 10;
} // namespace

AppUsageRow::AppUsageRow(const AppUsageRowModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setAccessibleName(model.accessibleText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize AppUsageRow::sizeHint() const
{
    const QFontMetrics fm(font());
    const int text = fm.height() + (m_model.showsBar ? 4 + 3 : 0);
    return QSize(320, kRowPadding * 2 + std::max({kIconSize, text, fm.height() * 2}));
}

QSize AppUsageRow::minimumSizeHint() const { return QSize(160, sizeHint().height()); }

void AppUsageRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect content = rect().adjusted(0, kRowPadding, 0, -kRowPadding);
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor tint = insightsTint(this);

    // Icon.
    const QRect iconRect(content.left(), content.center().y() - kIconSize / 2 + 1, kIconSize, kIconSize);
    appIcon(m_model.app.bundleID).paint(&p, iconRect);

    // Value and percentage, right-aligned.
    QFont valueFont = font();
    valueFont.setWeight(QFont::Medium);
    QFont captionFont = font();
    captionFont.setPointSizeF(font().pointSizeF() * 0.85);
    const QFontMetrics vfm(valueFont), cfm(captionFont);
    const int valueWidth = std::max(vfm.horizontalAdvance(m_model.valueText),
                                    m_model.showsBar ? cfm.horizontalAdvance(m_model.percentText) : 0);
    const int right = content.right();
    const int blockHeight = vfm.height() + (m_model.showsBar ? 1 + cfm.height() : 0);
    const int blockTop = content.center().y() - blockHeight / 2;
    p.setFont(valueFont);
    p.setPen(primary);
    p.drawText(QRect(right - valueWidth, blockTop, valueWidth + 1, vfm.height()), Qt::AlignRight | Qt::AlignVCenter,
               m_model.valueText);
    if (m_model.showsBar) {
        p.setFont(captionFont);
        p.setPen(withAlpha(primary, 0.55));
        p.drawText(QRect(right - valueWidth, blockTop + vfm.height() + 1, valueWidth + 1, cfm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, m_model.percentText);
    }

    // Name and bar between them.
    const int left = iconRect.right() + 1 + kRowSpacing;
    const int middleWidth = std::max(0, right - valueWidth - 8 - left);
    const QFontMetrics fm(font());
    const int nameHeight = fm.height() + (m_model.showsBar ? 4 + 3 : 0);
    const int nameTop = content.center().y() - nameHeight / 2;
    p.setFont(font());
    p.setPen(primary);
    p.drawText(QRect(left, nameTop, middleWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(m_model.app.appName, Qt::ElideMiddle, middleWidth));
    if (m_model.showsBar) {
        const QRectF track(left, nameTop + fm.height() + 4, middleWidth, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.06));
        p.drawRoundedRect(track, 1.5, 1.5);
        const double width = std::max(3.0, track.width() * std::clamp(m_model.fraction, 0.0, 1.0));
        p.setBrush(withAlpha(tint, 0.55));
        p.drawRoundedRect(QRectF(track.left(), track.top(), width, 3), 1.5, 1.5);
    }
}

void AppUsageRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace qb::app
