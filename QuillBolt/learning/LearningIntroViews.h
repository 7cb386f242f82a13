#pragma once
// The learning pages outside the settings window: the framed block of four benefit rows, the
// onboarding flow's learning step (one switch over the learning setting) and the one-time
// learning introduction with its five actions. None keeps state of its own; the introduction
// never closes itself and writes no setting (whoever shows it decides what its actions do).
// Main thread only.
#include "Base/runtime/NotificationCenter.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace qb::app {

class NativeSwitch;
class SettingsManager;

// The round tinted badge with the brain symbol the learning pages start with.
class LearningStepBadge final : public QWidget {
    Q_OBJECT
public:
    explicit LearningStepBadge(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class LearningPitchRows final : public QWidget {
    Q_OBJECT
public:
    struct Row {
        const char* title;
        const char* detail;
    };
    static constexpr int kRowCount = 4;
    explicit LearningPitchRows(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class LearningStepView final : public QWidget {
    Q_OBJECT
public:
    explicit LearningStepView(SettingsManager& settings, QWidget* parent = nullptr);
    NativeSwitch* learningSwitch() const { return m_switch; }
    void refresh();

private:
    SettingsManager& m_settings;
    NativeSwitch* m_switch;
    base::Subscription m_subscription;
};

class LearningIntroView final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onKeepOn;
        std::function<void()> onTurnOff;
        std::function<void()> onOpenSettings;
        std::function<void()> onQuit;
        std::function<void()> onDismiss;
    };
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 600;

    explicit LearningIntroView(Actions actions, QWidget* parent = nullptr);
    QPushButton* keepOnButton() const { return m_keepOn; }
    QPushButton* turnOffButton() const { return m_turnOff; }
    QLabel* privacyLine() const { return m_privacy; }
    // The privacy line's link handler: the "learning-settings" host opens the learning settings
    // (true: handled); any other link, or one without a host, is left to the desktop (false).
    bool followLink(const QUrl& url);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Actions m_actions;
    QPushButton* m_keepOn;
    QPushButton* m_turnOff;
    QLabel* m_privacy;
};

} // namespace qb::app
