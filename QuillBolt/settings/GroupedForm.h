#pragma once
// The grouped form the settings tabs are made of: a scrolling column of titled section cards.
#include <QScrollArea>

class QGroupBox;
class QVBoxLayout;

namespace qb::app {

class GroupedForm final : public QScrollArea {
    Q_OBJECT
public:
    explicit GroupedForm(QWidget* parent = nullptr, int maxWidth = 760);
    // A new section card headed `title` (empty: no heading); rows go into its layout.
    QVBoxLayout* addSection(const QString& title, const QString& objectName = {});
    QGroupBox* section(const QString& objectName) const;
    QWidget* body() const { return m_body; }
    QVBoxLayout* column() const { return m_column; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Keeps the content at least as tall as its rows need at the current width, so the form
    // scrolls instead of squeezing rows (wrapped captions report their height only per width).
    void fitContentHeight();

    QWidget* m_body;
    QVBoxLayout* m_column;
};

class CaptionedRow;
// A captioned row whose control takes the whole width (a row with a trailing control).
CaptionedRow* wideCaptionedRow(const QString& caption, QWidget* control, QWidget* parent = nullptr);

// A row of a label on the leading side and a control on the trailing side.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent = nullptr);

} // namespace qb::app
