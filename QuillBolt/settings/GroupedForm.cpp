#include "QuillBolt/settings/GroupedForm.h"

#include "QuillBolt/settings/SettingsControls.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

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
    outer->installEventFilter(this);
}

void GroupedForm::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fitContentHeight();
}

bool GroupedForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        fitContentHeight();
    return QScrollArea::eventFilter(watched, event);
}

void GroupedForm::fitContentHeight()
{
    QWidget* content = widget();
    if (!content || !content->layout())
        return;
    const int width = viewport()->width();
    const int needed = content->layout()->hasHeightForWidth() ? content->layout()->totalHeightForWidth(width)
                                                              : content->layout()->totalMinimumSize().height();
    const int minimum = std::max(needed, content->layout()->totalMinimumSize().height());
    if (content->minimumHeight() != minimum)
        content->setMinimumHeight(minimum);
}

QVBoxLayout* GroupedForm::addSection(const QString& title, const QString& objectName)
{
    auto* box = new QGroupBox(title, m_body);
    box->setObjectName(objectName.isEmpty() ? title : objectName);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // the form scrolls, never squeezes
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    m_column->insertWidget(m_column->count() - 1, box);
    return layout;
}

QGroupBox* GroupedForm::section(const QString& objectName) const
{
    return m_body->findChild<QGroupBox*>(objectName, Qt::FindDirectChildrenOnly);
}

CaptionedRow* wideCaptionedRow(const QString& caption, QWidget* control, QWidget* parent)
{
    auto* row = new CaptionedRow(caption, control, parent);
    row->layout()->setAlignment(control, Qt::Alignment());
    return row;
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
