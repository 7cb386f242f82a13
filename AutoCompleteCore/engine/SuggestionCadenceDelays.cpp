#include "AutoCompleteCore/engine/SuggestionCadenceDelays.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <algorithm>
#include <array>

namespace qb::core {

namespace {
// Indexed by the case's position in allCases().
constexpr std::array<double, 3> defaultDelays{0.04, 0.12, 0.5};
constexpr std::array<double, 3> midWordDelays{0.03, 0.08, 0.4};
} // namespace

CadenceDelays delays(SuggestionCadence cadence)
{
    const auto cases = allCases<SuggestionCadence>();
    const auto i = std::size_t(std::find(cases.begin(), cases.end(), cadence) - cases.begin());
    if (i >= cases.size())
        return {defaultDelays[1], midWordDelays[1]};
    return {defaultDelays[i], midWordDelays[i]};
}

bool caretIsMidWord(const std::optional<QString>& text, std::optional<qint64> cursorPosition)
{
    if (!text || !cursorPosition || *cursorPosition <= 0)
        return false;
    const auto boundaries = base::text::graphemeBoundaries(*text);
    const qint64 count = qint64(boundaries.size()) - 1;
    if (*cursorPosition > count)
        return false;
    const QString before = text->mid(boundaries[*cursorPosition - 1], boundaries[*cursorPosition] - boundaries[*cursorPosition - 1]);
    const char32_t c = base::text::firstScalar(before);
    return base::text::isLetter(c) || base::text::isNumber(c) || c == U'\'' || c == U'\u2019';
}

double completionDebounceDelay(const CadenceDelays& d, bool midWord, bool raiseForSlowSurface)
{
    const double delay = midWord ? d.midWord : d.defaultDelay;
    return raiseForSlowSurface ? std::max(delay, slowSurfaceMinimumDebounce) : delay;
}

} // namespace qb::core
