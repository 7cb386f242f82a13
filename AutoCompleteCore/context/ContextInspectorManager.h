#pragma once
// The developer inspector: a floating panel that shows how the latest window scrape became prompt
// context (rows of kept and dropped nodes with their rules) and saves selected rows as a draft
// context profile that the registry loads at once. Off unless the engine enables it; the user
// closing the panel disables it until the engine enables it again.
//
// Threads: main thread. setEnabled, update, showPanel and hidePanel called from another thread
// re-issue themselves on the main thread (nothing happens if the manager is gone by then). The
// panel and its view are created on the first show (or first update while enabled) and then kept.
#include "AutoCompleteCore/context/AppContextProfileRegistry.h"
#include "AutoCompleteCore/context/ContextInspectorModel.h"
#include "AutoCompleteCore/context/ContextInspectorViewController.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace qb::core {

class ContextInspectorManager : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextInspectorManager)

public:
    static inline const QRect defaultFrame{120, 120, 860, 620};
    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 520;

    // `registry` is reloaded after every saved draft; drafts go into `profilesDirectory`.
    ContextInspectorManager(AppContextProfileRegistryProtocol& registry, QString profilesDirectory);
    ~ContextInspectorManager() override;

    // The process-wide inspector over the shared registry and its folder.
    static ContextInspectorManager& shared();

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void update(const ContextSnapshot& snapshot, const QString& profileID, const QString& outputText,
                const QStringList& visibleTerms, const ContextExtractionTrace& trace);
    // Saves the selected rows of the latest update as "<slug>-inspector-draft.json" (replacing an
    // earlier draft of the same application) and reloads the registry; the outcome goes to the
    // view's status line.
    void saveDraft(const QSet<QString>& selectedIDs);
    void showPanel();
    void hidePanel();

    // The frame a panel should get: the default frame when `frame` is smaller than the minimum or
    // its centre lies on no screen's available area.
    static QRect usableFrame(const QRect& frame, const std::vector<QRect>& availableScreenAreas);

    QWidget* panel() const { return m_panel; }
    ContextInspectorViewController* viewController() const { return m_view; }
    const QSet<QString>& selectedNodeIDs() const { return m_selectedNodeIDs; }
    const std::vector<ContextInspectorRow>& latestRows() const { return m_latestRows; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createPanel();
    void ensureUsableFrame();
    void setStatus(const QString& text, bool error);
    bool runOnMainThread(std::function<void(ContextInspectorManager&)> call);

    AppContextProfileRegistryProtocol& m_registry;
    QString m_profilesDirectory;
    QPointer<QWidget> m_panel;
    QPointer<ContextInspectorViewController> m_view;
    bool m_enabled = false;
    QSet<QString> m_selectedNodeIDs;
    std::optional<QString> m_lastSelectionScopeKey;
    std::optional<ContextSnapshot> m_latestSnapshot;
    std::vector<ContextInspectorRow> m_latestRows;
};

} // namespace qb::core
