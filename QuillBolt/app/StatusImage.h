#pragma once
// The status icon: the program's artwork, drawn at 35 % opacity while suggestions are off for the
// moment (a running timed pause, or suggestions off for the frontmost application) and carrying an
// attention badge when the engine needs the user (no model, permission missing, model unloaded
// under memory pressure) once onboarding is complete.
//
// Like a template image, only the alpha of the composed image carries meaning; the tray controller
// colours it for the panel. Main thread.
#include "QuillBolt/app/EngineHealth.h"

#include <QImage>
#include <QSizeF>

#include <functional>
#include <optional>

namespace qb::app {

class AppState;
class SettingsManager;
class WritingConfigStore;

struct StatusFlags {
    bool dimmed = false;
    bool badge = false;
    bool operator==(const StatusFlags&) const = default;
};

struct StatusInputs {
    bool hasCompletedOnboarding = false;
    EngineHealth health;
    std::optional<double> pausedUntil; // wall-clock seconds
    double now = 0;                    // wall-clock seconds, taken when the flags are computed
    bool frontmostAppSuggestionsOff = false;
};

// Dimmed: a pause that ends after `now`, or suggestions off for the frontmost application. The
// global enable switch alone does not dim. Badge: onboarding complete and the health needs
// attention.
StatusFlags statusFlags(const StatusInputs& inputs);
// The inputs as the stores hold them now; no frontmost application means not switched off.
StatusInputs statusInputs(const AppState& state, const SettingsManager& settings, const WritingConfigStore& styles,
                          double now);

// Draws the badge symbol into the given rectangle (in the image's points); empty: no symbol, the
// cleared ring stays empty.
using BadgePainter = std::function<void(QPainter&, const QRectF&)>;

// Composes the status image over `base` (its size and device pixel ratio are kept): the base at
// opacity 0.35 when dimmed (1.0 otherwise); with the badge, a disc of diameter half the width in
// the lower-right corner grown by 1.5 points is cleared (destination-out) and the badge symbol is
// drawn into the disc's square at full opacity. Without either flag the base is returned unchanged.
QImage composeStatusImage(const QImage& base, StatusFlags flags, const BadgePainter& drawBadge);

// The badge square of an image `size` points across: lower-right quarter of a square icon.
QRectF badgeRect(QSizeF size);
constexpr qreal kDimmedOpacity = 0.35;
constexpr qreal kBadgeRingWidth = 1.5;

// The shipped status image at `points` × `devicePixelRatio`: the artwork composed for `flags`
// with the "exclamationmark.circle.fill" badge. When the artwork is missing the "text.cursor"
// symbol is used undecorated (the flags do not show), and failing that a null image.
QImage statusItemImage(StatusFlags flags, QSizeF points, qreal devicePixelRatio);

} // namespace qb::app
