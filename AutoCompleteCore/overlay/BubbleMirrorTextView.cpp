#include "AutoCompleteCore/overlay/BubbleMirrorTextView.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qb::core {

namespace {

constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kZeroWidthSpace = 0x200B;

bool isBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

} // namespace

double BubbleMirrorTextView::followCaret(double current, double maxScroll, double viewportHeight, LineRange caretLine,
                                         double ghostEndY)
{
    if (maxScroll <= 0)
        return 0;
    double o = std::clamp(current, 0.0, maxScroll);
    if (caretLine.top < o + kCaretRoom)
        o = caretLine.top - kCaretRoom;
    if (o + viewportHeight - kCaretRoom < caretLine.bottom)
        o = caretLine.bottom - viewportHeight + kCaretRoom;
    if (o + viewportHeight < ghostEndY)
        o = std::min(caretLine.top - kCaretRoom, ghostEndY - viewportHeight);
    return std::clamp(o, 0.0, maxScroll);
}

BubbleMirrorTextView::FadeStops BubbleMirrorTextView::fadeStops(double scrollOffset, double maxScroll, double viewportHeight)
{
    const double f = kFadeBand / std::max(viewportHeight, 1.0);
    return {scrollOffset > 0.5 ? f : 0.0, maxScroll - scrollOffset > 0.5 ? 1 - f : 1.0};
}

QString BubbleMirrorTextView::layoutText(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (!isBreak(out[i]))
            continue;
        if (out[i] == u'\r' && i + 1 < out.size() && out[i + 1] == u'\n') {
            out[i] = QChar(kLineSeparator);
            out[++i] = QChar(kZeroWidthSpace);
            continue;
        }
        out[i] = QChar(kLineSeparator);
    }
    return out;
}

BubbleMirrorTextView::BubbleMirrorTextView(base::MainLoop& loop, QWidget* parent)
    : QWidget(parent), m_loop(loop), m_caret(new BubbleCaretView(loop, this)), m_layout(std::make_unique<QTextLayout>())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

BubbleMirrorTextView::~BubbleMirrorTextView() = default;

double BubbleMirrorTextView::maxScroll() const
{
    return std::max(m_contentHeight - m_viewportHeight, 0.0);
}

BubbleMirrorViewportMetrics BubbleMirrorTextView::metrics() const
{
    return {m_scrollOffset, maxScroll(), m_contentHeight, m_viewportHeight};
}

QSizeF BubbleMirrorTextView::render(const QString& before, const QString& ghost, const QString& after, double maxWidth,
                                    double maxHeight, const QFont& font, const QColor& textColor, const QColor& ghostColor,
                                    bool matchWidth)
{
    ++m_renderCount;
    m_font = font;
    const QString full = before + ghost + after;
    m_layout = std::make_unique<QTextLayout>(layoutText(full), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    m_layout->setTextOption(option);
    QList<QTextLayout::FormatRange> runs;
    const auto addRun = [&runs](qsizetype start, qsizetype length, const QColor& color) {
        if (length <= 0)
            return;
        QTextLayout::FormatRange r;
        r.start = int(start);
        r.length = int(length);
        r.format.setForeground(color);
        runs << r;
    };
    addRun(0, before.size(), textColor);
    addRun(before.size(), ghost.size(), ghostColor);
    addRun(before.size() + ghost.size(), after.size(), textColor);
    m_layout->setFormats(runs);

    const double wrap = std::isfinite(maxWidth) ? std::max(maxWidth, 1.0) : 1.0;
    double y = 0;
    double usedWidth = 0;
    m_layout->beginLayout();
    if (!full.isEmpty()) {
        for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(wrap);
            line.setPosition(QPointF(0, y));
            y += line.height();
            usedWidth = std::max(usedWidth, line.naturalTextWidth());
        }
    }
    m_layout->endLayout();

    m_contentHeight = std::ceil(y);
    m_viewportHeight = std::min(maxHeight, m_contentHeight);
    const double width = matchWidth ? maxWidth : std::min(maxWidth, std::ceil(usedWidth));

    caretGeometry(before.size(), ghost.size());

    const QString fingerprint = QString::number(before.size()) + u'|' + QString::number(qHash(before));
    if (fingerprint != m_lastFieldFingerprint) {
        m_lastFieldFingerprint = fingerprint;
        m_manualScroll = false;
    }
    if (m_manualScroll)
        m_scrollOffset = std::clamp(m_scrollOffset, 0.0, maxScroll());
    else
        m_scrollOffset = followCaret(m_scrollOffset, maxScroll(), m_viewportHeight, m_caretLine, m_ghostEndY);
    applyScroll();
    return QSizeF(width, m_viewportHeight);
}

void BubbleMirrorTextView::caretGeometry(qsizetype caretIndex, qsizetype ghostLength)
{
    const qsizetype length = m_layout->text().size();
    if (length == 0 || m_layout->lineCount() == 0) {
        m_caretRect.reset();
        m_caretLine = {};
        m_ghostEndY = 0;
        m_caret->hide();
        return;
    }
    const QFontMetricsF fm(m_font);
    QTextLine line;
    double x = 0;
    double baseline = 0;
    const qsizetype index = std::max<qsizetype>(caretIndex, 0);
    if (index < length) {
        line = m_layout->lineForTextPosition(int(index));
        x = line.cursorToX(int(index));
        baseline = line.y() + line.ascent();
    } else {
        line = m_layout->lineAt(m_layout->lineCount() - 1);
        if (line.textStart() >= length) {
            // The empty line after a final line break.
            x = line.x();
            baseline = line.y() + fm.ascent();
        } else {
            x = line.cursorToX(int(length));
            baseline = line.y() + line.ascent();
        }
    }
    m_caretRect = caret::rectAt(x, baseline, fm.capHeight(), fm.descent());
    m_caretLine = {line.y(), line.y() + line.height()};
    m_ghostEndY = m_caretLine.bottom;
    if (ghostLength > 0) {
        const qsizetype start = std::min(index, length);
        const qsizetype count = std::min(ghostLength, length - start);
        if (count > 0) {
            const QTextLine last = m_layout->lineForTextPosition(int(start + count - 1));
            if (last.isValid())
                m_ghostEndY = last.y() + last.height();
        }
    }
}

void BubbleMirrorTextView::applyScroll()
{
    if (m_caretRect) {
        m_caret->setCaretFrame(m_caretRect->translated(0, -m_scrollOffset));
        m_caret->show();
    } else {
        m_caret->hide();
    }
    if (m_blinkActive && !m_caret->blinkAnchor())
        restartBlink();
    m_fade = fadeStops(m_scrollOffset, maxScroll(), m_viewportHeight);
    m_image = QImage();
    update();
    if (onViewportChange)
        onViewportChange(metrics());
}

void BubbleMirrorTextView::scrollBy(double delta)
{
    if (m_contentHeight - m_viewportHeight <= 0.5)
        return;
    const double target = std::clamp(m_scrollOffset - delta, 0.0, m_contentHeight - m_viewportHeight);
    m_manualScroll = true;
    if (std::abs(target - m_scrollOffset) > 0.01) {
        m_scrollOffset = target;
        applyScroll();
    } else if (onViewportChange) {
        onViewportChange(metrics());
    }
}

void BubbleMirrorTextView::setBlinkActive(bool active)
{
    if (!active) {
        m_blinkActive = false;
        m_caret->stopBlink();
        return;
    }
    if (!m_blinkActive) {
        m_blinkActive = true;
        blinkPhaseAnchor = m_loop.now();
    }
    if (!m_caret->blinkAnchor())
        restartBlink();
}

void BubbleMirrorTextView::restartBlink()
{
    m_caret->startBlink(blinkPhaseAnchor);
}

void BubbleMirrorTextView::resizeEvent(QResizeEvent* event)
{
    m_image = QImage();
    QWidget::resizeEvent(event);
}

void BubbleMirrorTextView::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    if (m_image.isNull()) {
        const double dpr = devicePixelRatioF();
        m_image = QImage(QSize(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))), QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(dpr);
        m_image.fill(Qt::transparent);
        QPainter p(&m_image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        m_layout->draw(&p, QPointF(0, -m_scrollOffset));
        if (m_fade.top > 0 || m_fade.bottom < 1) {
            // The mask runs over the view's whole height.
            const QColor clear(0, 0, 0, 0);
            QGradientStops stops;
            stops << QGradientStop(0, m_fade.top > 0 ? clear : QColor(Qt::black));
            if (m_fade.top > 0)
                stops << QGradientStop(std::min(m_fade.top, 1.0), Qt::black);
            if (m_fade.bottom < 1)
                stops << QGradientStop(std::max(m_fade.bottom, m_fade.top), Qt::black);
            stops << QGradientStop(1, m_fade.bottom < 1 ? clear : QColor(Qt::black));
            QLinearGradient mask(0, 0, 0, height());
            mask.setStops(stops);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.fillRect(QRectF(0, 0, width(), height()), mask);
        }
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), m_image);
}

} // namespace qb::core
