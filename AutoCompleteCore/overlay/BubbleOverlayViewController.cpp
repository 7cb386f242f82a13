#include "AutoCompleteCore/overlay/BubbleOverlayViewController.h"

#include "AutoCompleteCore/overlay/BubbleOverlayWindow.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

// The root of the panel's content: reports its resizes, appearances and disappearances, and
// changes of the application palette (the scheme may have changed) to the controller.
class BubbleRootView final : public QWidget {
public:
    std::function<void()> onResize;
    std::function<void()> onShow;
    std::function<void()> onHide;
    std::function<void()> onPaletteChange;

    BubbleRootView()
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    bool event(QEvent* e) override
    {
        const bool result = QWidget::event(e);
        switch (e->type()) {
        case QEvent::Resize:
            if (onResize)
                onResize();
            break;
        case QEvent::Show:
            if (onShow)
                onShow();
            break;
        case QEvent::Hide:
            if (onHide)
                onHide();
            break;
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
            if (onPaletteChange)
                onPaletteChange();
            break;
        default:
            break;
        }
        return result;
    }
};

} // namespace

BubbleScrollIndicator::BubbleScrollIndicator(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BubbleScrollIndicator::setAlpha(double a)
{
    m_alpha = a;
    update();
}

void BubbleScrollIndicator::setFrame(const QRectF& frame)
{
    m_frame = frame;
    setGeometry(frame.toAlignedRect());
    update();
}

void BubbleScrollIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_alpha);
    QPainterPath bar;
    bar.addRoundedRect(m_frame.translated(-QPointF(pos())), 1.5, 1.5);
    p.fillPath(bar, color);
}

BubbleOverlayViewController::BubbleOverlayViewController(base::MainLoop& loop)
    : m_loop(loop)
    , m_indicatorAnimator(loop,
                          [this](double a) {
                              if (m_indicator)
                                  m_indicator->setAlpha(a);
                          })
    , m_self(std::make_shared<BubbleOverlayViewController*>(this))
{
    scheme = &currentApplicationScheme;
    auto* root = new BubbleRootView;
    m_root = root;
    m_backdrop = new BubbleBackdropView(root);
    m_mirror = new BubbleMirrorTextView(loop, root);
    m_mirror->caretView()->caretColor = QGuiApplication::palette().color(QPalette::Highlight);
    m_mirror->caretView()->update();
    m_indicator = new BubbleScrollIndicator(root);
    m_indicator->hide();
    std::weak_ptr<BubbleOverlayViewController*> weak = m_self;
    m_mirror->onViewportChange = [weak](const BubbleMirrorViewportMetrics& metrics) {
        if (auto self = weak.lock(); self && *self)
            (*self)->viewportDidChange(metrics);
    };
    root->onResize = [this] { layoutView(); };
    root->onShow = [this] { viewWillAppear(); };
    root->onHide = [this] { viewDidDisappear(); };
    root->onPaletteChange = [this] { appearanceChanged(); };
    applyBackdrop();
}

BubbleOverlayViewController::~BubbleOverlayViewController()
{
    *m_self = nullptr;
    if (auto* root = static_cast<BubbleRootView*>(m_root.data())) {
        root->onResize = nullptr;
        root->onShow = nullptr;
        root->onHide = nullptr;
        root->onPaletteChange = nullptr;
        if (!root->parent())
            delete root;
    }
}

QString BubbleOverlayViewController::trimmedTrailingWhitespace(const QString& text)
{
    const std::vector<qsizetype> bounds = base::text::graphemeBoundaries(text);
    std::size_t end = bounds.size() - 1;
    while (end > 0) {
        const qsizetype start = bounds[end - 1];
        if (!base::text::isWhitespace(base::text::firstScalar(text.mid(start, bounds[end] - start))))
            break;
        --end;
    }
    return text.left(bounds[end]);
}

double BubbleOverlayViewController::lineHeight(const QFont& font)
{
    const QFontMetricsF fm(font);
    return std::ceil(fm.ascent() + fm.descent() + fm.leading());
}

QFont BubbleOverlayViewController::bubbleFont() const
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (m_fieldFamily) {
        f = QFont(*m_fieldFamily);
        // A family the desktop does not have falls back by its kind (a monospace name to a
        // monospace face), not to the default sans.
        if (m_fieldFamily->contains(QLatin1String("mono"), Qt::CaseInsensitive))
            f.setStyleHint(QFont::Monospace);
    }
    f.setPixelSize(int(kFontSize));
    f.setWeight(m_ghostBold ? QFont::DemiBold : QFont::Normal);
    return f;
}

void BubbleOverlayViewController::setFieldFamily(const std::optional<QString>& family)
{
    if (family == m_fieldFamily)
        return;
    m_fieldFamily = family;
    m_cachedMaxWidth = -1; // laid out again in the new face
}

void BubbleOverlayViewController::setPanelHeightLimit(std::optional<double> limit)
{
    if (limit == m_panelHeightLimit)
        return;
    m_panelHeightLimit = limit;
    m_cachedMaxWidth = -1; // laid out again for the new height
}

QSizeF BubbleOverlayViewController::updateMirror(const QString& before, const QString& ghost, const QString& after,
                                                 double textAreaWidth)
{
    if (m_cachedBefore && m_cachedGhost && m_cachedAfter && *m_cachedBefore == before && *m_cachedGhost == ghost
        && *m_cachedAfter == after && m_cachedMaxWidth == textAreaWidth && m_cachedMatchWidth)
        return m_cachedWindowSize;
    m_maxTextWidth = textAreaWidth - kSizeOverhead;
    m_matchWidth = true;
    m_cachedBefore = before;
    m_cachedGhost = ghost;
    m_cachedAfter = after;
    m_cachedMatchWidth = true;
    const QSizeF text = renderCached();
    const QSizeF size(text.width() + kSizeOverhead, text.height() + kSizeOverhead);
    if (m_root) {
        m_root->resize(int(std::lround(size.width())), int(std::lround(size.height())));
        layoutView(); // a hidden root gets its resize event only when it is shown
    }
    m_cachedMaxWidth = textAreaWidth;
    m_cachedWindowSize = size;
    startCaretBlink();
    return size;
}

double BubbleOverlayViewController::visibleHeight(const QFont& font) const
{
    const double lines = kVisibleLines * lineHeight(font);
    if (!m_panelHeightLimit)
        return lines;
    // At least one line, so that the caret's line shows.
    return std::max(lineHeight(font), std::min(lines, *m_panelHeightLimit - kSizeOverhead));
}

QSizeF BubbleOverlayViewController::renderCached()
{
    const QFont font = bubbleFont();
    const QColor ghostColor = m_customTextColor.value_or(m_look.secondaryLabel);
    return m_mirror->render(m_cachedBefore.value_or(QString()), m_cachedGhost.value_or(QString()),
                            m_cachedAfter.value_or(QString()), m_maxTextWidth, visibleHeight(font), font,
                            m_look.label, ghostColor, m_matchWidth);
}

void BubbleOverlayViewController::applyTextAppearance(const std::optional<QColor>& customColor, bool bold)
{
    m_customTextColor = customColor;
    m_ghostBold = bold;
    m_cachedMaxWidth = -1;
    if (m_cachedBefore || m_cachedGhost || m_cachedAfter)
        renderCached();
}

void BubbleOverlayViewController::resetContent()
{
    stopCaretBlink();
    m_indicatorFadeTimer.cancel();
    m_lastViewportMetrics.reset();
    if (m_indicator)
        m_indicator->hide();
    m_cachedBefore.reset();
    m_cachedGhost.reset();
    m_cachedAfter.reset();
    QFont regular = bubbleFont();
    regular.setWeight(QFont::Normal);
    m_mirror->render(QString(), QString(), QString(), m_maxTextWidth, kVisibleLines * lineHeight(regular), regular,
                     m_look.label, m_look.secondaryLabel, m_matchWidth);
}

void BubbleOverlayViewController::startCaretBlink()
{
    const auto empty = [](const std::optional<QString>& s) { return !s || s->isEmpty(); };
    if (empty(m_cachedBefore) && empty(m_cachedGhost) && empty(m_cachedAfter)) {
        stopCaretBlink();
        return;
    }
    if (m_mirror->caretContentRect())
        m_mirror->caretView()->show();
    m_mirror->setBlinkActive(true);
}

void BubbleOverlayViewController::stopCaretBlink()
{
    if (!m_mirror)
        return;
    m_mirror->setBlinkActive(false);
    if (m_mirror->caretContentRect())
        m_mirror->caretView()->hide();
}

void BubbleOverlayViewController::viewportDidChange(const BubbleMirrorViewportMetrics& metrics)
{
    m_lastViewportMetrics = metrics;
    layoutScrollIndicator();
    const double previous = m_lastViewportOffset;
    m_lastViewportOffset = metrics.scrollOffset;
    if (metrics.maxScrollOffset > 0.5) {
        if (std::abs(metrics.scrollOffset - previous) > 0.5 && m_indicator) {
            m_indicatorAnimator.cancel();
            m_indicator->setAlpha(1);
            m_indicator->show();
            m_indicatorFadeTimer = m_loop.after(kIndicatorFadeDelay, [this] { fadeScrollIndicator(); });
        }
        return;
    }
    m_indicatorFadeTimer.cancel();
    if (m_indicator)
        m_indicator->hide();
}

void BubbleOverlayViewController::layoutView()
{
    if (!m_root)
        return;
    const QRect r = m_root->rect();
    if (m_backdrop)
        m_backdrop->setGeometry(r);
    if (m_mirror) {
        const int inset = int(kTextInset);
        m_mirror->setGeometry(r.adjusted(inset, inset, -inset, -inset));
    }
    layoutScrollIndicator();
}

std::optional<QRectF> BubbleOverlayViewController::scrollIndicatorFrame(const QRectF& f,
                                                                        const std::optional<BubbleMirrorViewportMetrics>& m)
{
    if (!m || !(m->maxScrollOffset > 0.5) || !(m->contentHeight > 0))
        return std::nullopt;
    const double h = std::max(kIndicatorMinHeight, m->viewportHeight / m->contentHeight * f.height());
    const double fraction = m->scrollOffset / m->maxScrollOffset;
    return QRectF(f.right() + kIndicatorGap, f.top() + (f.height() - h) * fraction, kIndicatorWidth, h);
}

void BubbleOverlayViewController::layoutScrollIndicator()
{
    if (!m_indicator)
        return;
    const QRectF f = m_mirror ? QRectF(m_mirror->geometry()) : QRectF();
    const std::optional<QRectF> frame = scrollIndicatorFrame(f, m_lastViewportMetrics);
    if (!frame) {
        m_indicator->hide();
        return;
    }
    // A mirror not laid out yet keeps the indicator where it was.
    if (f.height() <= 1)
        return;
    m_indicator->setFrame(*frame);
}

void BubbleOverlayViewController::fadeScrollIndicator()
{
    if (!m_indicator)
        return;
    m_indicatorAnimator.animate(m_indicator->alpha(), 0, kIndicatorFadeSeconds, AlphaAnimator::Curve::easeIn);
}

void BubbleOverlayViewController::viewWillAppear()
{
    applyBackdrop();
    m_observingAppearance = true;
}

void BubbleOverlayViewController::viewDidDisappear()
{
    m_observingAppearance = false;
    stopCaretBlink();
    m_indicatorFadeTimer.cancel();
}

void BubbleOverlayViewController::appearanceChanged()
{
    if (!m_observingAppearance)
        return;
    std::weak_ptr<BubbleOverlayViewController*> weak = m_self;
    m_loop.post([weak] {
        if (auto self = weak.lock(); self && *self)
            (*self)->applyBackdrop();
    });
}

void BubbleOverlayViewController::applyBackdrop()
{
    if (!m_root)
        return;
    const BubbleScheme current = scheme ? scheme() : BubbleScheme::light;
    if (auto* panel = dynamic_cast<BubbleOverlayWindow*>(m_root->window()))
        panel->appearance = current;
    const bool reduce = reduceTransparency && reduceTransparency();
    m_look = bubbleLook(current, reduce);
    if (Logger::debugEnabled.load(std::memory_order_relaxed))
        Logger::info(QStringLiteral("[BUBBLE] backdrop=visual-effect glassAvailable=false reduceTransparency=")
                     + QLatin1String(reduce ? "true" : "false") + QStringLiteral(" scheme=pinned-") + QLatin1String(schemeName(current)));
    if (m_indicator) {
        m_indicator->color = m_look.scrollIndicator;
        m_indicator->update();
    }
    if (m_cachedBefore || m_cachedGhost || m_cachedAfter)
        renderCached();
    if (m_backdrop) {
        const QScreen* main = QGuiApplication::primaryScreen();
        m_backdrop->setRasterizationScale(main ? main->devicePixelRatio() : 2);
        m_backdrop->setLook(m_look);
    }
}

} // namespace qb::core
