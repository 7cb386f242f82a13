#pragma once
// One key binding: a virtual key code with its modifier-flag bits. The settings layer stores key
// code -1 with modifiers 0 to switch a key off in one application; the key handling gives -1
// that meaning, nothing in the configuration does.
#include <cstdint>

namespace qb::core {

struct AcceptKeyOverride {
    std::int64_t keyCode = 0;
    std::uint64_t modifiers = 0;

    bool operator==(const AcceptKeyOverride&) const = default;
};

} // namespace qb::core
