#pragma once
// The settings window's Status tab: permission, inline-prediction advice, engine and model state,
// updates, the system-report copy, version and acknowledgments, laid out from a StatusTabModel.
// Built afresh each time the tab is shown; it refreshes the inline-prediction status when it comes
// on screen and redraws on every change the model announces. Main thread only.
#include "QuillBolt/diagnostics/StatusTabModel.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QGroupBox;

namespace qb::app {

class InlineCallout;

// A status value: a small symbol (tick, cross, pause, spinner) beside a text in the secondary
// colour; `plain` shows the text alone.
class StatusIndicatorView final : public QWidget {
    Q_OBJECT
public:
    explicit StatusIndicatorView(QWidget* parent = nullptr);
    void setRow(const StatusRow& row);
    const StatusRow& row() const { return m_row; }
    QLabel* textLabel() const { return m_text; }

private:
    class Symbol;
    StatusRow m_row;
    Symbol* m_symbol;
    QLabel* m_text;
};

class StatusTab final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusTab)

public:
    // The tab owns its model; `state`, `actions` and `loop` must outlive the tab.
    // `switchTurnedOnHere`: whether this program turned the desktop's accessibility switch on.
    StatusTab(AppState& state, StatusActions& actions, base::MainLoop& loop, std::optional<QString> version,
              std::function<bool()> switchTurnedOnHere = {}, QWidget* parent = nullptr);
    ~StatusTab() override;

    StatusTabModel& model() const { return *m_model; }
    // Re-reads the model into the widgets.
    void refresh();

    // For tests and screenshots.
    StatusIndicatorView* permissionIndicator() const;
    StatusIndicatorView* engineIndicator() const;
    StatusIndicatorView* modelIndicator() const;
    QPushButton* copyButton() const;
    QLabel* copyStatusLabel() const;
    QLabel* benchmarkLabel() const;
    QGroupBox* section(const QString& objectName) const;
    // The notice row's callout; null without one.
    InlineCallout* noticeCallout() const;
    QLabel* noticeText() const;
    // The note under the permission about applications that were running before the switch.
    QLabel* accessibilitySwitchNote() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    StatusTabModel* m_model;
    struct Widgets;
    std::unique_ptr<Widgets> m_w;
};

} // namespace qb::app
