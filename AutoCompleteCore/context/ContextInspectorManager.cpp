// The inspector panel's life, its frame, the rows of each update and saving a draft profile.
#include "AutoCompleteCore/context/ContextInspectorManager.h"

#include "AutoCompleteCore/context/ContextInspectorViewController.h"
#include "Base/io/FileOps.h"
#include "Base/log/Logger.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

namespace qb::core {

using base::Logger;

ContextInspectorManager::ContextInspectorManager(AppContextProfileRegistryProtocol& registry, QString profilesDirectory)
    : m_registry(registry), m_profilesDirectory(std::move(profilesDirectory))
{
}

ContextInspectorManager::~ContextInspectorManager()
{
    delete m_panel.data();
}

ContextInspectorManager& ContextInspectorManager::shared()
{
    static auto* manager = new ContextInspectorManager(AppContextProfileRegistry::shared(),
                                                       AppContextProfileRegistry::defaultDirectory());
    return *manager;
}

bool ContextInspectorManager::runOnMainThread(std::function<void(ContextInspectorManager&)> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return false;
    QPointer<ContextInspectorManager> weak(this);
    QMetaObject::invokeMethod(
        app,
        [weak, call = std::move(call)] {
            if (weak)
                call(*weak);
        },
        Qt::QueuedConnection);
    return true;
}

void ContextInspectorManager::setEnabled(bool enabled)
{
    if (runOnMainThread([enabled](ContextInspectorManager& m) { m.setEnabled(enabled); }))
        return;
    m_enabled = enabled;
    if (!enabled) {
        hidePanel();
        return;
    }
    QPointer<ContextInspectorManager> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (weak)
                weak->showPanel();
        },
        Qt::QueuedConnection);
}

void ContextInspectorManager::showPanel()
{
    if (runOnMainThread([](ContextInspectorManager& m) { m.showPanel(); }))
        return;
    if (!m_enabled)
        return;
    if (!m_panel) {
        createPanel();
        return;
    }
    ensureUsableFrame();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    Logger::info(QStringLiteral("[INSPECTOR] panel show requested"));
}

void ContextInspectorManager::hidePanel()
{
    if (runOnMainThread([](ContextInspectorManager& m) { m.hidePanel(); }))
        return;
    if (m_panel)
        m_panel->hide();
    Logger::info(QStringLiteral("[INSPECTOR] panel hidden"));
}

void ContextInspectorManager::createPanel()
{
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel->setWindowTitle(QStringLiteral("QuillBolt Context Inspector (Dev)"));
    panel->setMinimumSize(minimumWidth, minimumHeight);
    panel->setGeometry(defaultFrame);
    auto* view = new ContextInspectorViewController(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    panel->installEventFilter(this);

    QPointer<ContextInspectorManager> weak(this);
    view->onSelectionChanged = [weak](const QSet<QString>& ids) {
        if (weak)
            weak->m_selectedNodeIDs = ids;
    };
    view->onSaveDraftRequested = [weak](const QSet<QString>& ids) {
        if (weak)
            weak->saveDraft(ids);
    };
    m_panel = panel;
    m_view = view;
    ensureUsableFrame();
    panel->show();
    panel->raise();
    panel->activateWindow();
    const QRect f = panel->geometry();
    Logger::info(QStringLiteral("[INSPECTOR] panel created frame={{%1, %2}, {%3, %4}}").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height()));
}

QRect ContextInspectorManager::usableFrame(const QRect& frame, const std::vector<QRect>& availableScreenAreas)
{
    if (frame.width() < minimumWidth || frame.height() < minimumHeight)
        return defaultFrame;
    const QPoint centre = frame.center();
    const bool onScreen = std::any_of(availableScreenAreas.begin(), availableScreenAreas.end(),
                                      [&](const QRect& area) { return area.contains(centre); });
    return onScreen ? frame : defaultFrame;
}

void ContextInspectorManager::ensureUsableFrame()
{
    if (!m_panel)
        return;
    std::vector<QRect> areas;
    for (QScreen* s : QGuiApplication::screens())
        areas.push_back(s->availableGeometry());
    const QRect frame = m_panel->geometry();
    const QRect usable = usableFrame(frame, areas);
    if (usable == frame)
        return;
    m_panel->setGeometry(usable);
    const bool tiny = frame.width() < minimumWidth || frame.height() < minimumHeight;
    Logger::info(tiny ? QStringLiteral("[INSPECTOR] reset tiny autosaved frame to default")
                      : QStringLiteral("[INSPECTOR] reset offscreen autosaved frame to default"));
}

bool ContextInspectorManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel && event->type() == QEvent::Close) {
        m_enabled = false;
        Logger::info(QStringLiteral("[INSPECTOR] panel closed by user"));
    }
    return QObject::eventFilter(watched, event);
}

void ContextInspectorManager::update(const ContextSnapshot& snapshot, const QString& profileID, const QString& outputText,
                                     const QStringList& visibleTerms, const ContextExtractionTrace& trace)
{
    if (runOnMainThread([=](ContextInspectorManager& m) { m.update(snapshot, profileID, outputText, visibleTerms, trace); }))
        return;
    if (!m_enabled)
        return;
    if (!m_panel)
        createPanel();
    const QString scope = ContextInspectorModel::selectionScopeKey(snapshot);
    if (m_lastSelectionScopeKey != scope) {
        m_selectedNodeIDs.clear();
        m_lastSelectionScopeKey = scope;
    }
    std::vector<ContextInspectorRow> rows = ContextInspectorModel::buildRows(snapshot, trace);
    m_selectedNodeIDs = ContextInspectorModel::restrictSelection(m_selectedNodeIDs, rows);
    m_latestSnapshot = snapshot;
    m_latestRows = rows;
    if (m_view) {
        ContextInspectorData data{snapshot.appName,
                                  snapshot.bundleID,
                                  snapshot.windowTitle,
                                  profileID,
                                  std::int64_t(snapshot.nodes.size()),
                                  std::int64_t(trace.keptNodes.size()),
                                  std::int64_t(trace.droppedNodes.size()),
                                  outputText,
                                  visibleTerms,
                                  std::move(rows),
                                  m_selectedNodeIDs};
        m_view->apply(data);
    }
}

void ContextInspectorManager::setStatus(const QString& text, bool error)
{
    if (m_view)
        m_view->setSaveStatus(text, error);
}

void ContextInspectorManager::saveDraft(const QSet<QString>& selectedIDs)
{
    if (selectedIDs.isEmpty()) {
        setStatus(QStringLiteral("Select at least one row to save a draft."), true);
        return;
    }
    if (!m_latestSnapshot) {
        setStatus(QStringLiteral("No snapshot available yet."), true);
        return;
    }
    std::vector<ContextInspectorRow> selected;
    for (const ContextInspectorRow& row : m_latestRows)
        if (selectedIDs.contains(row.id))
            selected.push_back(row);
    if (selected.empty()) {
        setStatus(QStringLiteral("Selected rows are no longer available."), true);
        return;
    }
    const AppContextProfile draft = ContextInspectorModel::makeDraftProfile(*m_latestSnapshot, selected);
    const QString fileName = draft.id + QStringLiteral(".json");
    const QString path = m_profilesDirectory + QLatin1Char('/') + fileName;
    auto written = base::io::ensureDirectory(m_profilesDirectory);
    if (written)
        written = base::io::atomicWrite(path, draft.toJson());
    if (!written) {
        setStatus(QStringLiteral("Failed to save draft profile."), true);
        Logger::error(QStringLiteral("[INSPECTOR] failed to save draft profile: ") + written.error().message);
        return;
    }
    m_registry.reload();
    setStatus(QStringLiteral("Saved draft: ") + fileName, false);
    Logger::info(QStringLiteral("[INSPECTOR] saved draft profile id=%1 path=%2").arg(draft.id, path));
}

} // namespace qb::core
