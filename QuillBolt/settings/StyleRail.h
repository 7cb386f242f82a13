#pragma once
// The writing tab's left rail: the "New Style" button above the list of styles. A row shows the
// style's avatar and display name, and a dot when it is the default style. A click selects the
// row; a double click selects it and then makes it the default style. Rows are updated in place
// while the list keeps its styles and order, so a row is never replaced under a click. Main
// thread.
#include "AutoCompleteCore/configuration/WritingStyle.h"

#include <QAbstractButton>
#include <QList>
#include <QUuid>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace qb::app {

// To assistive technologies a row is one element named after its style (", default style" added
// for the default one), selected while it is, with the named action "Set as Default" beside the
// press action.
class StyleListItem final : public QAbstractButton {
    Q_OBJECT
public:
    // The name of the row's accessibility action that makes its style the default one.
    static QString setAsDefaultActionName();

    static constexpr int kHeight = 40;
    static constexpr int kAvatarSize = 30;

    StyleListItem(const core::WritingStyle& style, bool isSelected, bool isActive, QWidget* parent = nullptr);
    void setState(const core::WritingStyle& style, bool isSelected, bool isActive);
    const core::WritingStyle& style() const { return m_style; }
    bool isSelected() const { return m_selected; }
    bool isActive() const { return m_active; }
    bool isHovering() const { return m_hovering; }
    QSize sizeHint() const override { return {200, kHeight}; }

signals:
    void activated();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateAccessibility();

    core::WritingStyle m_style;
    bool m_selected;
    bool m_active;
    bool m_hovering = false;
};

class StyleRail final : public QWidget {
    Q_OBJECT
public:
    explicit StyleRail(QWidget* parent = nullptr);

    // `styles` in display order.
    void setStyles(const QList<core::WritingStyle>& styles, const QUuid& selectedID, const QUuid& activeID);
    const QList<StyleListItem*>& rows() const { return m_rows; }
    QPushButton* newStyleButton() const { return m_newStyle; }

signals:
    void styleSelected(const QUuid& id);
    void styleActivated(const QUuid& id);
    void createRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_newStyle;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QList<StyleListItem*> m_rows;
};

} // namespace qb::app
