#pragma once
// A small notice box inside a settings form: a bold title, an optional wrapping detail and a
// tone (warning: orange triangle, error: red octagon) that sets the symbol and the tint of the
// faint background and border. The texts are shown as given (callers localize them). No state.
#include <QWidget>

class QLabel;

namespace qb::app {

class InlineCallout final : public QWidget {
    Q_OBJECT
public:
    enum class Tone { warning, error };

    InlineCallout(const QString& title, const QString& detail, Tone tone, QWidget* parent = nullptr);

    Tone tone() const { return m_tone; }
    QColor tint() const;
    QString symbolName() const;
    QLabel* titleLabel() const { return m_title; }
    // Null when the detail is empty.
    QLabel* detailLabel() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone m_tone;
    QLabel* m_title;
    QLabel* m_detail = nullptr;
};

} // namespace qb::app
