#include "AutoCompleteCore/accessibility/PasteRoute.h"

#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "Base/log/Logger.h"
#include "Platform/EventTap.h"
#include "Platform/KeySynthesis.h"

namespace qb::core {

using base::Logger;

PasteRoute::PasteRoute(Insertion& insertion, bool matchStyle, bool peelLeadingWhitespace, std::uint64_t chordFlags,
                       bool typeWhenUnseen)
    : m_insertion(insertion)
    , m_matchStyle(matchStyle)
    , m_chordFlags(chordFlags)
    , m_typeWhenUnseen(typeWhenUnseen)
    , m_payload(insertion.request().text)
{
    if (peelLeadingWhitespace) {
        while (m_peeled < m_payload.size() && m_payload[m_peeled] == QLatin1Char(' '))
            ++m_peeled;
        m_payload = m_payload.mid(m_peeled);
    }
}

void PasteRoute::start()
{
    InsertionServices& s = m_insertion.services();
    if (m_insertion.readBack().pid == 0)
        return m_insertion.typeInstead(QStringLiteral("Clipboard paste not possible: no process to paste into"));
    if (m_peeled > 0 && m_payload.isEmpty()) {
        Logger::insertDiag(QStringLiteral("leading-paste workaround: typed %1 space(s), no remainder to paste").arg(m_peeled));
        m_insertion.enter(Insertion::State::posting);
        m_keyboard = KeyboardWait::whenFree(s.keys, s.loop, TextInserter::keyboardGrabWait,
                                            m_insertion.resume<bool>([this](bool) { posted(postSpaces()); }));
        return;
    }
    m_insertion.enter(Insertion::State::capturingClipboard);
    s.clipboard.borrow(m_payload, m_insertion.request().probe,
                       m_insertion.resume<std::optional<ClipboardLoan::Held>>([this](std::optional<ClipboardLoan::Held> held) {
                           borrowed(std::move(held));
                       }));
}

void PasteRoute::borrowed(std::optional<ClipboardLoan::Held> held)
{
    // Nothing was pasted: the loan wrote nothing, or gave the user's clipboard back unpasted.
    if (!held)
        return m_insertion.typeInstead(QStringLiteral("Clipboard paste not used"));
    Logger::info(QStringLiteral("[INSERT] Pasting %1 chars via clipboard to PID %2 matchStyle=%3")
                     .arg(m_payload.size())
                     .arg(m_insertion.readBack().pid)
                     .arg(m_matchStyle ? "true" : "false"));
    if (m_peeled > 0)
        Logger::insertDiag(QStringLiteral("leading-paste workaround: typing %1 space(s) before pasting %2 chars").arg(m_peeled).arg(m_payload.size()));
    m_held.emplace(std::move(*held));
    InsertionServices& s = m_insertion.services();
    m_insertion.enter(Insertion::State::posting);
    // The accept key's grab may still hold the keyboard: the chord would reach the grab.
    if (s.clipboard.stillHolds(*m_held))
        m_keyboard = KeyboardWait::whenFree(s.keys, s.loop, TextInserter::keyboardGrabWait, m_insertion.resume<bool>([this](bool) { postChord(); }));
    else
        postChord();
}

void PasteRoute::postChord()
{
    if (!m_insertion.services().clipboard.stillHolds(*m_held)) {
        m_held->giveBack();
        return m_insertion.typeInstead(QStringLiteral("Clipboard paste aborted: clipboard rewritten since our write (count moved)"));
    }
    const auto& probe = m_insertion.request().probe;
    if (probe && probe()) {
        m_held->giveBack();
        return m_insertion.typeInstead(QStringLiteral("Clipboard paste aborted post-staging: keystrokes passed through (stale accept)"));
    }
    using platform::modifier::control;
    // The paste chords of X11 applications: Control+V, or Control+Shift+V (paste as plain text in
    // browsers and Electron applications, paste in terminals), posted whole or not at all.
    if (!postSpaces()
        || !m_insertion.services().keys.postChord(m_insertion.readBack().pid, platform::keycode::v,
                                                  control | (m_chordFlags & platform::modifier::shift))) {
        // A key of the user's (the accept key again) reached the taps' grab just as the chord was
        // to go: nothing was sent. The chord waits for the keyboard once more, behind that key.
        InsertionServices& s = m_insertion.services();
        if (!m_keyboardRechecked && !s.keys.keyboardFree()) {
            m_keyboardRechecked = true;
            Logger::info(QStringLiteral("[INSERT] Paste chord held back - the user's key holds the keyboard; waiting for it"));
            m_keyboardAgain = KeyboardWait::whenFree(s.keys, s.loop, TextInserter::keyboardGrabWait,
                                                     m_insertion.resume<bool>([this](bool) { postChord(); }));
            return;
        }
        Logger::info(QStringLiteral("[INSERT] Failed to create paste key events"));
        m_held->giveBack();
        return posted(false);
    }
    Logger::info(QStringLiteral("[INSERT] Paste command sent successfully"));
    // The clipboard stays the payload until the read-back below ends: a busy application reads the
    // clipboard only when it gets to the chord, and one given back before that would paste the
    // user's own clipboard into the field.
    posted(true);
}

bool PasteRoute::postSpaces()
{
    for (; m_spacesPosted < m_peeled; ++m_spacesPosted)
        if (!m_insertion.services().keys.postChord(m_insertion.readBack().pid, platform::keycode::space, 0))
            return false;
    return true;
}

void PasteRoute::posted(bool posted)
{
    if (!posted)
        return m_insertion.finish(InsertionOutcome::unconfirmed());
    // The chord only asks the application to paste; the field says whether it did.
    m_insertion.enter(Insertion::State::verifying);
    m_insertion.waitUntilLanded(m_insertion.request().text, TextInserter::landingTimeout, TextInserter::unansweredLandingTimeout, false,
                                [this](Landing landing) {
        if (m_held)
            m_held->giveBackAfter(m_matchStyle ? matchStyleRestoreDelay : plainRestoreDelay);
        if (landing == Landing::unchanged && m_typeWhenUnseen)
            return m_insertion.typeInstead(QStringLiteral("Paste not taken in: the field still reads as before"));
        if (landing != Landing::landed) {
            Logger::info(QStringLiteral("[INSERT] Paste not confirmed: the field does not hold the text"));
            return m_insertion.finish(InsertionOutcome::unconfirmed());
        }
        Logger::info(QStringLiteral("[INSERT] Paste confirmed by the field's read-back"));
        m_insertion.finish({true, true, std::nullopt});
    });
}

} // namespace qb::core
