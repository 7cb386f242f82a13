#pragma once
// Per-application evidence for drawing the ghost text like the field's own text: where the face
// comes from, how the size is obtained, the line pitch and the baseline offset. A built-in table
// covers known applications; the resolver's result records how each part was obtained.
#include "AutoCompleteCore/fonts/FontService.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <variant>

namespace qb::core {

struct GlyphProfile {
    struct Mapped { QString face; };
    struct AxReported {};
    using FamilySource = std::variant<Mapped, AxReported>;

    struct ZoomRescue { double divisor; double deviation; };
    struct Reported { std::optional<ZoomRescue> rescue; };
    struct CaretCalibratedZoom { double caretHeightPerPoint; };
    struct CaretDerived { double divisor; };
    struct Heuristic {};
    struct PrintPointsWhenCorroborated {};
    // The mapped face at the size whose advance is the field's character advance: an application
    // that draws in a fixed-pitch face and names no font, but reports its characters' boxes.
    struct FromCharacterAdvance {};
    using SizeSource =
        std::variant<Reported, CaretCalibratedZoom, CaretDerived, Heuristic, PrintPointsWhenCorroborated, FromCharacterAdvance>;

    struct CaretBoxCapped { double multiple; };
    struct PerPoint { double value; };
    struct CaretBox {};
    using LinePitchSource = std::variant<CaretBoxCapped, PerPoint, CaretBox>;

    enum class VOffsetKind { fixed, heuristic, none, halfLeading, fullLeading };
    struct VOffsetRule {
        VOffsetKind kind = VOffsetKind::heuristic;
        double value = 0; // for fixed
    };

    FamilySource family = AxReported{};
    SizeSource size = Heuristic{};
    std::optional<double> trackingEm;
    LinePitchSource linePitch = CaretBox{};
    VOffsetRule vOffset;
    std::optional<double> headingSemiboldAbovePointSize;
    // The application draws East Asian text (Han, kana, Hangul) in a face of its own at this size
    // in typographic points, whatever the size it reports: what it reports is its Western face.
    std::optional<double> eastAsianPointSize;
    // The application draws a bitmap colour emoji with its strike scaled so that the strike's ppem
    // is the font's em (not its ascent plus descent, as this toolkit does): larger by that ratio.
    bool emojiStrikeAtEm = false;
    QString evidence; // documentation only

    // By bundle identifier first, then by application name (exact, then without default-ignorable
    // characters).
    static std::optional<GlyphProfile> lookup(const std::optional<QString>& bundleID, const std::optional<QString>& appName);
    // Whether the application's ghost is sized from its character advance (which is then read).
    static bool sizedFromCharacterAdvance(const std::optional<QString>& bundleID, const std::optional<QString>& appName);
};

struct GlyphProvenance {
    enum class SizeKind { zoomRescued, overridden, derivedFromCaret, caretZoom, geckoZoom, printPointScaled, reported,
                          cachedBlankLineHold, defaultFallback, characterAdvance };
    struct Size {
        SizeKind kind = SizeKind::reported;
        double value = 0; // divisor or factor where the kind has one
        friend bool operator==(const Size&, const Size&) = default;
    };
    enum class Pitch { caretBox, capped, declared, none };
    enum class VOffset { browserLaw, halfLeading, fullLeading, webkitUpshift, fixed, none };

    Size size;
    Pitch pitch = Pitch::none;
    VOffset vOffset = VOffset::none;
    FontResolutionMethod family = FontResolutionMethod::fallback;

    // "size=derivedFromCaret(divisor: 1.375) pitch=caretBox vOff=none family=ax-reported"
    QString description() const;
};

struct ResolvedGlyphs {
    QFont font;
    std::optional<QColor> textColor;
    std::optional<double> lineHeight;
    std::optional<double> vOffset;
    std::optional<double> kern;
    GlyphProvenance provenance;
    bool emojiAtFontAdvance = false; // see FontInfo
    // The size East Asian text is drawn at, relative to `font`'s (the application's own Asian
    // size where it has one).
    double eastAsianScale = 1.0;
    bool emojiStrikeAtEm = false; // see GlyphProfile
};

} // namespace qb::core
