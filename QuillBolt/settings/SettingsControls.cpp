#include "QuillBolt/settings/SettingsControls.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/FocusRingOverlay.h"
#include "QuillBolt/settings/SettingTexts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qb::app {

using core::InputFieldPolicy;

namespace {

QColor withAlpha(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// Rounded rectangle filled, then outlined 1 wide inside the same shape.
void drawCard(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, radius, radius);
    if (border.alpha() == 0)
        return;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

void drawCapsule(QPainter& p, const QRectF& rect, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
}

// One tile of the picker: the mini preview of two schematic fields above the policy's label.
class PolicyTile final : public QAbstractButton {
public:
    static constexpr int kContentWidth = 110;
    static constexpr int kPadding = 8;
    static constexpr int kPreviewHeight = 42;

    PolicyTile(InputFieldPolicy policy, QWidget* parent) : QAbstractButton(parent), m_policy(policy)
    {
        setText(inputFieldPolicyLabel(policy));
        setAccessibleName(text());
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedWidth(kContentWidth + 2 * kPadding);
    }

    QSize sizeHint() const override
    {
        const int labelHeight = fontMetrics().height() * 2;
        return {kContentWidth + 2 * kPadding, kPadding + kPreviewHeight + 8 + labelHeight + kPadding};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        const QColor primary = palette().color(QPalette::WindowText);
        const QColor secondary = palette().color(QPalette::PlaceholderText);
        const bool selected = isChecked();
        drawCard(p, QRectF(rect()), 9, selected ? withAlpha(accent, 0.07) : withAlpha(primary, 0.025),
                 selected ? withAlpha(accent, 0.35) : withAlpha(primary, 0.07));

        // The preview: a small field above a large one; accent lines stand for a suggestion.
        const QRectF preview(kPadding, kPadding, kContentWidth, kPreviewHeight);
        drawCard(p, preview, 7, withAlpha(primary, 0.035), selected ? withAlpha(accent, 0.14) : Qt::transparent);
        const QRectF inner = preview.adjusted(7, 6, -7, -6);
        const QRectF small(inner.left(), inner.top(), inner.width(), 9);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.06));
        p.drawRoundedRect(small, 4, 4);
        if (m_policy == InputFieldPolicy::everywhere)
            drawCapsule(p, QRectF(small.left() + 6, small.center().y() - 1.5, 34, 3), withAlpha(accent, 0.55));
        else
            drawCapsule(p, QRectF(small.left() + 6, small.center().y() - 1.5, 20, 3), withAlpha(secondary, 0.22));
        const QRectF large(inner.left(), small.bottom() + 5, inner.width(), 16);
        p.setBrush(withAlpha(primary, 0.06));
        p.drawRoundedRect(large, 5, 5);
        const qreal top = large.center().y() - (3 + 3 + 3) / 2.0;
        drawCapsule(p, QRectF(large.left() + 6, top, 36, 3), withAlpha(accent, 0.55));
        drawCapsule(p, QRectF(large.left() + 6, top + 6, 26, 3), withAlpha(accent, 0.35));

        // The label: medium weight, at most two lines, shrinking to 85 % before it is cut.
        QFont font = this->font();
        font.setWeight(QFont::Medium);
        const QRectF labelRect(kPadding, preview.bottom() + 8, kContentWidth, height() - preview.bottom() - 8 - kPadding);
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        for (const qreal scale : {1.0, 0.95, 0.9, 0.85}) {
            QFont scaled = font;
            scaled.setPointSizeF(font.pointSizeF() * scale);
            const QFontMetricsF m(scaled);
            if (m.boundingRect(labelRect, flags, text()).height() <= m.lineSpacing() * 2 + 0.5 || scale == 0.85) {
                p.setFont(scaled);
                break;
            }
        }
        p.setPen(primary);
        p.drawText(labelRect, flags, text());
    }

private:
    InputFieldPolicy m_policy;
};

} // namespace

SettingCaption::SettingCaption(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setWordWrap(true);
    setAlignment(Qt::AlignLeading | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setTextFormat(Qt::PlainText);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    setPalette(pal);
}

CaptionedRow::CaptionedRow(const QString& caption, QWidget* control, QWidget* parent)
    : QWidget(parent), m_control(control), m_caption(new SettingCaption(caption, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(control, 0, Qt::AlignLeading);
    layout->addWidget(m_caption);
}

NativeSwitch::NativeSwitch(const QString& accessibilityLabel, const QString& accessibilityIdentifier, QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setAccessibleName(accessibilityLabel);
    setObjectName(accessibilityIdentifier);
    setFocusPolicy(Qt::StrongFocus);
    setProperty(FocusRingOverlay::kOwnFocusRing, true);
    setCursor(Qt::PointingHandCursor);
    // Natural width, never stretched or squeezed sideways.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // A copy: the write may rebind this switch (the view redraws) while it runs.
        if (!m_updating && m_write) {
            const auto write = m_write;
            write(on);
        }
        update();
    });
}

void NativeSwitch::setBinding(bool isOn, std::function<void(bool)> write)
{
    if (isChecked() != isOn) {
        m_updating = true;
        setChecked(isOn);
        m_updating = false;
        ++m_stateChanges;
    }
    m_write = std::move(write);
}

QSize NativeSwitch::sizeHint() const
{
    return QSize(kTrackWidth, kTrackHeight).grownBy(QMargins(kRingRoom, kRingRoom, kRingRoom, kRingRoom));
}

void NativeSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(kRingRoom, kRingRoom, -kRingRoom, -kRingRoom);
    const QColor on = palette().color(QPalette::Highlight);
    const QColor off = withAlpha(palette().color(QPalette::WindowText), 0.18);
    if (hasFocus()) {
        // Around the track with a gap of window background, so it shows over either state.
        const qreal inset = kRingWidth / 2.0;
        const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(on, kRingWidth));
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    if (!isEnabled())
        p.setOpacity(0.5);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

InputFieldPolicyPicker::InputFieldPolicyPicker(InputFieldPolicy selection, QWidget* parent)
    : QWidget(parent), m_selection(selection), m_caption(new SettingCaption(inputFieldPolicyCaption(selection), this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(30);
    auto* left = new QVBoxLayout;
    left->setSpacing(3);
    left->addWidget(new QLabel(localized("Appearance"), this));
    left->addWidget(m_caption);
    left->addStretch(1);
    row->addLayout(left, 1);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    for (const InputFieldPolicy policy : core::allCases<InputFieldPolicy>()) {
        auto* tile = new PolicyTile(policy, this);
        tile->setChecked(policy == selection);
        connect(tile, &QAbstractButton::clicked, this, [this, policy, tile] {
            tile->setChecked(m_selection == policy); // tiles do not toggle themselves
            choose(policy);
        });
        m_tiles << tile;
        tiles->addWidget(tile, 0, Qt::AlignVCenter);
    }
    row->addLayout(tiles);
    row->setAlignment(tiles, Qt::AlignTop);
}

void InputFieldPolicyPicker::setSelection(InputFieldPolicy policy)
{
    m_selection = policy;
    m_caption->setText(inputFieldPolicyCaption(policy));
    const auto cases = core::allCases<InputFieldPolicy>();
    for (qsizetype i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setChecked(cases[std::size_t(i)] == policy);
}

QString InputFieldPolicyPicker::captionText() const
{
    return m_caption->text();
}

QAbstractButton* InputFieldPolicyPicker::tile(InputFieldPolicy policy) const
{
    const auto cases = core::allCases<InputFieldPolicy>();
    for (qsizetype i = 0; i < m_tiles.size(); ++i)
        if (cases[std::size_t(i)] == policy)
            return m_tiles[i];
    return nullptr;
}

void InputFieldPolicyPicker::choose(InputFieldPolicy policy)
{
    if (policy == m_selection)
        return;
    setSelection(policy);
    emit selectionChosen(policy);
}

SidebarRowFill sidebarRowFill(bool isSelected, bool windowActive, bool isPressed, bool isHovering)
{
    using C = SidebarRowFill::Color;
    if (isSelected && !windowActive)
        return {C::systemGrey, isPressed ? 0.22 : 0.14};
    if (isSelected)
        return {C::accent, isPressed ? 0.22 : 0.14};
    if (isPressed)
        return {C::primary, 0.09};
    if (isHovering)
        return {C::primary, 0.05};
    return {C::clear, 0};
}

void paintSidebarRow(QPainter& painter, const QRectF& rect, qreal cornerRadius, SidebarRowFill fill,
                     const QPalette& palette)
{
    QColor color;
    switch (fill.color) {
    case SidebarRowFill::Color::clear: return;
    case SidebarRowFill::Color::accent: color = palette.color(QPalette::Highlight); break;
    case SidebarRowFill::Color::primary: color = palette.color(QPalette::WindowText); break;
    case SidebarRowFill::Color::systemGrey: color = QColor(0x8e, 0x8e, 0x93); break;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(color, fill.opacity));
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    painter.restore();
}

} // namespace qb::app
