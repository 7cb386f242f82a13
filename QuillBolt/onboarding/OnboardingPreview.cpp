#include "QuillBolt/onboarding/OnboardingPreview.h"

#include "Base/io/Resources.h"
#include "QuillBolt/app/Text.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextDocument>

namespace qb::app {

namespace {

// Where the words go, in the artwork's own coordinates (its view box is 488 × 176).
const QSizeF kArtworkSize(488, 176);
const QRectF kBodyRect(48, 98, 392, 60);
const QColor kTypedColor(0x1d, 0x1d, 0x1f);
const QColor kGhostColor(0x1d, 0x1d, 0x1f, 0x66);
const QColor kKeyColor(0x4a, 0x4a, 0x50);

} // namespace

OnboardingPreview::OnboardingPreview(QWidget* parent, const QString& artworkPath) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const auto path = artworkPath.isEmpty() ? base::findResource(kArtworkResource) : std::optional<QString>(artworkPath);
    if (path) {
        auto renderer = std::make_unique<QSvgRenderer>(*path);
        if (renderer->isValid())
            m_artwork = std::move(renderer);
    }
}

OnboardingPreview::~OnboardingPreview() = default;

bool OnboardingPreview::hasArtwork() const
{
    return m_artwork != nullptr;
}

void OnboardingPreview::paintEvent(QPaintEvent*)
{
    if (!m_artwork)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    p.setClipPath(clip);

    // Fill the width; the artwork is drawn from the top and cut at the bottom when the page is taller.
    const qreal scale = width() / kArtworkSize.width();
    p.scale(scale, scale);
    m_artwork->render(&p, QRectF(QPointF(0, 0), kArtworkSize));

    QTextDocument doc;
    QFont font = this->font();
    font.setPixelSize(13);
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    doc.setTextWidth(kBodyRect.width());
    doc.setHtml(QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
                    .arg(kTypedColor.name(), localized("Thanks for the quick turnaround! I'll look over the draft").toHtmlEscaped(),
                         kGhostColor.name(QColor::HexArgb),
                         localized(" tonight and send my notes first thing tomorrow.").toHtmlEscaped()));
    p.save();
    p.translate(kBodyRect.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, kTypedColor);
    doc.documentLayout()->draw(&p, context);
    p.restore();

    // The key that takes the suggestion, in the window's lower right corner.
    const QString key = localized("Tab");
    QFont keyFont = font;
    keyFont.setPixelSize(11);
    keyFont.setWeight(QFont::DemiBold);
    p.setFont(keyFont);
    const qreal keyWidth = QFontMetricsF(keyFont).horizontalAdvance(key) + 16;
    const QRectF keyRect(440 - keyWidth, 150, keyWidth, 18);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.setBrush(QColor(0xf4, 0xf4, 0xf6));
    p.drawRoundedRect(keyRect, 4, 4);
    p.setPen(kKeyColor);
    p.drawText(keyRect, Qt::AlignCenter, key);
    QFont hintFont = font;
    hintFont.setPixelSize(11);
    p.setFont(hintFont);
    p.setPen(QColor(0x8e, 0x8e, 0x93));
    const QRectF hintRect(48, 150, keyRect.left() - 48 - 8, 18);
    p.drawText(hintRect, Qt::AlignRight | Qt::AlignVCenter, localized("to accept"));
}

} // namespace qb::app
