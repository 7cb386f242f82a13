#pragma once
// The accessibility setter route: the text written as the field's selected text, read back in
// place. A write the field does not show falls back to rewriting the whole value (single-line
// fields), then to the paste; a write that ran out of time is judged by the field once it answers
// (a second route would land the text twice). What the setter reports proves nothing: a write is
// a success only once the field reads back with the text, and one the field cannot be read back
// for is not confirmed (neither success nor another route). Text after the caret that repeats the payload's
// first word (the operating system's inline prediction) sends the text to the typed route
// instead.
#include "AutoCompleteCore/accessibility/Insertion.h"

namespace qb::core {

// How a full-value replacement went. timedOut: the value write ran out of time, which says
// nothing of whether it landed.
enum class Replacement { replacedConfirmed = 0, notPossible = 1, writtenAssumed = 2, writtenNotVisibleYet = 3, timedOut = 4 };

// Writes the field's whole value with `payload` spliced in at the selection of `before`, then the
// caret behind it, and reads the field back. In place, on the main thread.
Replacement replaceFullValue(platform::Accessibility& ax, const QString& payload, const platform::AccessibilityElement& element,
                             const AXTextSnapshot& before, const std::function<bool()>& keystrokesPassed);

class SetterRoute final : public InsertionRoute {
public:
    SetterRoute(Insertion& insertion, platform::AccessibilityElement element, std::uint64_t pasteFlags);
    void start() override;

private:
    // The setter's write failed with `error`: the full-value replacement, else the paste.
    void writeFailed(platform::AccessibilityError error);
    // The setter reported its write: the field shows it, or gets the other routes.
    void verifyWrite();
    // What the full-value replacement answered, in either case above.
    void replaced(Replacement replacement, const QString& settledLine);
    // A write that ran out of time may still land (the application answers after the engine
    // stopped waiting), and one whose element no longer reads may have landed in the object the
    // application put in its place: the field, read once it answers (the written element, else the
    // application's focused element or the watched field), tells. `then` gets how the reading
    // compares with `before`; unreadable when no read answered within landingTimeout and
    // unansweredLandingTimeout.
    void judgeByTheField(std::function<void(Landing)> then);
    // The full-value write ran out of time: the field decides between success, the paste (it
    // shows its old text) and nothing more (it does not answer, or changed otherwise).
    void replacementTimedOut();
    // The field is given a moment, on the loop, to show a write it reported; then read again.
    void settleAndReverify(const QString& successLine);
    void reverifyAfterSettle(const QString& successLine);
    // Ends the insertion when a read-back decided it (landed, or changed otherwise); false when the
    // field is unchanged or unread and the route goes on.
    bool endedByVerification(Landing landing, const QString& successLine);
    void pasteInstead();
    const AXTextSnapshot& before() const { return *m_insertion.readBack().elementSnapshot; }

    Insertion& m_insertion;
    const platform::AccessibilityElement m_element;
    const std::uint64_t m_pasteFlags;
    base::Timer m_settle;
};

} // namespace qb::core
