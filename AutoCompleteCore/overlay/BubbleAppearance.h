#pragma once
// The bubble's look: one table of colours, borders and shadow per scheme (light or dark) and
// reduce-transparency setting, the rule that reads the scheme from a palette, and the view that
// paints the rounded backdrop with its shadow, tint and outer ring. Main thread for the view; the
// rest is pure.
//
// The toolkit in use offers no colour-scheme query, so the scheme comes from the application
// palette: dark when its window background is darker than its window text. Translucent backdrops
// cannot blur what lies behind them here, so the backdrop material is a translucent fill of the
// scheme's base colour; with reduce transparency it becomes an opaque panel with a light ring.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

class QPalette;

namespace qb::core {

enum class BubbleScheme { light, dark };

struct BubbleLook {
    BubbleScheme scheme = BubbleScheme::light;
    bool reduceTransparency = false;

    QColor material;           // the backdrop's base fill
    bool backdropActive = true;
    QColor backdropBackground; // over the material: clear, or opaque with reduce transparency
    double backdropBorderWidth = 0;
    QColor backdropBorderColor;
    bool tintHidden = false;
    QColor tint;
    double tintBorderWidth = 1;
    QColor tintBorderColor;
    bool ringHidden = false;
    QColor ringColor;
    QColor scrollIndicator;
    QColor shadowViewBackground;
    QColor shadowColor;
    double shadowOpacity = 0;
    QPointF shadowOffset; // toolkit coordinates (y down)
    double shadowRadius = 0;
    // The label colours of the mirrored text in this scheme.
    QColor label;
    QColor secondaryLabel;

    friend bool operator==(const BubbleLook&, const BubbleLook&) = default;
};

BubbleLook bubbleLook(BubbleScheme scheme, bool reduceTransparency);
// Dark when the palette's window colour is darker than its window-text colour.
BubbleScheme schemeFromPalette(const QPalette& palette);
// The application palette's scheme.
BubbleScheme currentApplicationScheme();
const char* schemeName(BubbleScheme scheme);

// The tint colours, made once for the process.
const QColor& lightScrimColor();
const QColor& darkScrimColor();

// Paints, inside a 16 pt shadow margin: the drop shadow, the shadow view's fill, the backdrop
// (corner radius 14) with its tint layer, and a 1 pt ring just outside it (inset 15, radius 15).
// The shadow is rasterized once per size and look at `rasterizationScale`.
class BubbleBackdropView : public QWidget {
public:
    static constexpr double kShadowMargin = 16;
    static constexpr double kCornerRadius = 14;
    static constexpr double kRingInset = 15;
    static constexpr double kRingRadius = 15;

    explicit BubbleBackdropView(QWidget* parent = nullptr);
    void setLook(const BubbleLook& look);
    const BubbleLook& look() const { return m_look; }
    // The shadow's pixels per point.
    void setRasterizationScale(double scale);
    double rasterizationScale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage shadowImage();

    BubbleLook m_look;
    double m_scale = 2;
    QImage m_shadow; // cache; null when stale
};

} // namespace qb::core
