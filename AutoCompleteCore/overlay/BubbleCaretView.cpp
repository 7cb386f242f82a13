#include "AutoCompleteCore/overlay/BubbleCaretView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace qb::core {

namespace caret {

QRectF rectAt(double x, double baseline, double capHeight, double descent)
{
    const double top = baseline - capHeight - 1;
    return QRectF(x, top, kWidth, std::max(baseline + descent - top, kMinHeight));
}

bool litAt(double now, double anchor)
{
    if (now < anchor)
        return true;
    const double phase = std::fmod(now - anchor, kBlinkPeriod);
    return phase < kBlinkPeriod * kLitFraction;
}

double nextEdge(double now, double anchor)
{
    if (now < anchor)
        return anchor;
    const double half = kBlinkPeriod * kLitFraction;
    // A hair past `now`, so an edge reached exactly is not returned again.
    return anchor + (std::floor((now - anchor) / half + 1e-9) + 1) * half;
}

} // namespace caret

BubbleCaretView::BubbleCaretView(base::MainLoop& loop, QWidget* parent) : QWidget(parent), m_loop(loop)
{
    caretColor = QGuiApplication::palette().color(QPalette::Highlight);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void BubbleCaretView::setCaretFrame(const QRectF& frame)
{
    if (frame == m_frame)
        return;
    m_frame = frame;
    setGeometry(frame.toAlignedRect());
    update();
}

void BubbleCaretView::startBlink(double anchor)
{
    m_anchor = anchor;
    scheduleEdge();
    update();
}

void BubbleCaretView::stopBlink()
{
    m_anchor.reset();
    m_edge.cancel();
    update();
}

void BubbleCaretView::scheduleEdge()
{
    if (!m_anchor)
        return;
    const double now = m_loop.now();
    m_edge = m_loop.after(caret::nextEdge(now, *m_anchor) - now, [this] {
        update();
        scheduleEdge();
    });
}

bool BubbleCaretView::isLit() const
{
    return !isHidden() && (!m_anchor || caret::litAt(m_loop.now(), *m_anchor));
}

void BubbleCaretView::paintEvent(QPaintEvent*)
{
    if (!isLit())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar;
    bar.addRoundedRect(m_frame.translated(-QPointF(pos())), 1, 1);
    p.fillPath(bar, caretColor);
}

} // namespace qb::core
