#include "QuillBolt/settings/StyleRail.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/settings/StyleAvatarView.h"
#include "QuillBolt/settings/StyleChrome.h"
#include "QuillBolt/settings/StyleNames.h"

#include <QEvent>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qb::app {

namespace {

class StyleListItemAccessible final : public QAccessibleWidget {
public:
    explicit StyleListItemAccessible(StyleListItem* item) : QAccessibleWidget(item, QAccessible::ListItem) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = item()->isSelected();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction(), StyleListItem::setAsDefaultActionName()};
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            item()->click();
        else if (name == StyleListItem::setAsDefaultActionName())
            emit item()->activated();
    }

private:
    StyleListItem* item() const { return static_cast<StyleListItem*>(widget()); }
};

QAccessibleInterface* styleListItemAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(StyleListItem::staticMetaObject.className()))
        if (auto* item = qobject_cast<StyleListItem*>(object))
            return new StyleListItemAccessible(item);
    return nullptr;
}

} // namespace

QString StyleListItem::setAsDefaultActionName()
{
    return localized("Set as Default");
}

StyleListItem::StyleListItem(const core::WritingStyle& style, bool isSelected, bool isActive, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_selected(isSelected), m_active(isActive)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(localized("Double-click to set as default"));
    setAttribute(Qt::WA_Hover);
    static const bool installed = [] {
        QAccessible::installFactory(styleListItemAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    updateAccessibility();
}

void StyleListItem::setState(const core::WritingStyle& style, bool isSelected, bool isActive)
{
    if (style == m_style && isSelected == m_selected && isActive == m_active)
        return;
    m_style = style;
    m_selected = isSelected;
    m_active = isActive;
    updateAccessibility();
    update();
}

void StyleListItem::updateAccessibility()
{
    const QString name = styleDisplayName(m_style);
    setAccessibleName(m_active ? localized("%1, default style").arg(name) : name);
    setAccessibleDescription(m_selected ? localized("selected") : QString());
}

void StyleListItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintSidebarRow(p, QRectF(rect()), 7, sidebarRowFill(m_selected, isActiveWindow(), isDown(), m_hovering), palette());
    const QRectF content = QRectF(rect()).adjusted(8, 5, -8, -5);
    paintStyleAvatar(p, QPointF(content.left(), (height() - kAvatarSize) / 2.0), kAvatarSize, m_style.emoji,
                     styleColorOrSlate(m_style.colorID), palette());
    qreal right = content.right();
    if (m_active) {
        const QRectF dot(right - 2 - 8, (height() - 8) / 2.0, 8, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(accentColor(this));
        p.drawEllipse(dot);
        right = dot.left() - 6;
    }
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(m_selected ? QFont::Medium : QFont::Normal);
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    const qreal left = content.left() + kAvatarSize + 10;
    const QRectF nameRect(left, 0, std::max<qreal>(0, right - left), height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(styleDisplayName(m_style), Qt::ElideRight, int(nameRect.width())));
}

void StyleListItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    QAbstractButton::mouseDoubleClickEvent(event);
    emit activated();
}

void StyleListItem::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StyleListItem::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

StyleRail::StyleRail(QWidget* parent)
    : QWidget(parent), m_newStyle(new QPushButton(localized("New Style"), this)), m_list(new QWidget),
      m_listLayout(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("styleRail"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 1, 0);
    layout->setSpacing(0);
    m_newStyle->setAccessibleName(localized("New Style"));
    m_newStyle->setDefault(true);
    m_newStyle->setMinimumHeight(30);
    {
        QPixmap plus(14, 14);
        plus.fill(Qt::transparent);
        QPainter p(&plus);
        drawStyleSymbol(p, QStringLiteral("plus"), QRectF(0, 0, 14, 14), palette().color(QPalette::HighlightedText));
        p.end();
        m_newStyle->setIcon(QIcon(plus));
    }
    QPalette buttonPalette = m_newStyle->palette();
    buttonPalette.setColor(QPalette::Button, buttonPalette.color(QPalette::Highlight));
    buttonPalette.setColor(QPalette::ButtonText, buttonPalette.color(QPalette::HighlightedText));
    m_newStyle->setPalette(buttonPalette);
    connect(m_newStyle, &QPushButton::clicked, this, &StyleRail::createRequested);
    auto* buttonBox = new QVBoxLayout;
    buttonBox->setContentsMargins(14, 20, 14, 12);
    buttonBox->addWidget(m_newStyle);
    layout->addLayout(buttonBox);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_listLayout->setContentsMargins(10, 8, 10, 10);
    m_listLayout->setSpacing(3);
    m_listLayout->addStretch(1);
    scroll->setWidget(m_list);
    layout->addWidget(scroll, 1);
}

void StyleRail::setStyles(const QList<core::WritingStyle>& styles, const QUuid& selectedID, const QUuid& activeID)
{
    bool sameRows = styles.size() == m_rows.size();
    for (qsizetype i = 0; sameRows && i < styles.size(); ++i)
        sameRows = styles[i].id() == m_rows[i]->style().id();
    if (!sameRows) {
        for (StyleListItem* row : m_rows) {
            m_listLayout->removeWidget(row);
            row->hide();
            row->deleteLater(); // a row may be the sender of the click being handled
        }
        m_rows.clear();
        for (const core::WritingStyle& style : styles) {
            auto* row = new StyleListItem(style, false, false, m_list);
            const QUuid id = style.id();
            connect(row, &QAbstractButton::clicked, this, [this, id] { emit styleSelected(id); });
            connect(row, &StyleListItem::activated, this, [this, id] { emit styleActivated(id); });
            m_listLayout->insertWidget(m_listLayout->count() - 1, row);
            m_rows.append(row);
        }
    }
    for (qsizetype i = 0; i < styles.size(); ++i)
        m_rows[i]->setState(styles[i], styles[i].id() == selectedID, styles[i].id() == activeID);
}

void StyleRail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window).darker(pal.color(QPalette::Window).lightness() > 128 ? 104 : 90));
    p.fillRect(rect(), withOpacity(pal.color(QPalette::Window), 0.42));
    p.fillRect(QRect(width() - 1, 0, 1, height()), withOpacity(pal.color(QPalette::WindowText), 0.12));
}

// The accent colour turns grey while the window is inactive.
void StyleListItem::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace qb::app
