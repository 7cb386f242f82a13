#include "AutoCompleteCore/overlay/BubbleAppearance.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qb::core {

namespace {

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

QColor grey(double level, double alpha)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

// One horizontal then one vertical running-sum pass over an alpha plane.
void boxBlur(std::vector<float>& a, int w, int h, int r)
{
    if (r <= 0 || w <= 0 || h <= 0)
        return;
    std::vector<float> line(std::size_t(std::max(w, h)));
    const float norm = 1.0f / float(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        float* row = &a[std::size_t(y) * std::size_t(w)];
        float sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += row[std::clamp(i, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            line[std::size_t(x)] = sum * norm;
            sum += row[std::clamp(x + r + 1, 0, w - 1)] - row[std::clamp(x - r, 0, w - 1)];
        }
        std::copy_n(line.begin(), w, row);
    }
    for (int x = 0; x < w; ++x) {
        float sum = 0;
        const auto at = [&](int y) { return a[std::size_t(std::clamp(y, 0, h - 1)) * std::size_t(w) + std::size_t(x)]; };
        for (int i = -r; i <= r; ++i)
            sum += at(i);
        for (int y = 0; y < h; ++y) {
            line[std::size_t(y)] = sum * norm;
            sum += at(y + r + 1) - at(y - r);
        }
        for (int y = 0; y < h; ++y)
            a[std::size_t(y) * std::size_t(w) + std::size_t(x)] = line[std::size_t(y)];
    }
}

QPainterPath rounded(const QRectF& r, double radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

} // namespace

const QColor& lightScrimColor()
{
    static const QColor c = grey(0.95, 0.6);
    return c;
}

const QColor& darkScrimColor()
{
    static const QColor c = grey(0.06, 0.4);
    return c;
}

BubbleLook bubbleLook(BubbleScheme scheme, bool reduce)
{
    const bool dark = scheme == BubbleScheme::dark;
    BubbleLook l;
    l.scheme = scheme;
    l.reduceTransparency = reduce;
    l.material = dark ? grey(0.16, 0.78) : grey(0.92, 0.78);
    l.backdropActive = !reduce;
    l.backdropBackground = dark ? black(reduce ? 1 : 0) : white(reduce ? 1 : 0);
    l.backdropBorderWidth = reduce ? 1 : 0;
    l.backdropBorderColor = white(dark ? 0.7 : 0.75);
    l.tintHidden = reduce;
    l.tint = dark ? darkScrimColor() : lightScrimColor();
    l.tintBorderWidth = 1;
    l.tintBorderColor = white(dark ? 0.2 : 0.5);
    l.ringHidden = reduce;
    l.ringColor = black(dark ? 0.9 : 0.14);
    l.scrollIndicator = dark ? white(0.35) : black(0.3);
    l.shadowViewBackground = dark ? black(0.9) : grey(0.5, 0.15);
    l.shadowColor = black(1);
    l.shadowOpacity = dark ? 0.28f : 0.2f;
    l.shadowOffset = QPointF(0, 1); // one point down
    l.shadowRadius = dark ? 16 : 18;
    l.label = dark ? white(0.85) : black(0.85);
    l.secondaryLabel = dark ? white(0.55) : black(0.5);
    return l;
}

BubbleScheme schemeFromPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF()
               ? BubbleScheme::dark
               : BubbleScheme::light;
}

BubbleScheme currentApplicationScheme()
{
    return schemeFromPalette(QGuiApplication::palette());
}

const char* schemeName(BubbleScheme scheme)
{
    return scheme == BubbleScheme::dark ? "dark" : "light";
}

BubbleBackdropView::BubbleBackdropView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_look = bubbleLook(BubbleScheme::light, false);
}

void BubbleBackdropView::setLook(const BubbleLook& look)
{
    if (look == m_look)
        return;
    m_look = look;
    m_shadow = QImage();
    update();
}

void BubbleBackdropView::setRasterizationScale(double scale)
{
    if (!(scale > 0) || scale == m_scale)
        return;
    m_scale = scale;
    m_shadow = QImage();
    update();
}

void BubbleBackdropView::resizeEvent(QResizeEvent* event)
{
    m_shadow = QImage();
    QWidget::resizeEvent(event);
}

QImage BubbleBackdropView::shadowImage()
{
    if (!m_shadow.isNull())
        return m_shadow;
    const double scale = m_scale;
    const int w = int(std::ceil(width() * scale));
    const int h = int(std::ceil(height() * scale));
    if (w <= 0 || h <= 0)
        return m_shadow;
    // The shape at full strength, blurred three times (close to a Gaussian of the shadow radius).
    QImage shape(w, h, QImage::Format_Alpha8);
    shape.fill(0);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        const QRectF body = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
        p.fillPath(rounded(body.translated(m_look.shadowOffset), kCornerRadius), Qt::black);
    }
    std::vector<float> a(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* row = shape.constScanLine(y);
        for (int x = 0; x < w; ++x)
            a[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(row[x]) / 255.0f;
    }
    const int r = std::max(1, int(std::lround(m_look.shadowRadius * scale / 3.0)));
    for (int pass = 0; pass < 3; ++pass)
        boxBlur(a, w, h, r);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const QColor c = m_look.shadowColor;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double alpha = std::clamp(double(a[std::size_t(y) * std::size_t(w) + std::size_t(x)]), 0.0, 1.0)
                               * m_look.shadowOpacity * c.alphaF();
            const int a8 = int(std::lround(alpha * 255));
            row[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), a8));
        }
    }
    out.setDevicePixelRatio(scale);
    m_shadow = out;
    return m_shadow;
}

void BubbleBackdropView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QImage shadow = shadowImage();
    if (!shadow.isNull())
        p.drawImage(QPointF(0, 0), shadow);
    const QRectF body = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    const QPainterPath shape = rounded(body, kCornerRadius);
    p.fillPath(shape, m_look.shadowViewBackground);
    p.fillPath(shape, m_look.material);
    p.fillPath(shape, m_look.backdropBackground);
    if (!m_look.tintHidden) {
        p.fillPath(shape, m_look.tint);
        const double half = m_look.tintBorderWidth / 2;
        p.setPen(QPen(m_look.tintBorderColor, m_look.tintBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(body.adjusted(half, half, -half, -half), kCornerRadius - half));
    }
    if (m_look.backdropBorderWidth > 0) {
        const double half = m_look.backdropBorderWidth / 2;
        p.setPen(QPen(m_look.backdropBorderColor, m_look.backdropBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(body.adjusted(half, half, -half, -half), kCornerRadius - half));
    }
    if (!m_look.ringHidden) {
        const QRectF ring = QRectF(rect()).adjusted(kRingInset + 0.5, kRingInset + 0.5, -kRingInset - 0.5, -kRingInset - 0.5);
        p.setPen(QPen(m_look.ringColor, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(ring, kRingRadius - 0.5));
    }
}

} // namespace qb::core
