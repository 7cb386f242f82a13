#pragma once
// The content of the developer inspector panel: application and window labels, the profile summary
// with node counts, an output preview with the visible terms, and a table of every snapshot node
// (depth, role, status, text). Clicking a row toggles it into the selection (the table never shows
// its own highlight); the preview then shows only the selected nodes' text. Presentation and
// selection only: data arrives through apply(), selection changes and save requests leave through
// the two callbacks. Main thread only.
#include "AutoCompleteCore/context/ContextInspectorModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace qb::core {

class ContextInspectorViewController : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextInspectorViewController)

public:
    explicit ContextInspectorViewController(QWidget* parent = nullptr);

    void apply(const ContextInspectorData& data);
    void clearSelectionTapped();
    void saveDraftTapped();
    // Toggles the row at `index` (an index outside the rows does nothing).
    void toggleRow(int index);
    // The manager's status line; `error` shows it in red.
    void setSaveStatus(const QString& text, bool error);

    std::function<void(const QSet<QString>&)> onSelectionChanged;
    std::function<void(const QSet<QString>&)> onSaveDraftRequested;

    const QSet<QString>& selectedNodeIDs() const { return m_selected; }
    QLabel* appLabel() const { return m_appLabel; }
    QLabel* windowLabel() const { return m_windowLabel; }
    QLabel* summaryLabel() const { return m_summaryLabel; }
    QLabel* saveStatusLabel() const { return m_saveStatusLabel; }
    QPlainTextEdit* outputTextView() const { return m_output; }
    QTableWidget* tableView() const { return m_table; }
    QPushButton* clearSelectionButton() const { return m_clearButton; }
    QPushButton* saveDraftButton() const { return m_saveButton; }

private:
    void refreshPreview();
    void reloadTable();

    QLabel* m_appLabel = nullptr;
    QLabel* m_windowLabel = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QLabel* m_selectionHintLabel = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QLabel* m_saveStatusLabel = nullptr;
    QPlainTextEdit* m_output = nullptr;
    QTableWidget* m_table = nullptr;

    std::vector<ContextInspectorRow> m_rows;
    QString m_baselineOutputText;
    QStringList m_visibleTerms;
    QSet<QString> m_selected;
};

} // namespace qb::core
