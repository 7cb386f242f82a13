#pragma once
// The rules that judge an insertion from readings of the field: what the field must hold once the
// text landed, and how a reading after a write compares with the one before. Pure functions, no
// calls into any application; any thread.
#include "Platform/Accessibility.h"

#include <QString>

#include <optional>
#include <utility>

namespace qb::core {

// One reading of a field's text.
struct AXTextSnapshot {
    std::optional<QString> value;
    std::optional<platform::TextRange> selectedRange;
    // Read only when the range is unreadable.
    std::optional<QString> selectedText;
};

// How a reading right after the accessibility setter's write compares with the one before:
// the payload is there, nothing changed, or the field changed some other way (the user typed).
enum class Verification { verified, unchanged, unexpected };

// What a read-back of synthesised input (a paste, typed keys) shows while the read-back waits for
// it: no reading with a value, the text from before, a leading part of the payload (keys still on
// their way), something else, or the whole payload in place.
enum class Landing { unreadable, unchanged, part, other, landed };

// Canonical composition, no-break spaces as spaces, curly quotes as straight ones.
QString normalizedComparisonText(const QString& text);
// The value with `range` replaced by the payload, and the caret behind it (UTF-16).
std::optional<std::pair<QString, qint64>> expectedValueAfterInsert(const QString& payload, const std::optional<QString>& value,
                                                                   const std::optional<platform::TextRange>& range);
// The field shows `before` with only a leading part of `payload` inserted at its selection.
bool showsPartOf(const QString& payload, const AXTextSnapshot& before, const std::optional<QString>& after);
// How a reading with a value compares with the one before (a side without a value cannot
// contradict the write and counts as verified here: callers judge through judgeLanding, which
// tells an unreadable side first).
Verification verifyInsertion(const QString& payload, const AXTextSnapshot& before, const std::optional<QString>& afterValue,
                             const std::optional<platform::TextRange>& afterRange);
// The read-back's rule, for every route, the setter's included. `before` holds a value; `after` is
// absent (or without a value) when no reading answered. Only `landed` is a success: a field that
// reads as before, or cannot be read, shows no landing, whatever the write reported.
Landing judgeLanding(const QString& payload, const AXTextSnapshot& before, const std::optional<AXTextSnapshot>& after);
const char* landingName(Landing landing);
// The payload opens with a space and the field's text before the caret already ends in one (a
// space, a no-break or a narrow no-break space): typed as it is, the seam would get two.
bool leadingSpaceRepeats(const QString& payload, const AXTextSnapshot& before);

} // namespace qb::core
