// The inspector view's widgets and their presentation.
#include "AutoCompleteCore/context/ContextInspectorViewController.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qb::core {

namespace {

const char* const columns[] = {"depth", "role", "status", "text"};
const int columnWidths[] = {55, 170, 220, 380};

QFont monospaced(int pointSize)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(pointSize);
    return f;
}

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

} // namespace

ContextInspectorViewController::ContextInspectorViewController(QWidget* parent) : QWidget(parent)
{
    QFont small = font();
    small.setPointSize(11);
    QFont header = font();
    header.setPointSize(12);

    m_appLabel = new QLabel(QStringLiteral("App: -"), this);
    QFont semibold = header;
    semibold.setWeight(QFont::DemiBold);
    m_appLabel->setFont(semibold);
    m_windowLabel = new QLabel(QStringLiteral("Window: -"), this);
    m_windowLabel->setFont(header);
    m_summaryLabel = secondaryLabel(QStringLiteral("Profile: -"), monospaced(11), this);
    m_selectionHintLabel = secondaryLabel(QStringLiteral("Click rows to toggle selection for preview"), small, this);
    m_clearButton = new QPushButton(QStringLiteral("Clear Selection"), this);
    m_saveButton = new QPushButton(QStringLiteral("Save Draft Profile"), this);
    m_saveStatusLabel = secondaryLabel(QString(), small, this);

    m_output = new QPlainTextEdit(this);
    m_output->setReadOnly(true);
    m_output->setFont(monospaced(11));
    m_output->setPlainText(QStringLiteral("Context output preview will appear here."));
    m_output->setFixedHeight(140);

    m_table = new QTableWidget(0, 4, this);
    QStringList titles;
    for (int c = 0; c < 4; ++c) {
        QString title = QString::fromLatin1(columns[c]);
        title[0] = title[0].toUpper();
        titles << title;
        m_table->setColumnWidth(c, columnWidths[c]);
    }
    m_table->setHorizontalHeaderLabels(titles);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setDefaultSectionSize(20);
    m_table->verticalHeader()->hide();
    m_table->setFont(monospaced(11));

    auto* headerBox = new QVBoxLayout;
    headerBox->setSpacing(4);
    headerBox->addWidget(m_appLabel);
    headerBox->addWidget(m_windowLabel);
    headerBox->addWidget(m_summaryLabel);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(m_selectionHintLabel);
    controls->addWidget(m_clearButton);
    controls->addWidget(m_saveButton);
    controls->addStretch();
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->setContentsMargins(12, 12, 12, 12);
    column->addLayout(headerBox);
    column->addLayout(controls);
    column->addWidget(m_saveStatusLabel);
    column->addWidget(m_output);
    column->addWidget(m_table, 1);

    connect(m_clearButton, &QPushButton::clicked, this, &ContextInspectorViewController::clearSelectionTapped);
    connect(m_saveButton, &QPushButton::clicked, this, &ContextInspectorViewController::saveDraftTapped);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { toggleRow(row); });
}

void ContextInspectorViewController::apply(const ContextInspectorData& data)
{
    m_selected = ContextInspectorModel::restrictSelection(data.selectedNodeIDs, data.rows);
    m_baselineOutputText = data.outputText;
    m_visibleTerms = data.visibleTerms;
    m_appLabel->setText(ContextInspectorModel::appLabel(data));
    m_windowLabel->setText(ContextInspectorModel::windowLabel(data));
    m_summaryLabel->setText(ContextInspectorModel::summaryLabel(data, m_selected.size()));
    m_rows = data.rows;
    refreshPreview();
    reloadTable();
}

void ContextInspectorViewController::toggleRow(int index)
{
    if (index < 0 || std::size_t(index) >= m_rows.size())
        return;
    const QString& id = m_rows[std::size_t(index)].id;
    if (!m_selected.remove(id))
        m_selected.insert(id);
    if (onSelectionChanged)
        onSelectionChanged(m_selected);
    m_summaryLabel->setText(ContextInspectorModel::withSelectedCount(m_summaryLabel->text(), m_selected.size()));
    refreshPreview();
    reloadTable();
}

void ContextInspectorViewController::clearSelectionTapped()
{
    if (m_selected.isEmpty())
        return;
    m_selected.clear();
    if (onSelectionChanged)
        onSelectionChanged(m_selected);
    m_summaryLabel->setText(ContextInspectorModel::withSelectedCount(m_summaryLabel->text(), 0));
    refreshPreview();
    reloadTable();
}

void ContextInspectorViewController::saveDraftTapped()
{
    if (onSaveDraftRequested)
        onSaveDraftRequested(m_selected);
}

void ContextInspectorViewController::setSaveStatus(const QString& text, bool error)
{
    m_saveStatusLabel->setText(text);
    QPalette p = m_saveStatusLabel->palette();
    p.setColor(QPalette::WindowText, error ? QColor(Qt::red) : palette().color(QPalette::PlaceholderText));
    m_saveStatusLabel->setForegroundRole(QPalette::WindowText);
    m_saveStatusLabel->setPalette(p);
}

void ContextInspectorViewController::refreshPreview()
{
    m_output->setPlainText(ContextInspectorModel::outputPreview(m_rows, m_selected, m_baselineOutputText, m_visibleTerms));
}

void ContextInspectorViewController::reloadTable()
{
    m_table->setRowCount(int(m_rows.size()));
    for (int r = 0; r < int(m_rows.size()); ++r) {
        const ContextInspectorRow& row = m_rows[std::size_t(r)];
        const bool selected = m_selected.contains(row.id);
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(ContextInspectorModel::cellText(row, QString::fromLatin1(columns[c]), selected));
            item->setForeground(selected ? QBrush(Qt::darkGreen) : palette().brush(QPalette::Text));
            m_table->setItem(r, c, item);
        }
    }
}

} // namespace qb::core
