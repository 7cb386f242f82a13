#pragma once
// The single owner of the inline ghost-text panel and its content: moves a shown suggestion when
// the caret or field moves, replaces its text, hides it at once or with a fade, drops the panel
// when the screens change, re-colours it when the appearance changes, and decides the field's left
// text padding (the ghost's head indent). The show itself is done by the controller's show steps
// with what this class holds. Main thread.
#include "AutoCompleteCore/overlay/GhostTextAppearance.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "AutoCompleteCore/overlay/OverlayWindow.h"

#include <QHash>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb::core {

class AppPaddingStore;
class PresentationCoordinator;

// One layout of the inline panel, for the diagnostics line.
struct ElectronLayoutInfo {
    QString phase; // "show" or "move"
    std::optional<QString> appName;
    bool isElectron = false;
    QRectF area;   // text area, accessibility coordinates
    QRectF cursor; // caret, accessibility coordinates
    double firstLineIndent = 0;
    double overlayWidth = 0;
    double lineHeight = 0;
    std::optional<double> customLineHeight;
    std::optional<double> fontPointSize;
    double leftPadding = 0;
};

class OverlayManager {
public:
    OverlayManager(base::MainLoop& loop, platform::OverlayWindowing& windowing, PresentationCoordinator& coordinator,
                   AppPaddingStore& paddingStore, OverlayVisibilityMirror& mirror);
    ~OverlayManager();

    // Creates the panel and its content on first use (the show steps call this).
    OverlayWindow& ensureWindow();
    OverlayWindow* overlayWindow() const { return m_window.get(); }
    OverlayViewController* viewController() const { return m_controller.get(); }
    bool isVisible() const { return m_window && m_window->isPanelVisible(); }

    std::optional<QRectF> currentTextAreaBounds;
    double currentLineHeight = 20;
    double currentLeftPadding = 0;
    std::optional<double> currentCustomLineHeight;
    std::optional<QString> currentAppName;
    bool currentIsElectron = false;
    GhostTextAppearance ghostTextAppearance;
    std::optional<QColor> currentDetectedTextColor;
    // Whether the desktop asks for increased contrast; no such setting is read by default.
    std::function<bool()> increaseContrast;
    // Where the panel reads the screens; the toolkit's screens when unset. Set before the first show.
    const platform::Workspace* workspace = nullptr;
    // Called at once, before the panel is moved or drawn again, when a move or a new text leaves a
    // one-line field's ghost too long for the caret's line: its owner shows it another way (the
    // bubble) or takes it down. Unset: the panel is hidden.
    std::function<void()> ghostLeftOneLineField;

    struct Padding {
        double value = 0;
        QString source;
    };
    Padding resolveLeftPadding(std::optional<double> detected, const std::optional<QString>& appName, bool isElectron,
                               double zoom);
    // Accessibility coordinates; false when refused.
    bool reposition(const QRectF& cursorBounds, const std::optional<QRectF>& textArea, std::optional<double> leftPadding);
    void updateText(const QString& text);
    void hideImmediately();
    void hideAnimated();
    void destroyWindow();
    void handleAccessibilityDisplayChange();
    // Writes the layout line for Electron fields while diagnostics are on, once per distinct layout.
    void logLayout(const ElectronLayoutInfo& info);

    static const QHash<QString, double>& appDefaultPadding();

private:
    void resetController();
    // True when the ghost belongs to a one-line field and no longer fits the caret's line; then
    // it has been handed to ghostLeftOneLineField.
    bool handOverUnfitGhost();

    base::MainLoop& m_loop;
    platform::OverlayWindowing& m_windowing;
    PresentationCoordinator& m_coordinator;
    AppPaddingStore& m_paddingStore;
    OverlayVisibilityMirror& m_mirror;
    std::unique_ptr<OverlayViewController> m_controller;
    std::unique_ptr<OverlayWindow> m_window;
    QHash<QString, QString> m_lastLoggedPaddingForApp;
    QString m_lastLoggedElectronLayoutSignature;
    std::shared_ptr<OverlayManager*> m_self;
};

} // namespace qb::core
