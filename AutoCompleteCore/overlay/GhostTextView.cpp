#include "AutoCompleteCore/overlay/GhostTextView.h"

#include "AutoCompleteCore/overlay/GhostTextGeometry.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qb::core {

namespace {

quint16 bigEndian16(const QByteArray& table, qsizetype at)
{
    return quint16((quint8(table.at(at)) << 8) | quint8(table.at(at + 1)));
}

// The advance of `glyph` in pixels as the font's horizontal metrics give it; nothing when the
// tables are missing or short.
std::optional<double> fontAdvance(const QRawFont& raw, quint32 glyph)
{
    const QByteArray head = raw.fontTable("head");
    const QByteArray hhea = raw.fontTable("hhea");
    const QByteArray hmtx = raw.fontTable("hmtx");
    if (head.size() < 54 || hhea.size() < 36)
        return std::nullopt;
    const quint16 unitsPerEm = bigEndian16(head, 18);
    const quint16 metrics = bigEndian16(hhea, 34);
    if (unitsPerEm == 0 || metrics == 0 || hmtx.size() < qsizetype(metrics) * 4)
        return std::nullopt;
    const quint32 index = std::min<quint32>(glyph, metrics - 1u);
    return bigEndian16(hmtx, qsizetype(index) * 4) * raw.pixelSize() / unitsPerEm;
}

bool isBitmapColourFont(const QRawFont& raw)
{
    return !raw.fontTable("CBDT").isEmpty() || !raw.fontTable("sbix").isEmpty();
}

// Han, kana, Hangul, Bopomofo and Yi, and the CJK symbols, punctuation and full-width forms:
// what an application with a face of its own for East Asian text draws in it.
bool eastAsian(char32_t c)
{
    UErrorCode error = U_ZERO_ERROR;
    switch (uscript_getScript(UChar32(c), &error)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_YI:
        return true;
    default:
        break;
    }
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool mayBeEmoji(QStringView grapheme)
{
    for (const char32_t c : grapheme.toUcs4())
        if (c >= 0x2000)
            return true;
    return false;
}

// How much wider than this toolkit lays it out the grapheme is at its font's advance: zero unless
// it is drawn from a bitmap colour font.
double emojiAdvanceDelta(const QString& grapheme, const QFont& font)
{
    static QHash<QString, double> cache;
    const QString key = font.key() + QChar(0x1f) + grapheme;
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QFont plain = font; // the field's tracking applies to the emoji as to every glyph
    plain.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    QTextLayout probe(grapheme, plain);
    QTextOption option;
    option.setUseDesignMetrics(true);
    probe.setTextOption(option);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLineWidth(1e6);
    probe.endLayout();
    double delta = 0;
    const QList<QGlyphRun> runs = probe.glyphRuns();
    if (runs.size() == 1 && isBitmapColourFont(runs.front().rawFont())) {
        double advance = 0;
        bool known = true;
        for (const quint32 glyph : runs.front().glyphIndexes()) {
            const auto a = fontAdvance(runs.front().rawFont(), glyph);
            known = known && a.has_value();
            advance += a.value_or(0);
        }
        if (known && advance > 0)
            delta = advance - line.naturalTextWidth();
    }
    if (cache.size() > 4096)
        cache.clear();
    cache.insert(key, delta);
    return delta;
}

// How much larger than this toolkit the field draws a glyph of a bitmap colour font that it scales
// by the strike's ppem: this toolkit scales the strike so that its ascent plus descent is the em.
// 1 for any other font (and for sbix strikes, which carry no line metrics).
double strikeAtEmScale(const QRawFont& raw)
{
    static QHash<QString, double> cache;
    const QString key = raw.familyName() + QChar(0x1f) + raw.styleName();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    double scale = 1;
    const QByteArray cblc = raw.fontTable("CBLC");
    if (cblc.size() >= 8) {
        const quint32 strikes = (quint32(bigEndian16(cblc, 4)) << 16) | bigEndian16(cblc, 6);
        int bestPpem = 0;
        for (quint32 i = 0; i < strikes && cblc.size() >= qsizetype(8 + 48 * (i + 1)); ++i) {
            // A strike's record: its horizontal ascender and descender at 16, its ppem at 45.
            const qsizetype at = 8 + 48 * qsizetype(i);
            const int ascender = qint8(cblc.at(at + 16));
            const int descender = qint8(cblc.at(at + 17));
            const int ppem = quint8(cblc.at(at + 45));
            if (ppem > bestPpem && ascender - descender > 0) {
                bestPpem = ppem;
                scale = double(ascender - descender) / ppem;
            }
        }
    }
    if (!std::isfinite(scale) || scale <= 0)
        scale = 1;
    cache.insert(key, scale);
    return scale;
}

// Every pixel with ink made opaque, as it shows over `backdrop`; untouched pixels stay clear. A
// colour glyph (an emoji from its bitmap face) carries its own partial alpha at its edges, which
// neither the flattened pen colour nor unantialiased drawing removes.
void flattenOnto(QImage& premultiplied, const QColor& backdrop)
{
    const int br = backdrop.red(), bg = backdrop.green(), bb = backdrop.blue();
    for (int y = 0; y < premultiplied.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(premultiplied.scanLine(y));
        for (int x = 0; x < premultiplied.width(); ++x) {
            const int a = qAlpha(row[x]);
            if (a == 0 || a == 255)
                continue;
            const int rest = 255 - a;
            row[x] = qRgba(qRed(row[x]) + (br * rest + 127) / 255, qGreen(row[x]) + (bg * rest + 127) / 255,
                           qBlue(row[x]) + (bb * rest + 127) / 255, 255);
        }
    }
}

} // namespace

QList<QTextLayout::FormatRange> GhostTextView::emojiAdvanceFormats(const QString& text) const
{
    QList<QTextLayout::FormatRange> formats;
    if (!emojiAtFontAdvance || text.isEmpty())
        return formats;
    const double baseSpacing = m_font.letterSpacingType() == QFont::AbsoluteSpacing ? m_font.letterSpacing() : 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; start = end, end = graphemes.toNextBoundary()) {
        const QString grapheme = text.mid(start, end - start);
        if (!mayBeEmoji(grapheme))
            continue;
        const double delta = emojiAdvanceDelta(grapheme, m_font);
        if (std::abs(delta) < 0.01)
            continue;
        QTextLayout::FormatRange range;
        range.start = int(start);
        range.length = int(end - start);
        range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        range.format.setFontLetterSpacing(baseSpacing + delta);
        formats.push_back(range);
    }
    return formats;
}

QList<QTextLayout::FormatRange> GhostTextView::eastAsianFormats(const QString& text) const
{
    QList<QTextLayout::FormatRange> formats;
    if (!std::isfinite(eastAsianScale) || eastAsianScale <= 0 || std::abs(eastAsianScale - 1) < 0.001 || m_font.pointSizeF() <= 0)
        return formats;
    // Spaces and punctuation after East Asian text are drawn in its face, as the application
    // assigns a character of no script of its own to the script before it.
    bool inRun = false;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = QStringView(text).mid(i).toUcs4().value(0);
        const qsizetype units = c > 0xFFFF ? 2 : 1;
        if (eastAsian(c)) {
            inRun = true;
        } else if (!inRun || !(base::text::isWhitespace(c) || base::text::isPunctuation(c))) {
            inRun = false;
            i += units;
            continue;
        }
        if (!formats.isEmpty() && formats.back().start + formats.back().length == int(i)) {
            formats.back().length += int(units);
        } else {
            QTextLayout::FormatRange range;
            range.start = int(i);
            range.length = int(units);
            range.format.setFontPointSize(m_font.pointSizeF() * eastAsianScale);
            formats.push_back(range);
        }
        i += units;
    }
    return formats;
}

QList<QTextLayout::FormatRange> GhostTextView::layoutFormats(const QString& text) const
{
    return emojiAdvanceFormats(text) + eastAsianFormats(text);
}

void GhostTextView::drawLayout(QPainter& p, const QPointF& origin) const
{
    if (!emojiStrikeAtEm) {
        m_layout->draw(&p, origin);
        return;
    }
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        for (const QGlyphRun& run : m_layout->lineAt(i).glyphRuns()) {
            const double scale = isBitmapColourFont(run.rawFont()) ? strikeAtEmScale(run.rawFont()) : 1;
            if (std::abs(scale - 1) < 0.001) {
                p.drawGlyphRun(origin, run);
                continue;
            }
            // Each glyph grows about its own origin on the baseline, as the field draws it.
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype g = 0; g < glyphs.size() && g < positions.size(); ++g) {
                QGlyphRun one = run;
                one.setGlyphIndexes({glyphs[g]});
                one.setPositions({QPointF(0, 0)});
                p.save();
                p.translate(origin + positions[g]);
                p.scale(scale, scale);
                p.drawGlyphRun(QPointF(0, 0), one);
                p.restore();
            }
        }
    }
}

GhostTextView::GhostTextView(QWidget* parent) : QWidget(parent)
{
    currentFont = QFont();
    currentFont.setPointSizeF(14);
    currentTextColor = QColor(Qt::gray);
    currentTextColor.setAlphaF(0.5f);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

double GhostTextView::naturalLineHeight(const QFont& font)
{
    // Measured the way the layout measures its lines, so a custom line height is met exactly.
    QTextLayout probe(QStringLiteral("Hg"), font);
    QTextOption option;
    option.setUseDesignMetrics(true);
    probe.setTextOption(option);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLeadingIncluded(true);
    line.setLineWidth(1e6);
    probe.endLayout();
    return line.height();
}

void GhostTextView::updateTextStorage()
{
    if (currentText.isEmpty()) {
        m_layout.reset();
        return;
    }
    QFont font = currentFont;
    if (renderBold)
        font.setBold(true);
    if (opaqueBackdrop)
        font.setStyleStrategy(QFont::NoAntialias);
    if (currentKern && std::isfinite(*currentKern))
        font.setLetterSpacing(QFont::AbsoluteSpacing, *currentKern);
    const double natural = naturalLineHeight(font);
    m_verticalOffset = ghost::verticalOffset(currentResolverVOffset, customLineHeight, natural, currentCursorHeight);
    m_lineSpacing = ghost::lineSpacing(customLineHeight, natural);

    m_font = font;
    m_layout = std::make_unique<QTextLayout>();
    m_lastContainerWidth = width();
    layoutLines();
}

void GhostTextView::layoutLines()
{
    if (!m_layout)
        return;
    m_layout = std::make_unique<QTextLayout>(currentText, m_font);
    m_layout->setFormats(layoutFormats(currentText));
    QTextOption option;
    // Words move to the next line whole, as the field wraps its own text; only a word longer than
    // a whole line runs past it.
    option.setWrapMode(QTextOption::WordWrap);
    option.setUseDesignMetrics(true);
    m_layout->setTextOption(option);
    const double w = width();
    const double first = ghost::clampIndent(currentFirstLineIndent);
    const double head = ghost::clampIndent(currentHeadIndent);
    const double tail = currentTailIndent;
    // A tail indent that is not positive is a distance from the right edge, a positive one a
    // distance from the left edge.
    const double right = tail <= 0 ? w + tail : tail;
    m_cutAt.reset();
    if (singleLine) {
        // The caret's line and nothing below it: what does not fit before the right edge is left
        // out, a word that fits nowhere cut within it, and the few glyphs the toolkit keeps on a
        // line even where none fits are cut at the edge when drawn.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout->setTextOption(option);
        m_layout->beginLayout();
        QTextLine line = m_layout->createLine();
        if (line.isValid()) {
            const double lineWidth = std::max(1.0, right - first);
            line.setLeadingIncluded(true);
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(first, 0));
            if (line.naturalTextWidth() > lineWidth + 0.5)
                m_cutAt = std::max(first, right);
        }
        m_layout->endLayout();
        return;
    }
    m_layout->beginLayout();
    double y = 0;
    bool firstLine = true;
    for (;;) {
        QTextLine line = m_layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        const double x = firstLine ? first : head;
        const double lineWidth = std::max(1.0, right - x);
        line.setLineWidth(lineWidth);
        if (firstLine && line.naturalTextWidth() > lineWidth + 0.5 && !currentText.isEmpty() && currentText.at(0).isSpace()
            && m_layout->text() == currentText) {
            // The first word does not fit after the caret. The field moves such a word to the
            // next line and leaves only (invisible) spaces at the caret; the toolkit would keep
            // the word on a line holding nothing but spaces. Lay the text out again without the
            // leading spaces, starting on the second line.
            const double pitch = line.height() + m_lineSpacing;
            m_layout->endLayout();
            qsizetype spaces = 0;
            while (spaces < currentText.size() && currentText.at(spaces).isSpace() && currentText.at(spaces) != QLatin1Char('\n'))
                ++spaces;
            auto rest = std::make_unique<QTextLayout>(currentText.mid(spaces), m_layout->font());
            rest->setFormats(layoutFormats(rest->text()));
            rest->setTextOption(m_layout->textOption());
            m_layout = std::move(rest);
            m_layout->beginLayout();
            y += pitch;
            firstLine = false;
            continue;
        }
        line.setPosition(QPointF(x, y));
        y += line.height() + m_lineSpacing;
        firstLine = false;
    }
    m_layout->endLayout();
}

double GhostTextView::unwrappedWidth() const
{
    if (currentText.isEmpty())
        return 0;
    QTextLayout probe(currentText, m_font);
    probe.setFormats(layoutFormats(currentText));
    QTextOption option;
    option.setUseDesignMetrics(true);
    probe.setTextOption(option);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLineWidth(1e6);
    probe.endLayout();
    return line.naturalTextWidth();
}

int GhostTextView::lineCount() const
{
    return m_layout ? m_layout->lineCount() : 0;
}

QRectF GhostTextView::lineRect(int index) const
{
    if (!m_layout || index < 0 || index >= m_layout->lineCount())
        return {};
    return m_layout->lineAt(index).naturalTextRect();
}

QList<QGlyphRun> GhostTextView::glyphRuns() const
{
    return m_layout ? m_layout->glyphRuns() : QList<QGlyphRun>();
}

void GhostTextView::setClipHeight(std::optional<double> height)
{
    if (base::Logger::debugEnabled.load(std::memory_order_relaxed))
        base::Logger::debug(QStringLiteral("[FADE] setClipHeight: ") + QString::number(height.value_or(-1.0), 'f', 1));
    m_clipHeight = height;
    update();
}

void GhostTextView::clear()
{
    currentText.clear();
    customLineHeight.reset();
    m_verticalOffset = 0;
    m_layout.reset();
    update();
}

void GhostTextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_layout && width() != m_lastContainerWidth) {
        m_lastContainerWidth = width();
        layoutLines();
    }
}

void GhostTextView::paintEvent(QPaintEvent*)
{
    if (currentText.isEmpty() || !m_layout || m_layout->lineCount() == 0)
        return;
    const qreal dpr = devicePixelRatioF();
    QImage buffer((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(dpr);
    buffer.fill(Qt::transparent);
    {
        QPainter p(&buffer);
        p.setRenderHint(QPainter::TextAntialiasing);
        QColor color = currentTextColor;
        if (opaqueBackdrop) {
            const double a = color.alphaF();
            const QColor& b = *opaqueBackdrop;
            color = QColor::fromRgbF(float(color.redF() * a + b.redF() * (1 - a)), float(color.greenF() * a + b.greenF() * (1 - a)),
                                     float(color.blueF() * a + b.blueF() * (1 - a)), 1.0f);
        }
        p.setPen(color);
        if (m_cutAt)
            p.setClipRect(QRectF(0, 0, subpixelOrigin.x() + *m_cutAt, height()));
        drawLayout(p, subpixelOrigin + QPointF(0, m_verticalOffset));
        p.setClipping(false);
        // The mask spans the panel's exact height, starting where the exact frame starts.
        const double top = subpixelOrigin.y();
        const double exactHeight = height() - top;
        // Without translucency a soft fade cannot show: cut hard at the clip instead.
        if (const auto stops = ghost::fadeStops(exactHeight, m_clipHeight, fadeSuppressed || opaqueBackdrop.has_value())) {
            QLinearGradient mask(0, top, 0, top + exactHeight);
            mask.setColorAt(0, Qt::white);
            mask.setColorAt(stops->fadeStart, Qt::white);
            mask.setColorAt(stops->cut, Qt::transparent);
            if (stops->cut < 1)
                mask.setColorAt(1, Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.fillRect(QRectF(0, 0, width(), height()), mask);
        }
    }
    if (opaqueBackdrop)
        flattenOnto(buffer, *opaqueBackdrop);
    QPainter out(this);
    out.drawImage(QPointF(0, 0), buffer);
}

OverlayViewController::OverlayViewController()
{
    m_container = new QWidget;
    m_container->resize(600, 120);
    m_container->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(m_container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_ghost = new GhostTextView(m_container);
    layout->addWidget(m_ghost);
}

OverlayViewController::~OverlayViewController()
{
    if (m_container && !m_container->parent())
        delete m_container;
}

void OverlayViewController::applyIndents()
{
    m_ghost->currentFirstLineIndent = ghost::clampIndent(currentXOffset);
    m_ghost->currentHeadIndent = currentHeadIndent;
    m_ghost->currentTailIndent = ghost::tailIndent(currentHeadIndent);
}

void OverlayViewController::configure(const ShowInputs& in)
{
    currentXOffset = std::isfinite(in.xOffset) ? in.xOffset : 0;
    currentHeadIndent = ghost::clampIndent(in.headIndent);
    customLineHeight = in.customLineHeight;
    currentKern = in.kern;
    currentCursorHeight = in.cursorHeight;
    currentFont = in.font;

    m_ghost->currentText = in.text;
    m_ghost->currentFont = currentFont;
    applyIndents();
    m_ghost->currentTextColor = in.textColor;
    m_ghost->customLineHeight = customLineHeight;
    m_ghost->currentKern = currentKern;
    m_ghost->currentCursorHeight = in.cursorHeight > 0 ? std::optional<double>(in.cursorHeight) : std::nullopt;
    m_ghost->currentResolverVOffset = in.resolverVerticalOffset;
    m_ghost->renderBold = in.bold;
    m_ghost->fadeSuppressed = in.fadeSuppressed;
    m_ghost->emojiAtFontAdvance = in.emojiAtFontAdvance;
    m_ghost->eastAsianScale = in.eastAsianScale;
    m_ghost->emojiStrikeAtEm = in.emojiStrikeAtEm;
    m_ghost->singleLine = in.oneLineField;
    m_ghost->updateTextStorage();
    m_ghost->update();
}

bool OverlayViewController::fitsOneLine() const
{
    const QString& text = m_ghost->currentText;
    const bool lineBreak = std::any_of(text.begin(), text.end(), [](QChar c) { return base::text::isNewline(c.unicode()); });
    return ghost::fitsFirstLine(m_ghost->unwrappedWidth(), lineBreak, currentXOffset, containerWidth, currentHeadIndent);
}

void OverlayViewController::updateIndents(double xOffset, double headIndent)
{
    currentXOffset = ghost::clampIndent(xOffset);
    currentHeadIndent = ghost::clampIndent(headIndent);
    applyIndents();
    m_ghost->updateTextStorage();
    m_ghost->update();
}

void OverlayViewController::updateAppearance(const QColor& color, bool bold, bool fadeSuppressed)
{
    m_ghost->currentTextColor = color;
    m_ghost->renderBold = bold;
    m_ghost->fadeSuppressed = fadeSuppressed;
    m_ghost->updateTextStorage();
    m_ghost->update();
}

} // namespace qb::core
