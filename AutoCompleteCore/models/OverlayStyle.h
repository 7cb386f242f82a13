#pragma once
// How a suggestion is finally presented. Not stored anywhere; equality and hashing by case
// (std::hash works on the enumeration as is).
#include <cstdint>

namespace qb::core {

enum class OverlayStyle : std::uint8_t {
    inline_, // ghost text drawn at the caret ("inline" is a C++ keyword)
    bubble,  // the floating bubble panel that mirrors the field
    hidden,  // nothing is shown
};

} // namespace qb::core
