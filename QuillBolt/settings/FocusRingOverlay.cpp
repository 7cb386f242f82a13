#include "QuillBolt/settings/FocusRingOverlay.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace qb::app {

namespace {

// Whether `widget` is the viewport of a scroll area: what lies outside it is scrolled away.
bool isViewport(const QWidget* widget)
{
    const auto* area = widget->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area && area->viewport() == widget;
}

} // namespace

FocusRingOverlay::FocusRingOverlay(QWidget& window) : QWidget(&window), m_window(window)
{
    setObjectName(QStringLiteral("focusRingOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window.rect());
    raise();
    window.installEventFilter(this);
    qApp->installEventFilter(this);
}

bool FocusRingOverlay::wantsRing(const QWidget& widget)
{
    if (widget.property(kOwnFocusRing).toBool())
        return false;
    // Single-line fields light up their own frame; a multi-line editor's frame does not.
    if (qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget))
        return false;
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget); combo && combo->isEditable())
        return false;
    return true;
}

bool FocusRingOverlay::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == &m_window && widget != this)
            focusChanged(widget, static_cast<QFocusEvent*>(event)->reason());
        break;
    case QEvent::Resize:
        if (watched == &m_window)
            setGeometry(m_window.rect());
        [[fallthrough]];
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        for (const QPointer<QWidget>& link : m_chain)
            if (link == watched) {
                update();
                break;
            }
        break;
    case QEvent::ChildAdded:
        // A child added to the window later (a tool bar, a dock) must not cover the ring.
        if (watched == &m_window)
            QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

void FocusRingOverlay::focusChanged(QWidget* now, Qt::FocusReason reason)
{
    // A window that becomes active again, or a popup that closes, gives the focus back as it was.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
        if (now == m_target)
            return;
    }
    watchChain(false);
    m_target = now;
    if (reason == Qt::MouseFocusReason)
        m_shown = false;
    else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        m_shown = true;
    watchChain(true);
    update();
}

// The control and its ancestors up to the window: any of them moving or scrolling moves the ring.
void FocusRingOverlay::watchChain(bool on)
{
    if (!on) {
        for (const QPointer<QWidget>& link : m_chain)
            if (link)
                link->removeEventFilter(this);
        m_chain.clear();
        return;
    }
    for (QWidget* link = m_target; link && link != &m_window; link = link->parentWidget()) {
        link->installEventFilter(this);
        m_chain << link;
    }
}

void FocusRingOverlay::paintEvent(QPaintEvent*)
{
    QWidget* target = m_target;
    if (!m_shown || !target || !target->isVisible() || !target->hasFocus() || !wantsRing(*target))
        return;
    const QRect bounds(target->mapTo(&m_window, QPoint(0, 0)), target->size());
    QRect clip = rect();
    for (QWidget* link = target->parentWidget(); link && link != &m_window; link = link->parentWidget())
        if (isViewport(link))
            clip &= QRect(link->mapTo(&m_window, QPoint(0, 0)), link->size());
    if (clip.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(clip);
    const qreal out = kRingGap + kRingWidth / 2.0;
    const QRectF ring = QRectF(bounds).adjusted(-out, -out, out, out);
    const qreal radius = std::min(6.0 + out, ring.height() / 2);
    p.setPen(QPen(palette().color(QPalette::Highlight), kRingWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(ring, radius, radius);
}

} // namespace qb::app
