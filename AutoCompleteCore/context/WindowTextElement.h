#pragma once
// One accepted text of one element of the focused window's accessibility tree: the element's role
// and subrole as read, the accepted text (trimmed, possibly a replacement without the field's own
// text) and the element's depth below the window (the window is depth 0). A plain value.
#include <QString>

#include <optional>

namespace qb::core {

struct WindowTextElement {
    QString role;                   // "" when the role could not be read
    QString text;
    int depth = 0;
    std::optional<QString> subrole; // absent when unreadable

    friend bool operator==(const WindowTextElement&, const WindowTextElement&) = default;
};

} // namespace qb::core
