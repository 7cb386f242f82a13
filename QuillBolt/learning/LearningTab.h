#pragma once
// The learning page of the settings window: what learning does and whether it works (header with
// status dot, store notice and master switch), the two feature switches and the "Apps" row, and
// "Your Data": the learned-phrases entry that opens the learned-phrases sheet, learning since,
// size on disk and Clear Learned Data with its confirmation and failure alert.
//
// While shown it counts as a visible learning screen (so the service opens the store even with
// learning off) and keeps a per-application summary of the loaded phrases, reloaded whenever the
// service's statistics change; a superseded load never writes. It holds no data of its own beyond
// those presentation values. Main thread only.
#include "QuillBolt/learning/LearningTabModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;

namespace qb::app {

class LearnedPhrasesSheet;
class NativeSwitch;
class SettingsManager;

class LearningTab final : public QWidget {
    Q_OBJECT
public:
    // `manageApps` switches the settings window to its Apps tab.
    LearningTab(SettingsManager& settings, LearningService& learning, std::function<void()> manageApps,
                QWidget* parent = nullptr);
    ~LearningTab() override;
    Q_DISABLE_COPY_MOVE(LearningTab)

    LearningTabInputs inputs() const;
    const LearnedPhrasesSummary& summary() const { return m_summary; }
    std::optional<core::LearningStore::ClearFailure> clearFailure() const { return m_clearFailure; }

    void loadSummary();
    // Presents the learned-phrases sheet.
    void showLearnedPhrases();
    // Presents the confirmation; its destructive button runs clearAllLearnedData().
    void showClearConfirmation();
    void clearAllLearnedData();

    // Controls, for tests and screenshots.
    NativeSwitch* masterSwitch() const { return m_master; }
    QWidget* featureSwitches() const { return m_features; }
    QLabel* storeNotice() const { return m_notice; }
    QPushButton* learnedPhrasesEntry() const { return m_entry; }
    QLabel* learnedPhrasesTitleLabel() const { return m_entryTitle; }
    QLabel* iconOverflowLabel() const { return m_iconOverflow; }
    QWidget* iconStrip() const { return m_iconStrip; }
    QLabel* learningSinceLabel() const { return m_since; }
    QLabel* sizeOnDiskLabel() const { return m_size; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* manageAppsButton() const { return m_manageAppsButton; }
    LearnedPhrasesSheet* learnedPhrasesSheet() const;
    QMessageBox* clearConfirmation() const;
    QMessageBox* failureAlert() const;
    bool windowActive() const;

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void showClearFailure(core::LearningStore::ClearFailure failure);

    SettingsManager& m_settings;
    LearningService& m_learning;
    std::function<void()> m_manageApps;
    LearnedPhrasesSummary m_summary;
    std::optional<core::LearningStore::ClearFailure> m_clearFailure;
    std::shared_ptr<bool> m_summaryCancelled;
    bool m_onScreen = false;
    bool m_wasActive = false;
    std::vector<base::Subscription> m_subscriptions;

    QWidget* m_headerIcon = nullptr;
    QWidget* m_statusDot = nullptr;
    QLabel* m_notice = nullptr;
    NativeSwitch* m_master = nullptr;
    QWidget* m_features = nullptr;
    NativeSwitch* m_recall = nullptr;
    NativeSwitch* m_voice = nullptr;
    QPushButton* m_manageAppsButton = nullptr;
    QPushButton* m_entry = nullptr;
    QLabel* m_entryTitle = nullptr;
    QWidget* m_iconStrip = nullptr;
    QLabel* m_iconOverflow = nullptr;
    QLabel* m_chevron = nullptr;
    QLabel* m_since = nullptr;
    QLabel* m_size = nullptr;
    QPushButton* m_clear = nullptr;
    QPointer<LearnedPhrasesSheet> m_sheet;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_alert;
};

} // namespace qb::app
