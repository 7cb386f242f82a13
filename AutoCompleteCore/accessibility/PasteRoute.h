#pragma once
// The paste route: the user's clipboard borrowed (captured whole, the payload written in its
// place), the paste chord posted to the application once the keyboard is free, the field read
// back until it shows the text, and the clipboard given back shortly after the read-back ends (the
// application may still read other forms of the paste), never while it may still paste. The chord is V with the profile's modifiers (Control, with Shift for
// paste-and-match-style). A paste whose leading spaces an application drops types them first.
// A paste that cannot go ahead before its chord (the clipboard cannot be borrowed whole, it moved
// under the loan, the accept went stale) sent nothing: the text is typed instead. So is the text
// of a paste the setter route fell back to when the field, read back, still holds exactly what it
// held before once the wait is over: the application never took the chord in (one that kept the
// setter waiting, busy, drops it), and the accept must not be lost.
#include "AutoCompleteCore/accessibility/ClipboardLoan.h"
#include "AutoCompleteCore/accessibility/Insertion.h"
#include "AutoCompleteCore/input/KeyboardWait.h"

namespace qb::core {

class PasteRoute final : public InsertionRoute {
public:
    // How long the clipboard stays the payload after the read-back of the paste ends.
    static constexpr double plainRestoreDelay = 0.25;
    static constexpr double matchStyleRestoreDelay = 0.5;

    PasteRoute(Insertion& insertion, bool matchStyle, bool peelLeadingWhitespace, std::uint64_t chordFlags,
               bool typeWhenUnseen = false);
    void start() override;

private:
    void borrowed(std::optional<ClipboardLoan::Held> held);
    // Posts the peeled spaces and the chord once the keyboard is free.
    void postChord();
    void posted(bool posted);
    bool postSpaces();

    Insertion& m_insertion;
    const bool m_matchStyle;
    const std::uint64_t m_chordFlags;
    const bool m_typeWhenUnseen;
    QString m_payload;
    int m_peeled = 0;
    int m_spacesPosted = 0;
    // The chord was refused once because the user's key held the keyboard just then.
    bool m_keyboardRechecked = false;
    std::optional<ClipboardLoan::Held> m_held; // the user's clipboard, while this route holds it
    KeyboardWait::Waiting m_keyboard;
    KeyboardWait::Waiting m_keyboardAgain; // its own: the first wait may still be answering
};

} // namespace qb::core
