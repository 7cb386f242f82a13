#pragma once
// The first-run window: one page per onboarding step above a footer (Back, progress dots,
// Continue; on the last step "Start QuillBolt" and "Open Settings"), and the version badge on the
// first step. 560 wide and 640 high on every step; on a screen with less room it gives way in
// height down to kMinimumHeight, and then only the page scrolls: the footer stays in sight and
// each step opens at its top. Return runs the step's default action, Ctrl+W closes the window
// without completing onboarding, Ctrl+Q quits, Ctrl+, opens the settings window (as the tray's
// "Settings..." does); the window manager's close button acts as Ctrl+W. Each page is built once and kept while the window lives, so a download keeps
// going when the user steps back. All rules live in OnboardingFlow; this widget lays it out.
// Main thread only.
#include "QuillBolt/download/ModelFileChoice.h"
#include "QuillBolt/onboarding/OnboardingFlow.h"

#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;
class QLabel;
class QScrollArea;
class QStackedWidget;

namespace qb::app {

class AccessibilityStepView;
class LearningStepView;
class ModelDownloadPage;
class ModelDownloadPageModel;
class ReadyStepView;

class OnboardingView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingView)

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 640;
    static constexpr int kMinimumHeight = 360;

    // Builds the model page's model; the two callbacks are the flow's (modelReady and the advance).
    using ModelPageFactory = std::function<std::unique_ptr<ModelDownloadPageModel>(
        std::function<void(bool)> setModelReady, std::function<void()> onAutoAdvance)>;

    struct Dependencies {
        OnboardingFlow::Dependencies flow;
        ModelPageFactory makeModelPage;
        QString appVersion; // empty: no version badge
        ModelFileChooser chooseModelFile; // empty: an open dialog for ".gguf" files
    };

    explicit OnboardingView(Dependencies deps, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingFlow& flow() const { return *m_flow; }
    ModelDownloadPageModel& modelPageModel() const { return *m_modelModel; }

    AccessibilityStepView* accessibilityPage() const { return m_accessibility; }
    ModelDownloadPage* modelPage() const { return m_model; }
    LearningStepView* learningPage() const { return m_learning; }
    ReadyStepView* readyPage() const { return m_ready; }
    QWidget* currentPage() const;
    // The scrolling area around the current page.
    QScrollArea* pageScroller() const;
    QPushButton* backButton() const { return m_back; }
    QPushButton* continueButton() const { return m_continue; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* openSettingsButton() const { return m_openSettings; }
    QLabel* versionBadge() const { return m_version; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Top right on the first step, left of that page's scroll bar while it shows.
    void placeVersionBadge();
    void addPage(QWidget* page);

    std::unique_ptr<OnboardingFlow> m_flow;
    std::unique_ptr<ModelDownloadPageModel> m_modelModel;
    QWidget* m_pageArea;
    QStackedWidget* m_pages = nullptr;
    QStackedWidget* m_footers;
    AccessibilityStepView* m_accessibility;
    ModelDownloadPage* m_model;
    LearningStepView* m_learning;
    ReadyStepView* m_ready;
    QPushButton* m_back;
    QPushButton* m_continue;
    QPushButton* m_start;
    QPushButton* m_openSettings;
    QWidget* m_dots;
    QLabel* m_version = nullptr;
    OnboardingStep m_shownStep = OnboardingStep::accessibility;
};

} // namespace qb::app
