#include "QuillBolt/settings/GhostTextPreviewTiles.h"

#include "AutoCompleteCore/overlay/GhostTextAppearance.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/GhostTextColorPreset.h"
#include "QuillBolt/settings/StyleChrome.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

namespace qb::app {
namespace {

constexpr qreal kFieldPadding = 10;
constexpr qreal kMinFieldHeight = 42;
constexpr qreal kCaptionGap = 5;
constexpr int kSampleFontPixels = 13;

QFont sampleFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(kSampleFontPixels);
    return font;
}

QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(11);
    return font;
}

// Lays the sentence out in `width`, at most two lines; returns the height used.
qreal layoutSample(QTextLayout& layout, qreal width)
{
    QFontMetricsF metrics(layout.font());
    qreal y = 0;
    layout.beginLayout();
    for (int n = 0; n < 2; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return std::max(y, metrics.height());
}

} // namespace

QString previewTypedText()
{
    return localized("Thanks so much for ");
}

QString previewGhostText()
{
    return localized("taking the time to meet.");
}

QList<GhostTextPreviewTile> ghostTextPreviewTiles(const GhostTextAppearanceChoice& appearance)
{
    const core::GhostTextAppearance look(appearance.colorHex, appearance.visibility, appearance.bold);
    struct Field {
        const char* title;
        QColor background;
        QColor text;
    };
    const Field fields[] = {
        {QT_TRANSLATE_NOOP("QuillBolt", "On a light field"), QColor(Qt::white), QColor(Qt::black)},
        {QT_TRANSLATE_NOOP("QuillBolt", "On a dark field"),
         core::GhostTextAppearance::color(QStringLiteral("#1E1E1E")).value_or(kInactiveAccentGrey),
         QColor::fromRgbF(0.92f, 0.92f, 0.92f, 1.0f)},
    };
    QList<GhostTextPreviewTile> tiles;
    for (const Field& field : fields) {
        GhostTextPreviewTile tile;
        tile.title = localized(field.title);
        tile.background = field.background;
        tile.fieldTextColor = field.text;
        tile.ghostColor = look.resolvedColor(field.text, false);
        tile.bold = appearance.bold;
        if (appearance.colorHex) {
            tile.contrast = contrastRatio(tile.ghostColor, tile.background);
            tile.warning = tile.contrast < kMinimumReadableContrast;
        }
        tile.accessibilityLabel = localized("Preview ") + tile.title
                                  + localized(": sample text with a ghost-text suggestion at the current settings.");
        if (tile.warning)
            tile.accessibilityLabel += localized(" May be hard to see on this background.");
        tiles.append(tile);
    }
    return tiles;
}

GhostTextPreviewTileView::GhostTextPreviewTileView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GhostTextPreviewTileView::setTile(const GhostTextPreviewTile& tile)
{
    m_tile = tile;
    setAccessibleName(tile.accessibilityLabel);
    updateGeometry();
    update();
}

QSize GhostTextPreviewTileView::sizeHint() const
{
    const QFontMetricsF sample(sampleFont(font()));
    const QFontMetricsF caption(captionFont(font()));
    const qreal field = std::max(kMinFieldHeight, sample.lineSpacing() * 2 + 2 * kFieldPadding);
    return {260, int(std::ceil(field + kCaptionGap + caption.height()))};
}

void GhostTextPreviewTileView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF caption(captionFont(font()));
    const qreal fieldHeight = height() - kCaptionGap - caption.height();
    const QRectF field(0.5, 0.5, width() - 1, fieldHeight - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(m_tile.background);
    p.drawRoundedRect(field, 8, 8);
    p.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.08), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(field, 8, 8);

    // The sentence: the typed part in the field's colour, the ghost part in the ghost colour (bold
    // when asked), wrapped as one text.
    const QString typed = previewTypedText();
    QTextLayout layout(typed + previewGhostText(), sampleFont(font()));
    QTextCharFormat typedFormat;
    typedFormat.setForeground(m_tile.fieldTextColor);
    QTextCharFormat ghostFormat;
    ghostFormat.setForeground(m_tile.ghostColor);
    if (m_tile.bold)
        ghostFormat.setFontWeight(QFont::Bold);
    layout.setFormats({{0, int(typed.size()), typedFormat},
                       {int(typed.size()), int(previewGhostText().size()), ghostFormat}});
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layoutSample(layout, field.width() - 2 * kFieldPadding);
    p.save();
    p.setClipRect(field.adjusted(kFieldPadding, kFieldPadding, -kFieldPadding, -kFieldPadding + 4));
    layout.draw(&p, field.topLeft() + QPointF(kFieldPadding, kFieldPadding));
    p.restore();

    const QRectF captionRect(0, fieldHeight + kCaptionGap, width(), caption.height());
    p.setFont(captionFont(font()));
    if (m_tile.warning) {
        const QColor orange(0xFF, 0x95, 0x00);
        const qreal icon = caption.height() - 2;
        drawStyleSymbol(p, QStringLiteral("exclamationmark.triangle.fill"),
                        QRectF(captionRect.left(), captionRect.top() + 1, icon, icon), orange);
        p.setPen(orange);
        p.drawText(captionRect.adjusted(icon + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   localized("May be hard to see here"));
    } else {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter, m_tile.title);
    }
}

GhostTextPreviewTiles::GhostTextPreviewTiles(const GhostTextAppearanceChoice& appearance, QWidget* parent)
    : QWidget(parent), m_light(new GhostTextPreviewTileView(this)), m_dark(new GhostTextPreviewTileView(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    row->addWidget(m_light, 1, Qt::AlignVCenter);
    row->addWidget(m_dark, 1, Qt::AlignVCenter);
    setAppearance(appearance);
}

void GhostTextPreviewTiles::setAppearance(const GhostTextAppearanceChoice& appearance)
{
    const auto tiles = ghostTextPreviewTiles(appearance);
    m_light->setTile(tiles[0]);
    m_dark->setTile(tiles[1]);
}

} // namespace qb::app
