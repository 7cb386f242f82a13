#pragma once
// The multi-line box for one application's custom instructions: a placeholder while empty and a
// rounded frame whose border lights up (accent, 1.5 wide) while it has the focus, grey when the
// window is in the background. Every edit goes to `write` at once; setText() shows the owner's
// value without writing it back.
#include <QPlainTextEdit>

#include <functional>

namespace qb::app {

// The frame of an editable text box: background, radius-7 clip and an inside border.
struct EditorFieldChrome {
    QColor color;
    qreal opacity;
    qreal lineWidth;
    bool operator==(const EditorFieldChrome&) const = default;
};
EditorFieldChrome editorFieldChrome(bool focused, bool windowActive, const QPalette& palette);

class InstructionsEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit InstructionsEditor(std::function<void(const QString&)> write, QWidget* parent = nullptr);
    // Shows `text` when it differs from what the box holds; writes nothing.
    void setText(const QString& text);
    QString text() const { return toPlainText(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyChrome();

    std::function<void(const QString&)> m_write;
    bool m_settingText = false;
};

} // namespace qb::app
