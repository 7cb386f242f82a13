#include "QuillBolt/settings/AppStyleAssignment.h"

#include "QuillBolt/app/MenuModel.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/StyleAvatarView.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

namespace qb::app {

using core::WritingStyle;

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isTrimmedSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimSpaces(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isTrimmedSpace(text[b]))
        ++b;
    while (e > b && isTrimmedSpace(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

// Positions of grapheme boundaries after each user-perceived character.
QList<qsizetype> graphemeEnds(const QString& text)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        ends.append(finder.position());
    return ends;
}

void paintAvatar(QPainter& p, const QRectF& rect, const std::optional<WritingStyle>& style, const QPalette& palette)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (!style) {
        QLinearGradient g(rect.topLeft(), rect.bottomRight());
        g.setColorAt(0, QColor(120, 110, 255));
        g.setColorAt(1, QColor(70, 170, 255));
        p.setBrush(g);
        p.drawEllipse(rect);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(int(rect.height() * 0.5));
        p.setFont(f);
        p.drawText(rect, Qt::AlignCenter, QStringLiteral("\u2728"));
        return;
    }
    paintStyleAvatar(p, rect.topLeft(), rect.width(), style->emoji, styleColorOrSlate(style->colorID), palette);
}

} // namespace

QString AppStyleAssignment::gist(const WritingStyle& style, int maxLength, const AutoPrompt& autoPrompt)
{
    QString text = style.prompt;
    if (text.isEmpty() && autoPrompt)
        text = autoPrompt(style.language);
    QStringList pieces;
    QString current;
    for (QChar c : text) {
        if (isLineBreak(c)) {
            if (!current.isEmpty())
                pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    if (!pieces.isEmpty())
        text = trimSpaces(pieces.first());
    const QList<qsizetype> ends = graphemeEnds(text);
    if (ends.size() <= maxLength)
        return text;
    return trimSpaces(text.left(maxLength > 0 ? ends[maxLength - 1] : 0)) + QStringLiteral("\u2026");
}

void AppStyleAssignment::sortDefaultFirst(QList<WritingStyle>& styles)
{
    std::stable_sort(styles.begin(), styles.end(), [](const WritingStyle& a, const WritingStyle& b) {
        if (a.isDefault != b.isDefault)
            return a.isDefault;
        return a.sortIndex < b.sortIndex;
    });
}

WritingStyle AppStyleAssignment::selectedStyle(const WritingConfigStore& store, const std::optional<QUuid>& assigned)
{
    if (assigned)
        for (const WritingStyle& s : store.styles())
            if (s.id() == *assigned)
                return s;
    return store.activeStyle();
}

QString AppStyleAssignment::title(const WritingConfigStore& store, const std::optional<QUuid>& assigned)
{
    if (!assigned)
        return localized("Auto");
    return styleDisplayName(selectedStyle(store, assigned));
}

QString AppStyleAssignment::summary(const WritingConfigStore& store, const std::optional<QUuid>& assigned,
                                    const AutoPrompt& autoPrompt)
{
    if (!assigned)
        return localized("Uses your default writing style (%1)").arg(styleDisplayName(store.activeStyle()));
    return gist(selectedStyle(store, assigned), kGistLength, autoPrompt);
}

QPointF AppStyleAssignment::anchorUnitPoint(const QSizeF& size)
{
    return {1.0 - 7.0 / std::max(1.0, size.width()), 0.5 + 16.0 / std::max(1.0, size.height())};
}

// --- AppStyleAssignmentRow ----------------------------------------------------------------------

AppStyleAssignmentRow::AppStyleAssignmentRow(WritingConfigStore& store, std::function<std::optional<QUuid>()> read,
                                             std::function<void(const std::optional<QUuid>&)> write,
                                             AppStyleAssignment::AutoPrompt autoPrompt, QWidget* parent)
    : QAbstractButton(parent), m_store(store), m_read(std::move(read)), m_write(std::move(write)),
      m_autoPrompt(std::move(autoPrompt))
{
    setObjectName(QStringLiteral("styleAssignment"));
    setToolTip(localized("Change writing style"));
    setAccessibleName(localized("Change writing style"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &AppStyleAssignmentRow::openPicker);
    m_stylesSubscription = store.observe(WritingConfigStore::Property::styles, [this] { refresh(); });
    refresh();
}

AppStyleAssignmentRow::~AppStyleAssignmentRow() = default;

void AppStyleAssignmentRow::refresh()
{
    setAccessibleDescription(titleText());
    update();
}

QString AppStyleAssignmentRow::titleText() const
{
    return AppStyleAssignment::title(m_store, m_read());
}

QString AppStyleAssignmentRow::summaryText() const
{
    return AppStyleAssignment::summary(m_store, m_read(), m_autoPrompt);
}

AppStylePickerList* AppStyleAssignmentRow::picker() const
{
    return m_picker.data();
}

void AppStyleAssignmentRow::openPicker()
{
    if (m_picker)
        return;
    const auto assigned = m_read();
    QList<AppStylePickerList::Entry> entries;
    entries.append({std::nullopt, localized("Auto"),
                    localized("Uses your default writing style (%1)").arg(styleDisplayName(m_store.activeStyle())),
                    !assigned});
    QList<WritingStyle> styles = m_store.styles();
    AppStyleAssignment::sortDefaultFirst(styles);
    for (const WritingStyle& s : styles)
        entries.append({s.id(), styleDisplayName(s), AppStyleAssignment::gist(s, AppStyleAssignment::kGistLength, m_autoPrompt),
                        assigned && *assigned == s.id()});
    m_picker = new AppStylePickerList(entries, width(), [this](const std::optional<QUuid>& id) { pick(id); }, this);
    const QPointF unit = AppStyleAssignment::anchorUnitPoint(QSizeF(size()));
    const QPoint anchor = mapToGlobal(QPoint(int(unit.x() * width()), int(unit.y() * height())));
    m_picker->move(anchor.x() - m_picker->width() + 7, anchor.y());
    m_picker->show();
}

void AppStyleAssignmentRow::pick(const std::optional<QUuid>& id)
{
    m_write(id);
    if (m_picker) {
        m_picker->close();
        m_picker->deleteLater();
        m_picker = nullptr;
    }
    refresh();
}

QSize AppStyleAssignmentRow::sizeHint() const
{
    return {360, 52};
}

void AppStyleAssignmentRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto assigned = m_read();
    const QRectF avatar(0, (height() - 38) / 2.0, 38, 38);
    paintAvatar(p, avatar, assigned ? std::optional(AppStyleAssignment::selectedStyle(m_store, assigned)) : std::nullopt,
                palette());
    const QRectF chevron(width() - 26, (height() - 22) / 2.0, 26, 22);
    QColor chip = palette().color(QPalette::WindowText);
    chip.setAlphaF(m_hovering ? 0.12f : 0.06f);
    p.setPen(Qt::NoPen);
    p.setBrush(chip);
    p.drawRoundedRect(chevron, 5, 5);
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(chevron, Qt::AlignCenter, QStringLiteral("\u2195"));
    const qreal textLeft = avatar.right() + 12;
    const qreal textWidth = chevron.left() - 8 - textLeft;
    QFont titleFont = font();
    titleFont.setWeight(QFont::Medium);
    p.setFont(titleFont);
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics tm(titleFont);
    p.drawText(QRectF(textLeft, height() / 2.0 - tm.height() - 1, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(titleText(), Qt::ElideRight, int(textWidth)));
    p.setFont(font());
    p.setPen(palette().color(QPalette::PlaceholderText));
    const QFontMetrics sm(font());
    p.drawText(QRectF(textLeft, height() / 2.0 + 1, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(summaryText(), Qt::ElideRight, int(textWidth)));
}

void AppStyleAssignmentRow::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AppStyleAssignmentRow::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// --- AppStylePickerList -------------------------------------------------------------------------

AppStylePickerList::AppStylePickerList(QList<Entry> entries, int width,
                                       std::function<void(const std::optional<QUuid>&)> onPick, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_entries(std::move(entries)), m_onPick(std::move(onPick))
{
    setObjectName(QStringLiteral("stylePicker"));
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        auto* button = new QPushButton(column);
        button->setObjectName(QStringLiteral("entry%1").arg(i));
        button->setFlat(true);
        button->setText(e.name + QStringLiteral("\n") + e.gist + (e.isSelected ? QStringLiteral("   \u2713") : QString()));
        button->setAccessibleName(e.isSelected ? localized("%1, selected").arg(e.name) : e.name);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 8px;"));
        connect(button, &QPushButton::clicked, this, [this, i] { pick(i); });
        layout->addWidget(button);
        if (i == 0) {
            auto* line = new QFrame(column);
            line->setFrameShape(QFrame::HLine);
            layout->addWidget(line);
        }
    }
    scroll->setWidget(column);
    outer->addWidget(scroll);
    const int w = std::max(280, width);
    resize(w, std::min(420, column->sizeHint().height() + 4));
}

void AppStylePickerList::pick(int index)
{
    if (index >= 0 && index < m_entries.size() && m_onPick)
        m_onPick(m_entries[index].id);
}

} // namespace qb::app
