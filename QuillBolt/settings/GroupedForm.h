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

private:
    QWidget* m_body;
    QVBoxLayout* m_column;
};

// A row of a label on the leading side and a control on the trailing side.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent = nullptr);

} // namespace qb::app
