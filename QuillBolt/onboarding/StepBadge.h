#pragma once
// The circular badge at the head of an onboarding page: a 66-point disc of the tint at 16 % with
// the named symbol drawn 28 points tall in the tint. Symbols come from the onboarding artwork
// ("onboarding/symbols/<name>.svg"), else from the program's shared symbols. Main thread only.
#include <QColor>
#include <QImage>
#include <QWidget>

namespace qb::app {

// The onboarding symbol `name` in `color`, `points` square at the given pixel ratio; null when no
// artwork of that name is shipped.
QImage onboardingSymbol(const QString& name, const QColor& color, qreal points, qreal devicePixelRatio);

class StepBadge final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 66;
    static constexpr int kIconSize = 28;

    StepBadge(QString icon, QColor tint, QWidget* parent = nullptr);
    const QString& icon() const { return m_icon; }
    const QColor& tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_tint;
};

} // namespace qb::app
