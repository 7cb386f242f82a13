#pragma once
// How a writing style's emoji is chosen: a 34 × 34 box showing the current emoji opens the
// program's own emoji popup below it, a grid of emoji plus a one-line field that takes any typed
// or pasted character. Whatever arrives — a grid pick or the field's new text — is cut to its last
// user-perceived character (extended grapheme cluster: a flag, a skin-toned hand or a joined
// sequence stays whole), and that character becomes the emoji; an empty text changes nothing.
// Anything may become the emoji this way, letters and digits included. Main thread.
#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <optional>

class QLineEdit;

namespace qb::app {

// The last grapheme of `text`; nothing for an empty text.
std::optional<QString> emojiFromCapturedText(const QString& text);

// The grid's emoji, in order.
const QStringList& emojiPaletteEmoji();

// The popup: the grid (one flat button per emoji, its text as accessible name) above the capture
// field. A grid click emits `picked` with that emoji and closes the popup; a change of the field
// emits `picked` with the field's last character and leaves only that character in the field.
class EmojiPalette final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kColumns = 10;
    explicit EmojiPalette(QWidget* parent = nullptr);

    QLineEdit* captureField() const { return m_field; }
    const QList<QAbstractButton*>& emojiButtons() const { return m_buttons; }

signals:
    void picked(const QString& emoji);

private:
    void fieldChanged(const QString& text);

    QLineEdit* m_field;
    QList<QAbstractButton*> m_buttons;
};

// The box: rounded 34 × 34 on the control colour, border in the accent colour at 60 % while the
// pointer is over it, else primary at 12 %; the emoji at 20 centred; a click counts up to 4 beyond
// its edge. Clicking opens the popup below the box; each pick is handed to onPick.
class EmojiPickerBox final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSide = 34;
    static constexpr int kHitOutset = 4;

    explicit EmojiPickerBox(const QString& emoji, QWidget* parent = nullptr);

    void setEmoji(const QString& emoji);
    const QString& emoji() const { return m_emoji; }
    bool isHovering() const { return m_hovering; }
    // The open popup; null when none is open.
    EmojiPalette* emojiPalette() const { return m_palette; }
    // Opens (or raises) the popup below the box.
    void openPalette();
    QSize sizeHint() const override { return {kSide + 2 * kHitOutset, kSide + 2 * kHitOutset}; }

signals:
    // The character the popup delivered, already cut to its last grapheme.
    void emojiPicked(const QString& emoji);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_emoji;
    bool m_hovering = false;
    QPointer<EmojiPalette> m_palette;
};

} // namespace qb::app
