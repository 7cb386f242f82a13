#pragma once
// Reads run together. An accessibility implementation that answers every call on a thread of its
// own (and so costs each call from another thread a hand-over to that thread and back) offers this
// beside Accessibility: `work` runs there as one piece of work, and each call it makes through the
// same Accessibility interface is answered on the spot, with its element's messaging timeout as
// before. A long sequence of reads (a walk over a window) then costs one hand-over instead of one
// per read. Whoever else calls the interface meanwhile waits for `work` to return, so `work`
// should be short: a caller with much to read splits it into several pieces.
//
// Any thread but the one the reads run on (there `work` runs at once).
#include <functional>

namespace qb::platform {

class AccessibilityBatching {
public:
    virtual ~AccessibilityBatching() = default;

    // What the reads of `work` are. `asked`: reads like any other. `walk`: a walk over a window's
    // tree, whose reads of an element (role, subrole, title, description, value, children) the
    // implementation may answer with what an earlier walk read of it, while the application has
    // announced no change that makes that stale (the implementation says which).
    enum class Reads { asked, walk };

    // Runs `work` on the reading thread and returns once it has run. When that thread has not
    // started it within `waitSeconds` (busy with a hung application, or stopped), `work` never
    // runs and the answer is false.
    virtual bool runTogether(const std::function<void()>& work, double waitSeconds, Reads reads) = 0;
};

} // namespace qb::platform
