#include "QuillBolt/settings/EmojiPicker.h"

#include "Base/text/Graphemes.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/StyleChrome.h"

#include <QEvent>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace qb::app {

std::optional<QString> emojiFromCapturedText(const QString& text)
{
    const QString last = base::text::lastGrapheme(text);
    if (last.isEmpty())
        return std::nullopt;
    return last;
}

const QStringList& emojiPaletteEmoji()
{
    static const QStringList emoji = QString::fromUtf8(
        "✍️ 📝 ✏️ 🖋️ 📚 📖 📓 📎 💼 📊 📈 🗂️ 📅 📬 ✉️ 💬 🗣️ 📣 💡 🔍 "
        "😀 😊 🙂 😎 🤓 🤔 😇 🥳 😌 🤗 👋 👋🏽 👍 👏 🙌 🤝 ✌️ 🙏 💪 🫶 "
        "❤️ 🧡 💛 💚 💙 💜 🖤 ⭐ ✨ 🔥 🌈 ☀️ 🌙 ⚡ 🌊 🌸 🌿 🍀 🌵 🍂 "
        "🎨 🎯 🎓 🎉 🎵 🎬 🏆 🚀 ✈️ 🏠 ☕ 🍵 🍕 🍎 🐱 🐶 🦊 🦉 🐝 🦋 "
        "👩‍💻 🧑‍🏫 👨‍🍳 🧑‍🔬 👩‍🎨 🧠 ⚙️ 🛠️ 🔒 🌍 🇬🇧 🇺🇸 🇩🇪 🇫🇷 🇪🇸 🇮🇹 🇯🇵 🇧🇷 🇮🇳 🏳️‍🌈")
                                     .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return emoji;
}

EmojiPalette::EmojiPalette(QWidget* parent) : QFrame(parent, Qt::Popup), m_field(new QLineEdit(this))
{
    setObjectName(QStringLiteral("emojiPalette"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(localized("Emoji"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    QFont font = this->font();
    font.setPixelSize(20);
    const QStringList& emoji = emojiPaletteEmoji();
    for (qsizetype i = 0; i < emoji.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setText(emoji[i]);
        button->setFont(font);
        button->setAccessibleName(emoji[i]);
        button->setFixedSize(34, 34);
        const QString value = emoji[i];
        connect(button, &QToolButton::clicked, this, [this, value] {
            emit picked(value);
            close();
        });
        m_buttons.append(button);
        grid->addWidget(button, int(i / kColumns), int(i % kColumns));
    }
    layout->addLayout(grid);
    m_field->setPlaceholderText(localized("Type or paste any character"));
    m_field->setAccessibleName(localized("Emoji"));
    connect(m_field, &QLineEdit::textChanged, this, &EmojiPalette::fieldChanged);
    layout->addWidget(m_field);
}

void EmojiPalette::fieldChanged(const QString& text)
{
    const auto last = emojiFromCapturedText(text);
    if (!last)
        return;
    if (*last != text) {
        const QSignalBlocker block(m_field);
        m_field->setText(*last);
    }
    emit picked(*last);
}

EmojiPickerBox::EmojiPickerBox(const QString& emoji, QWidget* parent) : QAbstractButton(parent), m_emoji(emoji)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setToolTip(localized("Click to choose an emoji"));
    setAccessibleName(localized("Emoji"));
    setAccessibleDescription(localized("Opens the emoji picker"));
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, &EmojiPickerBox::openPalette);
}

void EmojiPickerBox::setEmoji(const QString& emoji)
{
    if (emoji == m_emoji)
        return;
    m_emoji = emoji;
    update();
}

void EmojiPickerBox::openPalette()
{
    if (!m_palette) {
        m_palette = new EmojiPalette(this);
        connect(m_palette, &EmojiPalette::picked, this, [this](const QString& text) {
            if (const auto emoji = emojiFromCapturedText(text))
                emit emojiPicked(*emoji);
        });
    }
    m_palette->adjustSize();
    m_palette->move(mapToGlobal(QPoint(kHitOutset, kHitOutset + kSide + 4)));
    m_palette->show();
    m_palette->raise();
    m_palette->captureField()->setFocus();
}

void EmojiPickerBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(kHitOutset, kHitOutset, kSide, kSide);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Button));
    p.drawRoundedRect(box, 7, 7);
    const QColor border = m_hovering ? withOpacity(accentColor(this), 0.6)
                                     : withOpacity(palette().color(QPalette::WindowText), 0.12);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
    QFont font = this->font();
    font.setPixelSize(20);
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(box, Qt::AlignCenter, m_emoji);
}

bool EmojiPickerBox::hitButton(const QPoint& pos) const
{
    QPainterPath area;
    area.addRoundedRect(QRectF(0, 0, kSide + 2 * kHitOutset, kSide + 2 * kHitOutset), 7 + kHitOutset, 7 + kHitOutset);
    return area.contains(QPointF(pos));
}

void EmojiPickerBox::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void EmojiPickerBox::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The accent colour turns grey while the window is inactive.
void EmojiPickerBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace qb::app
