#include "QuillBolt/settings/InstructionsEditor.h"

#include "QuillBolt/app/Text.h"

#include <QPainter>

namespace qb::app {

EditorFieldChrome editorFieldChrome(bool focused, bool windowActive, const QPalette& palette)
{
    if (!focused)
        return {palette.color(QPalette::WindowText), 0.12, 1.0};
    return {windowActive ? palette.color(QPalette::Highlight) : QColor(142, 142, 147), 0.7, 1.5};
}

InstructionsEditor::InstructionsEditor(std::function<void(const QString&)> write, QWidget* parent)
    : QPlainTextEdit(parent), m_write(std::move(write))
{
    setObjectName(QStringLiteral("instructionsEditor"));
    setAccessibleName(localized("Custom instructions"));
    setPlaceholderText(localized("Add instructions just for this app\u2026"));
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(6, 6, 6, 6);
    setMinimumHeight(64 + 16);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText && m_write)
            m_write(toPlainText());
    });
    applyChrome();
}

void InstructionsEditor::setText(const QString& text)
{
    if (text == toPlainText())
        return;
    m_settingText = true;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    m_settingText = false;
}

void InstructionsEditor::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
}

void InstructionsEditor::applyChrome()
{
    const bool active = !window() || window()->isActiveWindow();
    const EditorFieldChrome chrome = editorFieldChrome(hasFocus(), active, palette());
    QColor border = chrome.color;
    border.setAlphaF(float(chrome.opacity));
    const QString style = QStringLiteral("QPlainTextEdit { background: palette(base); border-radius: 7px;"
                                         " border: %1px solid %2; }")
                              .arg(chrome.lineWidth)
                              .arg(border.name(QColor::HexArgb));
    if (styleSheet() != style)
        setStyleSheet(style);
}

void InstructionsEditor::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    applyChrome();
}

void InstructionsEditor::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    applyChrome();
}

} // namespace qb::app
