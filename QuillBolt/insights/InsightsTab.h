#pragma once
// The Insights page of the settings window: a read-only dashboard over the usage store. A period
// picker (Week, Month, All Time), three stat cards, the activity chart with a metric picker, the
// applications of the period (the first eight, with an overflow line), and "Clear Usage Data…"
// behind a confirmation. Before the first accepted suggestion it shows an empty state instead.
//
// The page holds only its range and metric (Week and Words when created) and rebuilds from the
// store's queries whenever they change or the store publishes a new ledger. Widget for the tab
// host to embed; main thread only. The store must outlive the page.
#include "AutoCompleteCore/usage/UsageMetrics.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/insights/InsightsDashboard.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace qb::app {

class InsightsActivityChart;
class InsightsFormat;
class StatCard;
class UsageInsightsStore;

class InsightsTab : public QWidget {
    Q_OBJECT
public:
    explicit InsightsTab(UsageInsightsStore& store, QWidget* parent = nullptr);
    ~InsightsTab() override;

    // The confirmation "Clear Usage Data…" opens ("Clear all usage data?", a destructive "Clear
    // Usage Data" and the default "Cancel"), window-modal without a loop of its own; null while
    // none is open. Only its "Clear Usage Data" clears.
    QMessageBox* clearConfirmation() const { return m_confirmation; }

    core::UsageRange range() const { return m_range; }
    core::UsageMetric metric() const { return m_metric; }
    void setRange(core::UsageRange range);
    void setMetric(core::UsageMetric metric);

    // What the page shows now.
    const InsightsDashboard& dashboard() const { return m_dashboard; }
    bool showsEmptyState() const;
    InsightsActivityChart* chart() const { return m_chart; }
    QPushButton* clearButton() const { return m_clearButton; }

private:
    void buildEmptyState();
    void buildDashboard();
    void rebuild();
    void rebuildRows();
    void clearRequested();

    UsageInsightsStore& m_store;
    core::UsageRange m_range = core::UsageRange::week;
    core::UsageMetric m_metric = core::UsageMetric::words;
    QPointer<QMessageBox> m_confirmation;
    std::unique_ptr<InsightsFormat> m_format;
    InsightsDashboard m_dashboard;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_emptyState = nullptr;
    QWidget* m_dashboardPage = nullptr;
    QButtonGroup* m_rangeButtons = nullptr;
    QComboBox* m_metricPicker = nullptr;
    std::vector<StatCard*> m_stats;
    InsightsActivityChart* m_chart = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QWidget* m_rows = nullptr;
    QPushButton* m_clearButton = nullptr;
    base::Subscription m_subscription;
};

} // namespace qb::app
