#pragma once
// One extraction of the focused window's text: the accepted texts in walk order and the text
// formatted from them. A plain value, handed from the extraction queue to the main thread.
#include "AutoCompleteCore/context/WindowTextElement.h"

#include <QString>

#include <optional>
#include <vector>

namespace qb::core {

struct WindowContext {
    QString appName;                             // "Unknown" when no running application has the pid
    std::optional<QString> windowTitle;          // the window's "AXTitle" when it reads as a string
    std::vector<WindowTextElement> textElements; // pre-order walk order
    QString fullText;                            // WindowContextService::buildFullText(textElements)
    double extractionDuration = 0;               // seconds, start of the extraction to the end of the walk
    int elementCount = 0;                        // elements visited, skipped roles included
    double extractedAt = 0;                      // wall-clock seconds, taken after formatting
    // The walk read less than the window holds: it ran out of time before it had seen every
    // element, or an element did not answer in time (or went) while it was read.
    bool cutShort = false;
};

} // namespace qb::core
