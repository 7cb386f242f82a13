#pragma once
// The small views the Insights page is assembled from: the rounded card that frames each section,
// a stat card (symbol, large figure, label), an application row (icon, name, proportion bar,
// value, percentage), the symbols they draw, the accent tint and the application icons.
// Main thread only.
#include "QuillBolt/insights/InsightsDashboard.h"

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QWidget>

#include <functional>

class QLabel;
class QPainter;
class QVBoxLayout;

namespace qb::app {

// The accents (stat symbols, row bars, chart bars): the accent colour while the window is active,
// system grey otherwise.
QColor insightsTint(const QWidget* widget);

// Draws a named symbol ("pencil.line", "keyboard", "clock", "chart.bar.xaxis", "app.dashed")
// inside `box` in `color`; an unknown name draws nothing.
void drawInsightsSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);

// An application's icon by bundle identifier: the icon theme's icon of that name when the
// identifier contains a "." and the theme has one, else the "app.dashed" symbol. Cached for the
// life of the process (fallbacks too), so each identifier is looked up once.
QIcon appIcon(const QString& bundleID);

// A rounded card (radius 12) filled with the control background (a translucent material in dark
// appearance) and outlined inside its edge; its content has 16 points of padding.
class DashboardCard : public QFrame {
    Q_OBJECT
public:
    explicit DashboardCard(QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
};

// A symbol in a 28-point frame, tinted.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, int size, QWidget* parent = nullptr);
    void setTintOverride(std::optional<QColor> color) { m_override = color; update(); }
    void setName(const QString& name) { m_name = name; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_name;
    std::optional<QColor> m_override;
};

// One figure of the stat row. The value stays on one line, shrinking to 0.6 of its size at most;
// the card's content is at least 96 points high.
class StatCard : public DashboardCard {
    Q_OBJECT
public:
    explicit StatCard(const StatCardModel& model, QWidget* parent = nullptr);
    void setModel(const StatCardModel& model);
    const StatCardModel& model() const { return m_model; }

private:
    StatCardModel m_model;
    SymbolView* m_symbol;
    QWidget* m_value;
    QLabel* m_label;
};

// One application of the "By App" list.
class AppUsageRow : public QWidget {
    Q_OBJECT
public:
    explicit AppUsageRow(const AppUsageRowModel& model, QWidget* parent = nullptr);
    const AppUsageRowModel& model() const { return m_model; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AppUsageRowModel m_model;
};

} // namespace qb::app
