#include "QuillBolt/settings/GroupedForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qb::app {

GroupedForm::GroupedForm(QWidget* parent, int maxWidth) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(20, 12, 20, 20);
    m_body = new QWidget(outer);
    m_body->setMaximumWidth(maxWidth);
    m_column = new QVBoxLayout(m_body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
    m_column->addStretch(1);
    centre->addWidget(m_body);
    setWidget(outer);
}

QVBoxLayout* GroupedForm::addSection(const QString& title, const QString& objectName)
{
    auto* box = new QGroupBox(title, m_body);
    box->setObjectName(objectName.isEmpty() ? title : objectName);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    m_column->insertWidget(m_column->count() - 1, box);
    return layout;
}

QGroupBox* GroupedForm::section(const QString& objectName) const
{
    return m_body->findChild<QGroupBox*>(objectName, Qt::FindDirectChildrenOnly);
}

QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    text->setObjectName(QStringLiteral("label"));
    layout->addWidget(text);
    layout->addStretch(1);
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

} // namespace qb::app
