#include "QuillBolt/learning/LearnedPhraseList.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/learning/LearnedPhrasesSheet.h"
#include "QuillBolt/learning/LearningPaint.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QToolTip>

namespace qb::app {

namespace {

constexpr qreal kInset = 20;     // list inset left and right
constexpr qreal kRowPad = 9;     // row inset top and bottom
constexpr qreal kLineGap = 4;
constexpr qreal kSpacing = 7;
constexpr qreal kIcon = 16;
const QString kMiddleDot = QStringLiteral("\u00B7");

QFont calloutFont(QFont f)
{
    f.setPointSizeF(std::max<qreal>(f.pointSizeF() - 1, 8));
    return f;
}

QFont caption2Font(QFont f)
{
    f.setPointSizeF(std::max<qreal>(f.pointSizeF() - 2.5, 7));
    f.setWeight(QFont::Medium);
    return f;
}

QString forgetTitle() { return localized("Forget"); }

QSizeF forgetButtonSize(const QFont& font)
{
    const QFontMetricsF fm(font);
    return {fm.horizontalAdvance(forgetTitle()) + 24, fm.height() + 10};
}

// The phrase text cut to two lines with an ellipsis; returns the lines.
QStringList twoLines(const QString& text, const QFont& font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == 1) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

} // namespace

// ---- Model ---------------------------------------------------------------------------------------------

void LearnedPhraseListModel::setPhrases(std::vector<core::LearnedPhrase> phrases, bool showCappedNote)
{
    beginResetModel();
    m_phrases = std::move(phrases);
    m_note = showCappedNote;
    endResetModel();
}

int LearnedPhraseListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_phrases.size()) + (m_note ? 1 : 0);
}

QVariant LearnedPhraseListModel::data(const QModelIndex& index, int role) const
{
    const core::LearnedPhrase* p = phrase(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return p ? p->text : LearnedPhraseRowDelegate::cappedNoteText();
    return {};
}

const core::LearnedPhrase* LearnedPhraseListModel::phrase(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_phrases.size()))
        return nullptr;
    return &m_phrases[static_cast<std::size_t>(row)];
}

// ---- Delegate ------------------------------------------------------------------------------------------

LearnedPhraseRowDelegate::LearnedPhraseRowDelegate(LearnedPhrasesSheet& sheet, QObject* parent)
    : QStyledItemDelegate(parent), m_sheet(sheet)
{
}

QString LearnedPhraseRowDelegate::cappedNoteText()
{
    return localized("Showing the %1 phrases you use most.").arg(QLocale().toString(1000));
}

LearnedPhraseRowDelegate::Geometry LearnedPhraseRowDelegate::layout(const QStyleOptionViewItem& option,
                                                                    const core::LearnedPhrase& phrase) const
{
    Geometry g;
    const QRectF row = QRectF(option.rect).adjusted(kInset, kRowPad, -kInset, -kRowPad);
    const QSizeF forget = forgetButtonSize(option.font);
    const qreal contentWidth = row.width() - forget.width() - 12;
    const QFontMetricsF body(option.font);
    const QFontMetricsF callout(calloutFont(option.font));

    qreal badgeWidth = 0;
    if (phrase.kind == core::LearnedPhraseKind::identity)
        badgeWidth = QFontMetricsF(caption2Font(option.font)).horizontalAdvance(localized("Your details")) + 12 + kSpacing;
    const qreal textWidth = std::max<qreal>(contentWidth - badgeWidth, 40);
    const QStringList lines = twoLines(phrase.text, option.font, textWidth);
    qreal widest = 0;
    for (const QString& l : lines)
        widest = std::max(widest, body.horizontalAdvance(l));
    const qreal line1Height = body.height() * lines.size();
    g.text = QRectF(row.left(), row.top(), std::min(widest + 1, textWidth), line1Height);
    if (badgeWidth > 0) {
        const qreal h = QFontMetricsF(caption2Font(option.font)).height() + 3;
        g.badge = QRectF(g.text.right() + kSpacing, row.top() + (body.height() - h) / 2, badgeWidth - kSpacing, h);
    }
    const qreal line2Top = row.top() + line1Height + kLineGap;
    const qreal line2Height = std::max(callout.height(), kIcon);
    g.meter = QRectF(row.left(), line2Top + (line2Height - StrengthMeter::height) / 2, StrengthMeter::width, StrengthMeter::height);
    const QString label = stateLabel(m_sheet.model().offerState(phrase));
    g.stateLabel = QRectF(g.meter.right() + 6, line2Top, callout.horizontalAdvance(label) + 1, line2Height);
    const QStringList top = LearnedPhrasesSheetModel::topBundleIDs(phrase);
    if (!top.isEmpty()) {
        g.dot = QRectF(g.stateLabel.right() + kSpacing, line2Top, callout.horizontalAdvance(kMiddleDot), line2Height);
        qreal x = g.dot.right() + kSpacing;
        for (int i = 0; i < top.size(); ++i) {
            g.icons.emplace_back(x, line2Top + (line2Height - kIcon) / 2, kIcon, kIcon);
            x += kIcon + 3;
        }
    }
    g.height = kRowPad * 2 + line1Height + kLineGap + line2Height;
    g.forget = QRectF(row.right() - forget.width(), option.rect.top() + (g.height - forget.height()) / 2, forget.width(),
                      forget.height());
    return g;
}

QSize LearnedPhraseRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = static_cast<const LearnedPhraseListModel*>(index.model());
    const core::LearnedPhrase* phrase = model->phrase(index.row());
    const int width = option.rect.width() > 0 ? option.rect.width() : LearnedPhrasesSheet::kWidth - 20;
    if (!phrase) {
        QFont caption = option.font;
        caption.setPointSizeF(std::max<qreal>(caption.pointSizeF() - 1.5, 7));
        return {width, int(QFontMetricsF(caption).height() + 10 + 12)};
    }
    QStyleOptionViewItem o = option;
    o.rect = QRect(0, 0, width, 0);
    return {width, int(std::ceil(layout(o, *phrase).height))};
}

void LearnedPhraseRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = static_cast<const LearnedPhraseListModel*>(index.model());
    const core::LearnedPhrase* phrase = model->phrase(index.row());
    const QPalette& palette = option.palette;
    const bool active = m_sheet.isActiveWindow() || !m_sheet.isVisible();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.row() > 0) {
        painter->setPen(QPen(withAlpha(palette.color(QPalette::WindowText), 0.12), 1));
        painter->drawLine(QPointF(option.rect.left() + kInset, option.rect.top() + 0.5),
                          QPointF(option.rect.right() - kInset, option.rect.top() + 0.5));
    }
    if (!phrase) {
        QFont caption = option.font;
        caption.setPointSizeF(std::max<qreal>(caption.pointSizeF() - 1.5, 7));
        painter->setFont(caption);
        painter->setPen(secondaryColor(palette));
        painter->drawText(QRectF(option.rect).adjusted(kInset, 10, -kInset, 0), Qt::AlignLeft | Qt::AlignTop, cappedNoteText());
        painter->restore();
        return;
    }
    const Geometry g = layout(option, *phrase);
    const LearnedPhrasesSheetModel& m = m_sheet.model();
    const LearningService::OfferState state = m.offerState(*phrase);
    const bool offered = state == LearningService::OfferState::offered;

    // Line 1: the text and the details badge.
    painter->setFont(option.font);
    painter->setPen(palette.color(QPalette::WindowText));
    const QStringList lines = twoLines(phrase->text, option.font, g.text.width() + 1);
    const qreal lh = QFontMetricsF(option.font).height();
    for (int i = 0; i < lines.size(); ++i)
        painter->drawText(QRectF(g.text.left(), g.text.top() + i * lh, g.text.width() + 2, lh), Qt::AlignLeft | Qt::AlignVCenter,
                          lines[i]);
    if (!g.badge.isNull()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(secondaryColor(palette), 0.12 / 0.55));
        painter->drawRoundedRect(g.badge, g.badge.height() / 2, g.badge.height() / 2);
        painter->setFont(caption2Font(option.font));
        painter->setPen(secondaryColor(palette));
        painter->drawText(g.badge, Qt::AlignCenter, localized("Your details"));
    }

    // Line 2: strength, state, applications.
    StrengthMeter::paint(*painter, g.meter.bottomLeft(), m.strength(*phrase), offered, active, palette);
    QFont callout = calloutFont(option.font);
    callout.setWeight(offered ? QFont::Medium : QFont::Normal);
    painter->setFont(callout);
    painter->setPen(offered ? secondaryColor(palette) : tertiaryColor(palette));
    painter->drawText(g.stateLabel, Qt::AlignLeft | Qt::AlignVCenter, stateLabel(state));
    if (!g.icons.empty()) {
        painter->setPen(tertiaryColor(palette));
        painter->drawText(g.dot, Qt::AlignCenter, kMiddleDot);
        const QStringList top = LearnedPhrasesSheetModel::topBundleIDs(*phrase);
        for (std::size_t i = 0; i < g.icons.size(); ++i)
            appIconAndName(top[int(i)]).icon.paint(painter, g.icons[i].toRect());
    }

    // The Forget button.
    QStyleOptionButton button;
    button.rect = g.forget.toRect();
    button.text = forgetTitle();
    button.palette = m_sheet.palette();
    button.fontMetrics = QFontMetrics(option.font);
    button.state = QStyle::State_Raised | (m_sheet.canForget() ? QStyle::State_Enabled : QStyle::State_None);
    if (active)
        button.state |= QStyle::State_Active;
    painter->setFont(option.font);
    m_sheet.style()->drawControl(QStyle::CE_PushButton, &button, painter, nullptr);
    painter->restore();
}

bool LearnedPhraseRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                          const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* list = static_cast<const LearnedPhraseListModel*>(model);
    const core::LearnedPhrase* phrase = list->phrase(index.row());
    if (!phrase || !m_sheet.canForget())
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!layout(option, *phrase).forget.contains(mouse->position()))
        return false;
    m_sheet.forget(*phrase);
    return true;
}

bool LearnedPhraseRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                        const QModelIndex& index)
{
    const auto* list = static_cast<const LearnedPhraseListModel*>(index.model());
    const core::LearnedPhrase* phrase = list->phrase(index.row());
    if (!phrase || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Geometry g = layout(option, *phrase);
    const QPointF at = event->pos();
    QString tip;
    if (g.meter.united(g.stateLabel).contains(at)) {
        tip = m_sheet.model().factsText(*phrase);
    } else if (g.forget.contains(at)) {
        tip = m_sheet.canForget() ? localized("QuillBolt stops offering this phrase and won't learn it again.")
                                  : localized("The learned data was saved by a newer version of QuillBolt and can't be "
                                              "changed until you update.");
    } else if (!g.badge.isNull() && g.badge.contains(at)) {
        tip = localized("A detail about you, such as an address or phone number. QuillBolt offers it when you start "
                        "retyping it and never shows it to the model.");
    } else {
        const QStringList top = LearnedPhrasesSheetModel::topBundleIDs(*phrase);
        for (std::size_t i = 0; i < g.icons.size(); ++i) {
            if (g.icons[i].contains(at))
                tip = appIconAndName(top[int(i)]).name;
        }
    }
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace qb::app
