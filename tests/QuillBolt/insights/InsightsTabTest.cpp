// The Insights page offscreen over a real store: empty state, dashboard, pickers, clearing, hover,
// and a rendering of a seeded year of usage (written to the temporary folder for a look by eye).
#include "QuillBolt/insights/InsightsTab.h"

#include "QuillBolt/insights/InsightsActivityChart.h"
#include "QuillBolt/insights/InsightsCards.h"
#include "QuillBolt/insights/UsageInsightsStore.h"
#include "Base/runtime/ManualMainLoop.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

namespace qb::app {
namespace {

using core::UsageEventKind;
using core::UsageMetric;
using core::UsageRange;

double utc(const char* iso) { return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch()); }

class InsightsTabTest : public ::testing::Test {
protected:
    InsightsTabTest()
        : store(dir.path() + "/Insights",
                UsageInsightsStore::Services{loop, [] { return core::UsageCalendar("America/New_York", "en_US"); },
                                             [](const QString&) {}})
    {
        loop.manualClock().setWallSeconds(now);
    }

    void record(UsageEventKind kind, const QString& text, const QString& app, double at)
    {
        loop.manualClock().setWallSeconds(at);
        store.record(kind, text, app, app.section('.', -1));
        loop.manualClock().setWallSeconds(now);
    }

    // A year of usage ending today: most days active, a few busy weeks, a dozen applications of
    // very different weight.
    void seedYear()
    {
        static const char* apps[] = {"org.example.Mail", "org.example.Notes",   "org.example.Editor",
                                     "org.example.Chat", "org.example.Browser", "org.example.Docs",
                                     "org.example.Slides", "org.example.Terminal", "org.example.Journal",
                                     "org.example.Tasks", "org.example.Calendar", "org.example.Sheets"};
        std::mt19937 random(7);
        for (int day = 364; day >= 0; --day) {
            const double noon = now - day * 86400.0 - 3 * 3600.0;
            if (random() % 7 == 0)
                continue;
            const int events = 2 + int(random() % 6) + (day % 60 < 8 ? 8 : 0);
            for (int e = 0; e < events; ++e) {
                const std::size_t app = std::min<std::size_t>(random() % 12, random() % 12);
                const int words = 1 + int(random() % 9);
                QStringList text;
                for (int w = 0; w < words; ++w)
                    text.append("word");
                record(e % 3 ? UsageEventKind::fullAccept : UsageEventKind::wordAccept, text.join(' ') + ' ',
                       apps[app], noon + e * 600.0);
            }
        }
        loop.advance(5); // publish
    }

    QString savePng(QWidget& widget, const QString& name)
    {
        const QString path = QDir::temp().filePath(name);
        widget.grab().save(path);
        return path;
    }

    base::ManualMainLoop loop;
    QTemporaryDir dir;
    double now = utc("2025-03-12T16:00:00Z"); // a Wednesday, two days after the spring-forward change
    UsageInsightsStore store;
};

TEST_F(InsightsTabTest, ShowsTheEmptyStateUntilTheFirstAcceptance)
{
    InsightsTab tab(store);
    EXPECT_TRUE(tab.showsEmptyState());
    // Its wrapped message gets the height its lines need, at the settings window's size.
    tab.resize(700, 500);
    tab.show();
    QApplication::processEvents();
    const auto labels = tab.findChildren<QLabel*>();
    const auto message = std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return l->wordWrap() && l->isVisible(); });
    ASSERT_NE(message, labels.end());
    EXPECT_TRUE((*message)->text().endsWith("saved you here.")) << (*message)->text().toStdString();
    EXPECT_GE((*message)->height(), (*message)->heightForWidth((*message)->width())) << "the message is cut off";
    record(UsageEventKind::typeThrough, "ab", "org.example.Mail", now);
    record(UsageEventKind::explicitDismiss, "", "org.example.Mail", now);
    loop.advance(5);
    EXPECT_TRUE(tab.showsEmptyState());
    record(UsageEventKind::fullAccept, "Hello world ", "org.example.Mail", now);
    EXPECT_FALSE(tab.showsEmptyState()); // at once, without waiting for the save
    EXPECT_EQ(tab.dashboard().stats[0].value, "2");
    EXPECT_EQ(tab.range(), UsageRange::week);
    EXPECT_EQ(tab.metric(), UsageMetric::words);
}

TEST_F(InsightsTabTest, APeriodWithoutActivityStillShowsTheDashboard)
{
    record(UsageEventKind::fullAccept, "long ago ", "org.example.Mail", now - 40 * 86400.0);
    loop.advance(5);
    InsightsTab tab(store);
    EXPECT_FALSE(tab.showsEmptyState());
    const InsightsDashboard& d = tab.dashboard();
    EXPECT_EQ(d.stats[0].value, "0");
    EXPECT_EQ(d.stats[2].value, "<1 min");
    EXPECT_EQ(d.chart.points.size(), 7u);
    EXPECT_TRUE(d.showsNoActivityText);
    EXPECT_FALSE(d.overflowText);
    tab.setRange(UsageRange::all);
    EXPECT_EQ(tab.dashboard().stats[0].value, "2");
    EXPECT_EQ(tab.dashboard().chart.bucket, core::ChartBucket::week);
}

TEST_F(InsightsTabTest, TheMetricChangesTheChartAndRowsButNotTheStatCards)
{
    seedYear();
    InsightsTab tab(store);
    const InsightsDashboard words = tab.dashboard();
    tab.setMetric(UsageMetric::keystrokes);
    const InsightsDashboard keys = tab.dashboard();
    EXPECT_EQ(keys.stats, words.stats);
    EXPECT_NE(keys.chart.points, words.chart.points);
    EXPECT_EQ(keys.rows.front().metricName, "Keystrokes Saved");
    EXPECT_EQ(words.rows.front().metricName, "Words");

    tab.setRange(UsageRange::all);
    EXPECT_EQ(tab.dashboard().chart.bucket, core::ChartBucket::month);
    EXPECT_EQ(tab.dashboard().rows.size(), 8u);
    EXPECT_EQ(tab.dashboard().overflowText, "And 4 more apps");
    EXPECT_NE(tab.dashboard().stats, words.stats);
}

TEST_F(InsightsTabTest, ClearingAsksFirstAndOnlyAConfirmationEmptiesTheLedger)
{
    record(UsageEventKind::fullAccept, "Hello world ", "org.example.Mail", now);
    InsightsTab tab(store);
    tab.setRange(UsageRange::month);
    // The confirmation opens without a loop of its own (click() returns) and Return cancels.
    const auto answer = [&tab](QMessageBox::ButtonRole role) {
        tab.clearButton()->click();
        QMessageBox* box = tab.clearConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Clear all usage data?");
        EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::RejectRole);
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == role)
                b->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(tab.clearConfirmation(), nullptr);
    };
    answer(QMessageBox::RejectRole);
    EXPECT_TRUE(store.hasActivity());
    EXPECT_FALSE(tab.showsEmptyState());

    answer(QMessageBox::DestructiveRole);
    EXPECT_FALSE(store.hasActivity());
    EXPECT_TRUE(tab.showsEmptyState());
    EXPECT_EQ(tab.range(), UsageRange::month); // the pickers keep their values
}

TEST_F(InsightsTabTest, HoveringPicksTheNearestBarAndLeavingClearsIt)
{
    seedYear();
    InsightsTab tab(store);
    tab.resize(720, 900);
    tab.show();
    InsightsActivityChart* chart = tab.chart();
    const auto layout = chart->layout();
    ASSERT_EQ(layout.bars.size(), 7u);
    const QPointF overThird = layout.bars[2].rect.center();
    QMouseEvent move(QEvent::MouseMove, overThird, chart->mapToGlobal(overThird), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(chart, &move);
    EXPECT_EQ(chart->hovered(), 2u);
    // Far above the bars still selects by the horizontal position.
    const QPointF aboveLast(layout.bars[6].rect.center().x(), 1);
    QMouseEvent moveUp(QEvent::MouseMove, aboveLast, chart->mapToGlobal(aboveLast), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(chart, &moveUp);
    EXPECT_EQ(chart->hovered(), 6u);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart, &leave);
    EXPECT_FALSE(chart->hovered());
}

TEST_F(InsightsTabTest, RendersASeededYear)
{
    seedYear();
    InsightsTab tab(store);
    tab.resize(720, 980);
    tab.show();
    tab.activateWindow();
    QApplication::processEvents();
    InsightsActivityChart* chart = tab.chart();
    const QStringList written = {
        savePng(tab, "quillbolt-insights-week.png"),
        [&] {
            tab.setRange(UsageRange::month);
            return savePng(tab, "quillbolt-insights-month.png");
        }(),
        [&] {
            tab.setRange(UsageRange::all);
            const auto bar = chart->layout().bars.back().rect.center();
            QMouseEvent move(QEvent::MouseMove, bar, chart->mapToGlobal(bar), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(chart, &move);
            return savePng(tab, "quillbolt-insights-all-time.png");
        }(),
    };
    // Rows rebuilt after a range change are shown, not just created.
    int visibleRows = 0;
    for (const AppUsageRow* row : tab.findChildren<AppUsageRow*>())
        visibleRows += row->isVisible();
    EXPECT_EQ(visibleRows, 8);
    for (const QString& path : written) {
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image.size(), tab.size() * tab.devicePixelRatio());
    }
    // The chart draws its bars: some of its pixels carry the bar tint.
    const QImage bars = chart->grab().toImage();
    const QColor tint = insightsTint(chart);
    int tinted = 0;
    for (int y = 0; y < bars.height(); ++y)
        for (int x = 0; x < bars.width(); ++x) {
            const QColor c = bars.pixelColor(x, y);
            tinted += std::abs(c.hue() - tint.hue()) < 12 && c.saturation() > 40;
        }
    EXPECT_GT(tinted, 200);
}

} // namespace
} // namespace qb::app
