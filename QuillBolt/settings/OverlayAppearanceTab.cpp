#include "QuillBolt/settings/OverlayAppearanceTab.h"

#include "AutoCompleteCore/overlay/GhostTextAppearance.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/GhostTextPreviewTiles.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/settings/StyleChrome.h"

#include <QEvent>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace qb::app {

using P = SettingsManager::Property;

namespace {

constexpr double kRaiseBelow = 0.85;
constexpr double kMinVisibility = core::GhostTextAppearance::kMinVisibility;
constexpr double kMaxVisibility = core::GhostTextAppearance::kMaxVisibility;
constexpr double kAutomaticMaxVisibility = core::GhostTextAppearance::kFieldColorCeiling;
constexpr double kSliderStep = 0.1;

double storedVisibility(const SettingsManager& settings)
{
    return settings.defaults().doubleValue(SettingsManager::key(P::ghostTextVisibility));
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    label->setPalette(pal);
    return label;
}

// The custom colour: a rounded well of the colour; a click opens the colour chooser.
class ColorWell final : public QAbstractButton {
public:
    explicit ColorWell(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(44, 24);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(localized("Custom color"));
    }
    void setColor(const QColor& color)
    {
        if (color != m_color) {
            m_color = color;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.25), 1));
        p.setBrush(palette().color(QPalette::Button));
        p.drawRoundedRect(r, 5, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawRoundedRect(r.adjusted(4, 4, -4, -4), 3, 3);
    }

private:
    QColor m_color;
};

} // namespace

GhostSwatch::GhostSwatch(const QString& symbol, const QColor& fill, bool showsCheckWhenSelected,
                         const QString& accessibilityName, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_fill(fill), m_showsCheck(showsCheckWhenSelected)
{
    setAccessibleName(accessibilityName);
    setToolTip(accessibilityName);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void GhostSwatch::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? localized("selected") : QString());
    update();
}

void GhostSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    SwatchLook look;
    look.fill = m_fill.isValid() ? m_fill : palette().color(QPalette::Button);
    look.selected = m_selected;
    look.showsCheck = m_showsCheck;
    look.accent = accentColor(this);
    paintSwatch(p, QRectF(rect()), kDiameter, look, palette());
    if (!m_symbol.isEmpty()) {
        const QPointF c = QRectF(rect()).center();
        drawStyleSymbol(p, m_symbol, QRectF(c.x() - 7, c.y() - 6, 14, 12), palette().color(QPalette::WindowText));
    }
}

bool GhostSwatch::hitButton(const QPoint& pos) const
{
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    const qreal r = kDiameter / 2.0 + kHitOutset;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void OverlayAppearanceTab::selectAutomatic(SettingsManager& settings)
{
    if (settings.ghostTextColorMode() != SettingsManager::automaticColorMode)
        settings.setGhostTextVisibility(SettingsManager::defaultGhostTextVisibility);
    settings.setGhostTextColorMode(SettingsManager::automaticColorMode);
}

void OverlayAppearanceTab::selectPreset(SettingsManager& settings, GhostTextColorPreset preset)
{
    settings.setGhostTextColorMode(rawValue(preset));
    raiseVisibilityForColor(settings);
}

void OverlayAppearanceTab::raiseVisibilityForColor(SettingsManager& settings)
{
    // A stored value outside 0.2 ... 1.0 is judged by its clamped (effective) value; a value that
    // is not a number counts as too faint.
    const double v = storedVisibility(settings);
    const double effective = std::isnan(v) ? kMinVisibility : std::clamp(v, kMinVisibility, kMaxVisibility);
    if (effective < kRaiseBelow)
        settings.setGhostTextVisibility(kMaxVisibility);
}

void OverlayAppearanceTab::pickCustomColor(SettingsManager& settings, const QColor& color)
{
    if (const auto hex = core::GhostTextAppearance::hexString(color))
        settings.setGhostTextCustomColorHex(*hex);
    settings.setGhostTextColorMode(SettingsManager::customColorMode);
    raiseVisibilityForColor(settings);
}

QColor OverlayAppearanceTab::customColorWellColor(const SettingsManager& settings)
{
    return core::GhostTextAppearance::color(settings.ghostTextCustomColorHex()).value_or(kInactiveAccentGrey);
}

int OverlayAppearanceTab::visibilityPercent(double v)
{
    if (std::isnan(v) || v <= kMinVisibility)
        return 20;
    return int(std::lround(std::min(v, kMaxVisibility) * 100));
}

double OverlayAppearanceTab::sliderMaximum(const QString& mode)
{
    return mode == SettingsManager::automaticColorMode ? kAutomaticMaxVisibility : kMaxVisibility;
}

QString OverlayAppearanceTab::opacityMaximumCaption(const QString& mode)
{
    return mode == SettingsManager::automaticColorMode ? localized("Strong") : localized("Solid");
}

OverlayAppearanceTab::OverlayAppearanceTab(SettingsManager& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("displayTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 20, 28, 20);
    column->setSpacing(20);

    // Preview
    auto* preview = new GroupedSection(localized("Preview"),
                                       localized("This is how suggestions appear in your text fields \u2014 make them "
                                                 "bolder, more visible, or a different color if they're hard to read."),
                                       page);
    m_preview = new GhostTextPreviewTiles(settings.ghostTextAppearance());
    preview->addRow(m_preview);
    column->addWidget(preview);

    // Color
    auto* colorSection = new GroupedSection(localized("Color"),
                                            localized("Automatic matches each field's own text color. Presets stay "
                                                      "distinct for common types of color blindness."),
                                            page);
    auto* swatchRow = new QWidget;
    auto* swatches = new QHBoxLayout(swatchRow);
    swatches->setContentsMargins(0, 4, 0, 4);
    swatches->setSpacing(14 - 2 * GhostSwatch::kHitOutset);
    m_automatic = new GhostSwatch(QStringLiteral("textformat"), QColor(), false,
                                  localized("Automatic, matches your text color"), swatchRow);
    connect(m_automatic, &QAbstractButton::clicked, this, [this] { selectAutomatic(m_settings); });
    swatches->addWidget(m_automatic);
    for (const GhostTextColorPreset preset : kAllGhostTextColorPresets) {
        auto* swatch = new GhostSwatch(QString(), color(preset), true, accessibilityName(preset), swatchRow);
        swatch->setObjectName(rawValue(preset));
        connect(swatch, &QAbstractButton::clicked, this, [this, preset] { selectPreset(m_settings, preset); });
        m_presets.push_back(swatch);
        swatches->addWidget(swatch);
    }
    swatches->addStretch(1);
    colorSection->addRow(swatchRow);
    auto* custom = new QWidget;
    auto* customRow = new QHBoxLayout(custom);
    customRow->setContentsMargins(0, 0, 0, 0);
    customRow->setSpacing(8);
    m_inUse = captionLabel(localized("In use"), custom);
    customRow->addWidget(m_inUse);
    m_well = new ColorWell(custom);
    connect(m_well, &QAbstractButton::clicked, this, &OverlayAppearanceTab::openColorDialog);
    customRow->addWidget(m_well);
    colorSection->addLabeledRow(localized("Custom color"), custom);
    column->addWidget(colorSection);

    // Visibility
    auto* visibility = new GroupedSection(
        localized("Visibility"),
        localized("Increase opacity or turn on bold if suggestions are hard to read on busy backgrounds."), page);
    auto* opacity = new QWidget;
    auto* opacityRow = new QHBoxLayout(opacity);
    opacityRow->setContentsMargins(0, 0, 0, 0);
    opacityRow->setSpacing(8);
    opacityRow->addWidget(captionLabel(localized("Faint"), opacity));
    m_slider = new QSlider(Qt::Horizontal, opacity);
    m_slider->setMinimumWidth(160);
    m_slider->setAccessibleName(localized("Opacity"));
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int tenths) { m_settings.setGhostTextVisibility(tenths * kSliderStep); });
    opacityRow->addWidget(m_slider);
    m_sliderMaxCaption = captionLabel(QString(), opacity);
    opacityRow->addWidget(m_sliderMaxCaption);
    visibility->addLabeledRow(localized("Opacity"), opacity);
    m_bold = new NativeSwitch(localized("Bold text"), QStringLiteral("display.bold"));
    visibility->addLabeledRow(localized("Bold text"), m_bold);
    column->addWidget(visibility);

    // Reset
    auto* resetSection = new GroupedSection(QString(), QString(), page);
    auto* reset = new QPushButton(localized("Reset to Default"));
    connect(reset, &QPushButton::clicked, this, [this] { m_settings.resetGhostTextAppearance(); });
    m_reset = reset;
    auto* resetRow = new QWidget;
    auto* resetLayout = new QHBoxLayout(resetRow);
    resetLayout->setContentsMargins(0, 0, 0, 0);
    resetLayout->addWidget(reset);
    resetLayout->addStretch(1);
    resetSection->addRow(resetRow);
    column->addWidget(resetSection);
    column->addStretch(1);

    for (const P property : {P::ghostTextColorMode, P::ghostTextCustomColorHex, P::ghostTextVisibility, P::ghostTextBold})
        m_subscriptions.push_back(m_settings.observe(property, [this] { refresh(); }));
    refresh();
}

OverlayAppearanceTab::~OverlayAppearanceTab() = default;

void OverlayAppearanceTab::refresh()
{
    const QString mode = m_settings.ghostTextColorMode();
    m_preview->setAppearance(m_settings.ghostTextAppearance());
    m_automatic->setSelected(mode == SettingsManager::automaticColorMode);
    for (std::size_t i = 0; i < m_presets.size(); ++i)
        m_presets[i]->setSelected(mode == rawValue(kAllGhostTextColorPresets[i]));
    m_inUse->setVisible(mode == SettingsManager::customColorMode);
    static_cast<ColorWell*>(m_well)->setColor(customColorWellColor(m_settings));

    {
        const QSignalBlocker block(m_slider);
        m_slider->setRange(int(std::lround(kMinVisibility / kSliderStep)),
                           int(std::lround(sliderMaximum(mode) / kSliderStep)));
        m_slider->setValue(int(std::lround(m_settings.ghostTextVisibility() / kSliderStep)));
    }
    m_slider->setAccessibleDescription(
        localized("%1 percent").arg(visibilityPercent(storedVisibility(m_settings))));
    m_sliderMaxCaption->setText(opacityMaximumCaption(mode));
    m_bold->setBinding(m_settings.ghostTextBold(), [this](bool on) { m_settings.setGhostTextBold(on); });
    m_reset->setEnabled(m_settings.isGhostTextAppearanceCustomized());
}

void OverlayAppearanceTab::openColorDialog()
{
    if (!m_dialog) {
        m_dialog = new QColorDialog(this);
        m_dialog->setWindowTitle(localized("Custom color"));
        m_dialog->setOption(QColorDialog::ShowAlphaChannel, false);
        connect(m_dialog, &QColorDialog::colorSelected, this,
                [this](const QColor& picked) { pickCustomColor(m_settings, picked); });
    }
    m_dialog->setCurrentColor(customColorWellColor(m_settings));
    m_dialog->open();
}

// The accent colour turns grey while the window is inactive.
void GhostSwatch::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace qb::app
