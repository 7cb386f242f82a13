#pragma once
// The ghost text's layout rules as pure functions, in points with y growing downwards from the
// top of the ghost view.
#include <array>
#include <optional>

namespace qb::core::ghost {

// Indents arrive from caret arithmetic: anything not positive (or not finite) is 0.
double clampIndent(double value);
// Continuation lines stop as far before the right edge as they start after the left one, but at
// least 4 pt: a negative distance from the right edge.
double tailIndent(double headIndent);

// The y at which the first line's box starts. A resolver offset other than 0 wins. Without a known
// caret height, a custom line height taller than the font's natural one centres the text in the
// taller line (when the difference is at least 1 pt). Otherwise 0.
double verticalOffset(std::optional<double> resolverOffset, std::optional<double> customLineHeight,
                      double naturalLineHeight, std::optional<double> cursorHeight);
// Extra space between lines so consecutive lines are one custom line height apart.
double lineSpacing(std::optional<double> customLineHeight, double naturalLineHeight);

// Whether a ghost of natural width `ghostWidth` stays on the caret's line: the first line runs
// from the first-line indent to the container's width less the tail indent's distance, as the
// ghost view lays it out (half a point of rounding allowed). A ghost holding a line break never
// stays on one line. A one-line field shows nothing of a ghost that does not.
bool fitsFirstLine(double ghostWidth, bool hasLineBreak, double firstLineIndent, double containerWidth,
                   double headIndent);

// The fade mask as alpha stops over the view's height: opaque at 0 and at the first location,
// clear from the second on. Nothing when no mask applies (clip height 15 pt or less, or no height).
struct FadeStops {
    double fadeStart = 0; // fraction of the view height where the fade begins
    double cut = 1;       // fraction from which everything is clear
};
std::optional<FadeStops> fadeStops(double viewHeight, std::optional<double> clipHeight, bool fadeSuppressed);

} // namespace qb::core::ghost
