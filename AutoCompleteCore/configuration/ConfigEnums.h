#pragma once
// The stored enumerations of the writing configuration and the settings. Each is stored and
// encoded as the case name ("fewer", "everywhere", "bubble"); reading is exact and
// case-sensitive: any other string gives no value.
//
// Case names that are C++ keywords carry a trailing underscore (`OverlayMode::auto_` is stored
// as "auto", `OverlayMode::inline_` as "inline").
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace qb::core {

// How often suggestions are offered; selects the decision thresholds (SuggestionDecisionPolicy).
enum class SuggestionFrequency { fewer, standard, more };

// How soon after typing a suggestion is requested.
enum class SuggestionCadence { instant, balanced, relaxed };

// Which fields get suggestions: `balanced` (the default) keeps search, utility and form fields
// out; `everywhere` lets them in.
enum class InputFieldPolicy { balanced, everywhere };

// How suggestions are shown: chosen per field (`auto_`), ghost text at the caret, or the bubble.
enum class OverlayMode { auto_, inline_, bubble };

// Where a writing style came from. Stored and compared; nothing interprets it.
enum class StyleOrigin { local, imported, managed };

// The case table of each enumeration, in declaration order.
template <class E>
struct EnumCases;

#define QB_ENUM_CASES(E, N, ...)                                                            \
    template <>                                                                             \
    struct EnumCases<E> {                                                                   \
        static constexpr std::array<std::pair<E, const char*>, N> table{{__VA_ARGS__}};     \
    };

QB_ENUM_CASES(SuggestionFrequency, 3,
              {SuggestionFrequency::fewer, "fewer"},
              {SuggestionFrequency::standard, "standard"},
              {SuggestionFrequency::more, "more"})
QB_ENUM_CASES(SuggestionCadence, 3,
              {SuggestionCadence::instant, "instant"},
              {SuggestionCadence::balanced, "balanced"},
              {SuggestionCadence::relaxed, "relaxed"})
QB_ENUM_CASES(InputFieldPolicy, 2,
              {InputFieldPolicy::balanced, "balanced"},
              {InputFieldPolicy::everywhere, "everywhere"})
QB_ENUM_CASES(OverlayMode, 3,
              {OverlayMode::auto_, "auto"},
              {OverlayMode::inline_, "inline"},
              {OverlayMode::bubble, "bubble"})
QB_ENUM_CASES(StyleOrigin, 3,
              {StyleOrigin::local, "local"},
              {StyleOrigin::imported, "imported"},
              {StyleOrigin::managed, "managed"})

#undef QB_ENUM_CASES

// Every case in declaration order (the order settings pickers list them in).
template <class E>
constexpr std::array<E, EnumCases<E>::table.size()> allCases()
{
    std::array<E, EnumCases<E>::table.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = EnumCases<E>::table[i].first;
    return cases;
}

// The stored form: the case name.
template <class E>
    requires requires { EnumCases<E>::table; }
QString toString(E value)
{
    for (const auto& [c, name] : EnumCases<E>::table)
        if (c == value)
            return QString::fromLatin1(name);
    return {};
}

// Exactly one of the case names (case-sensitive, no trimming); anything else gives no value.
template <class E>
std::optional<E> fromString(const QString& text)
{
    for (const auto& [c, name] : EnumCases<E>::table)
        if (text == QLatin1String(name))
            return c;
    return std::nullopt;
}

} // namespace qb::core
