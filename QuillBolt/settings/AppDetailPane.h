#pragma once
// The per-application pane of the Apps tab: a header (icon, name, status dot, on/off switch) over
// a scrolling form of sections — Writing Style, Custom Instructions, Overlay, Context, Learning,
// Code Editor (known code editors only) and Shortcuts — and a footer with "Reset to Default" and
// "Remove App". While suggestions are off in the application a status line leads the form and
// the sections are inert at half opacity; the header and footer stay usable.
//
// The pane reads everything from the stores on each refresh (AppDetailModel) and redraws when
// they change. The learned-session count is loaded when the pane appears and again whenever the
// learning data announces a change; a reply that arrives after a newer request is dropped.
// Removal (after a confirmation) and reset go back to the tab through the two callbacks. Main
// thread only.
#include "QuillBolt/settings/AppDetailModel.h"
#include "QuillBolt/settings/AppStyleAssignment.h"
#include "QuillBolt/settings/SettingsControls.h"

#include <QIcon>
#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace qb::app {

class InstructionsEditor;
class KeyRecorderView;

// The small capsule label beside a control's title: "Experimental" (prominent, orange) or
// "Default" (secondary).
QLabel* makePillBadge(const QString& label, bool prominent, QWidget* parent);

// The application's icon at `size`, or a rounded tile with its initial when there is none.
QPixmap applicationTile(const QIcon& icon, const QString& name, int size, const QPalette& palette);

class AppDetailPane final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        WritingConfigStore& store;
        SettingsManager& settings;
        AppState& appState;
        base::NotificationCenter* notifications; // key recorders coordinate through it; may be null
        AppLearningSource* learning;             // may be null: no learned sessions shown
        QString bundleID;
        QString appName;
        QIcon appIcon;
        std::function<void()> onRemove;
        std::function<void()> onResetToDefaults;
        AppStyleAssignment::AutoPrompt autoPrompt;
    };

    explicit AppDetailPane(Inputs inputs, QWidget* parent = nullptr);
    ~AppDetailPane() override;

    AppDetailModel& model() { return m_model; }
    qint64 learnedSessions() const { return m_learnedSessions; }
    void refresh();

    // For tests and screenshots: named parts of the pane.
    NativeSwitch* onOffSwitch() const { return m_onOff; }
    QLabel* statusLine() const { return m_status; }
    QWidget* sections() const { return m_sections; }
    QWidget* section(const QString& title) const;
    NativeSwitch* switchNamed(const QString& objectName) const;
    QLabel* badgeNamed(const QString& objectName) const;
    QComboBox* overlayPicker() const { return m_overlay; }
    InstructionsEditor* instructionsEditor() const { return m_instructions; }
    KeyRecorderView* keyRecorder(int row) const { return m_recorders.at(std::size_t(row)); }
    QLabel* learnedCount() const { return m_learnedCount; }
    QPushButton* forgetButton() const { return m_forget; }
    QLabel* readOnlyNote() const { return m_readOnlyNote; }
    QLabel* terminalHint() const { return m_terminalHint; }
    AppStyleAssignmentRow* styleRow() const { return m_styleRow; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* removeButton() const { return m_remove; }
    // The removal confirmation while shown; its outcome is confirmRemove().
    QMessageBox* removeConfirmation() const { return m_confirmation; }
    void confirmRemove(bool remove);

private:
    void loadLearnedSessions();
    QWidget* overrideToggleRow(const QString& title, AppDetailModel::ToggleField field, const QString& name);

    Inputs m_in;
    AppDetailModel m_model;
    qint64 m_learnedSessions = 0;
    std::shared_ptr<int> m_loadGeneration = std::make_shared<int>(0);

    NativeSwitch* m_onOff = nullptr;
    QLabel* m_dot = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_sections = nullptr;
    QComboBox* m_overlay = nullptr;
    InstructionsEditor* m_instructions = nullptr;
    AppStyleAssignmentRow* m_styleRow = nullptr;
    std::vector<KeyRecorderView*> m_recorders;
    QLabel* m_learnedCount = nullptr;
    QPushButton* m_forget = nullptr;
    QWidget* m_countRow = nullptr;
    QLabel* m_readOnlyNote = nullptr;
    QLabel* m_learningCaption = nullptr;
    QLabel* m_terminalHint = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_remove = nullptr;
    QMessageBox* m_confirmation = nullptr;
    bool m_refreshing = false;
    std::vector<base::Subscription> m_subscriptions;
};

} // namespace qb::app
