#include "QuillBolt/insights/InsightsTab.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/insights/InsightsActivityChart.h"
#include "QuillBolt/insights/InsightsCards.h"
#include "QuillBolt/insights/InsightsFormat.h"
#include "QuillBolt/insights/UsageInsightsStore.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace qb::app {

namespace {

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    f.setPointSizeF(f.pointSizeF() * 1.1);
    label->setFont(f);
    return label;
}

QLabel* secondaryLabel(const QString& text, double scale, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    label->setFont(f);
    QPalette pal = label->palette();
    QColor c = pal.color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
    return label;
}

const struct {
    core::UsageRange range;
    const char* title;
} kRangeOptions[] = {{core::UsageRange::week, "Week"}, {core::UsageRange::month, "Month"}, {core::UsageRange::all, "All Time"}};

} // namespace

InsightsTab::InsightsTab(UsageInsightsStore& store, QWidget* parent)
    : QWidget(parent), m_store(store),
      m_format(std::make_unique<InsightsFormat>(store.calendar()))
{
    m_stack = new QStackedLayout(this);
    buildEmptyState();
    buildDashboard();
    m_subscription = m_store.observe(UsageInsightsStore::Property::insights, [this] { rebuild(); });
    rebuild();
}

InsightsTab::~InsightsTab() = default;

void InsightsTab::buildEmptyState()
{
    m_emptyState = new QWidget(this);
    auto* layout = new QVBoxLayout(m_emptyState);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto* symbol = new SymbolView(QStringLiteral("chart.bar.xaxis"), 56, m_emptyState);
    symbol->setTintOverride(QColor(142, 142, 147, 160));
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel(localized("Nothing to show yet"), m_emptyState);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto* message = secondaryLabel(
        localized("As you accept suggestions, you'll see how much typing QuillBolt saved you here."), 0.95, m_emptyState);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    message->setMaximumWidth(340);
    // Centred by stretches, not by an alignment in the column: an aligned item gets its width hint
    // alone and no height for that width, which cut the wrapped text off after its first line.
    auto* messageRow = new QHBoxLayout;
    messageRow->addStretch(1);
    messageRow->addWidget(message, 100);
    messageRow->addStretch(1);
    layout->addLayout(messageRow);
    layout->addStretch(1);
    m_stack->addWidget(m_emptyState);
}

void InsightsTab::buildDashboard()
{
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_dashboardPage = scroll;
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    // Header: title and the range picker.
    auto* header = new QHBoxLayout;
    header->addWidget(headline(localized("Insights"), content));
    header->addStretch(1);
    m_rangeButtons = new QButtonGroup(content);
    m_rangeButtons->setExclusive(true);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (const auto& option : kRangeOptions) {
        auto* button = new QPushButton(localized(option.title), content);
        button->setCheckable(true);
        button->setChecked(option.range == m_range);
        m_rangeButtons->addButton(button, int(option.range));
        segments->addWidget(button);
    }
    header->addLayout(segments);
    connect(m_rangeButtons, &QButtonGroup::idClicked, this, [this](int id) { setRange(core::UsageRange(id)); });
    column->addLayout(header);

    // Stat row.
    auto* stats = new QHBoxLayout;
    stats->setSpacing(12);
    for (int i = 0; i < 3; ++i) {
        auto* card = new StatCard(StatCardModel{}, content);
        m_stats.push_back(card);
        stats->addWidget(card, 1);
    }
    column->addLayout(stats);

    // Activity card.
    auto* activity = new DashboardCard(content);
    activity->contentLayout()->setSpacing(12);
    auto* activityHeader = new QHBoxLayout;
    activityHeader->addWidget(headline(localized("Activity"), activity));
    activityHeader->addStretch(1);
    m_metricPicker = new QComboBox(activity);
    for (core::UsageMetric metric : core::kAllUsageMetrics)
        m_metricPicker->addItem(InsightsFormat::displayName(metric), int(metric));
    m_metricPicker->setAccessibleName(localized("Metric"));
    connect(m_metricPicker, &QComboBox::activated, this,
            [this](int index) { setMetric(core::UsageMetric(m_metricPicker->itemData(index).toInt())); });
    activityHeader->addWidget(m_metricPicker);
    activity->contentLayout()->addLayout(activityHeader);
    m_chart = new InsightsActivityChart(*m_format, [this] { return m_store.now(); }, activity);
    m_chart->setFixedHeight(150);
    activity->contentLayout()->addWidget(m_chart);
    column->addWidget(activity);

    // By-application card; its rows are rebuilt with every render.
    auto* byApp = new DashboardCard(content);
    byApp->contentLayout()->setSpacing(12);
    byApp->contentLayout()->addWidget(headline(localized("By App"), byApp));
    m_rowsLayout = byApp->contentLayout();
    column->addWidget(byApp);

    // Clear row.
    auto* clearRow = new QHBoxLayout;
    clearRow->setContentsMargins(0, 4, 0, 0);
    m_clearButton = new QPushButton(localized("Clear Usage Data\u2026"), content);
    QPalette destructive = m_clearButton->palette();
    destructive.setColor(QPalette::ButtonText, QColor(215, 0, 21));
    m_clearButton->setPalette(destructive);
    connect(m_clearButton, &QPushButton::clicked, this, [this] { clearRequested(); });
    clearRow->addWidget(m_clearButton);
    clearRow->addStretch(1);
    column->addLayout(clearRow);
    column->addStretch(1);

    scroll->setWidget(content);
    m_stack->addWidget(m_dashboardPage);
}

bool InsightsTab::showsEmptyState() const { return m_stack->currentWidget() == m_emptyState; }

void InsightsTab::setRange(core::UsageRange range)
{
    if (auto* button = m_rangeButtons->button(int(range)))
        button->setChecked(true);
    if (range == m_range)
        return;
    m_range = range;
    rebuild();
}

void InsightsTab::setMetric(core::UsageMetric metric)
{
    m_metricPicker->setCurrentIndex(m_metricPicker->findData(int(metric)));
    if (metric == m_metric)
        return;
    m_metric = metric;
    rebuild();
}

void InsightsTab::rebuild()
{
    // The calendar and locale are read anew, so a time-zone change shows with the next render.
    auto format = std::make_unique<InsightsFormat>(m_store.calendar());
    m_chart->setFormat(*format);
    m_format = std::move(format);

    m_dashboard = InsightsDashboard::build(InsightsDashboard::query(m_store, m_range, m_metric), m_range, m_metric,
                                           *m_format);
    m_stack->setCurrentWidget(m_dashboard.showsDashboard ? m_dashboardPage : m_emptyState);
    for (std::size_t i = 0; i < m_stats.size() && i < m_dashboard.stats.size(); ++i)
        m_stats[i]->setModel(m_dashboard.stats[i]);
    m_chart->setInput(m_dashboard.chart);
    rebuildRows();
}

void InsightsTab::rebuildRows()
{
    if (m_rows) {
        m_rowsLayout->removeWidget(m_rows);
        delete m_rows;
    }
    m_rows = new QWidget(m_rowsLayout->parentWidget());
    auto* list = new QVBoxLayout(m_rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    if (m_dashboard.showsNoActivityText) {
        auto* none = secondaryLabel(localized("No activity in this period."), 0.95, m_rows);
        none->setContentsMargins(0, 4, 0, 4);
        list->addWidget(none);
    }
    for (const AppUsageRowModel& row : m_dashboard.rows) {
        if (row.dividerAbove) {
            auto* divider = new QFrame(m_rows);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setFixedHeight(1);
            QPalette pal = divider->palette();
            QColor c = pal.color(QPalette::WindowText);
            c.setAlphaF(0.12f);
            pal.setColor(QPalette::WindowText, c);
            divider->setPalette(pal);
            auto* inset = new QHBoxLayout;
            inset->setContentsMargins(34, 0, 0, 0);
            inset->addWidget(divider);
            list->addLayout(inset);
        }
        list->addWidget(new AppUsageRow(row, m_rows));
    }
    if (m_dashboard.overflowText) {
        auto* more = secondaryLabel(*m_dashboard.overflowText, 0.85, m_rows);
        more->setContentsMargins(0, 2, 0, 0);
        list->addWidget(more);
    }
    m_rowsLayout->addWidget(m_rows);
    m_rows->show(); // a child added to a shown page stays hidden until told
}

void InsightsTab::clearRequested()
{
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, localized("Clear Usage Data"), localized("Clear all usage data?"),
                                QMessageBox::NoButton, this);
    box->setInformativeText(
        localized("This permanently removes your on-device Insights history. Your settings and writing won't be affected."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* clear = box->addButton(localized("Clear Usage Data"), QMessageBox::DestructiveRole);
    // Return must not clear: the safe answer is the default.
    QPushButton* cancel = box->addButton(localized("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Publishes the empty ledger, which turns the page to its empty state.
    connect(clear, &QPushButton::clicked, this, [this] { m_store.reset(); });
    m_confirmation = box;
    box->open();
}

} // namespace qb::app
