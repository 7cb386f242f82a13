#pragma once
// The first onboarding page: the logo, the welcome, three labels about the product, the preview
// picture and a status card for the desktop's accessibility support. The page shows what it is
// given and keeps no state: while access is missing the card names the command that turns the
// accessibility bus on for this desktop, and a click anywhere on it calls `openSystemSettings`
// (the flow copies the command); once access is on the card shows a green check mark and ignores
// clicks. Main thread only.
#include "QuillBolt/onboarding/AccessibilityTrustChecker.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace qb::app {

class OnboardingPreview;

class AccessibilityStepView final : public QWidget {
    Q_OBJECT
public:
    struct State {
        bool axGranted = false;
        bool commandCopied = false;
    };

    AccessibilityStepView(AccessibilityEnableHint hint, std::function<void()> openSystemSettings,
                          QWidget* parent = nullptr);

    void setState(State state);
    const State& state() const { return m_state; }

    QAbstractButton* statusCard() const { return m_card; }
    QLabel* statusTitle() const { return m_title; }
    QLabel* statusMessage() const { return m_message; }
    QLabel* commandLine() const { return m_command; }
    OnboardingPreview* preview() const { return m_preview; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    AccessibilityEnableHint m_hint;
    std::function<void()> m_openSystemSettings;
    State m_state;
    QAbstractButton* m_card;
    QWidget* m_statusIcon;
    QLabel* m_title;
    QLabel* m_message;
    QLabel* m_command;
    OnboardingPreview* m_preview;
    QWidget* m_previewFrame;
};

} // namespace qb::app
