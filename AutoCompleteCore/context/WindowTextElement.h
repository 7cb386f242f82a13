#pragma once
// One element extracted from the focused window's accessibility tree: its role, its text and its
// depth below the window. A plain value.
#include <QString>

namespace qb::core {

struct WindowTextElement {
    QString role;
    QString text;
    int depth = 0;
};

} // namespace qb::core
