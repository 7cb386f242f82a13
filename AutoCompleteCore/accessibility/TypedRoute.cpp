#include "AutoCompleteCore/accessibility/TypedRoute.h"

#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;

TypedRoute::TypedRoute(Insertion& insertion, std::optional<QString> role, bool allowReturnKeyNewlines,
                       std::optional<std::uint32_t> paceMicros)
    : m_insertion(insertion)
    , m_role(std::move(role))
    , m_allowReturn(allowReturnKeyNewlines)
    , m_pace(paceMicros)
{
}

void TypedRoute::start()
{
    const Insertion::Request& r = m_insertion.request();
    TypedInsertion& typed = m_insertion.services().typed;
    m_insertion.enter(Insertion::State::posting);
    const auto registration = typed.insert(r.text, m_insertion.readBack().pid, m_role, m_allowReturn, m_pace, r.probe);
    // Typing is the last route: one that could not be queued typed nothing, and the accept is
    // turned away.
    if (!registration.success) {
        Logger::info(QStringLiteral("[INSERT] No route can take the text: the accept is refused"));
        return m_insertion.finish(InsertionOutcome::refusal());
    }
    m_insertion.typingQueued(registration.settleDelay);
    // What the keys type: line breaks and tabs as the typed route turns them into keys.
    m_typed = TypedInsertion::typedText(r.text, m_allowReturn, m_role);
    // The estimate assumes an application that reads its keys at once; one slow to read them holds
    // the typing up. The field is not asked while the keys are still being typed: the read-back
    // waits for the typing to end, then gives the field the usual time to show the text.
    m_generation = typed.generation();
    m_insertion.poll(registration.settleDelay.value_or(0) + TextInserter::typingOverrunLimit, TextInserter::typingEndInterval, 1.0,
                     [this, &typed](std::function<void(bool)> answer) { answer(typed.generation() != m_generation || typed.inFlight() == 0); },
                     [this](bool over) { typingOver(over); });
}

void TypedRoute::typingOver(bool over)
{
    Logger::insertDiag(over ? QStringLiteral("typing ended; reading the field back") : QStringLiteral("typing overran its limit; reading the field back"));
    m_insertion.enter(Insertion::State::verifying);
    m_insertion.checkLanded(m_typed, [this](bool landed) {
        if (landed)
            return confirmed(true);
        // Typing cancelled (the user's own input) leaves what it typed unconfirmed.
        if (m_insertion.services().typed.generation() != m_generation) {
            Logger::insertDiag(QStringLiteral("typing was cancelled before the field showed the text"));
            return confirmed(false);
        }
        m_insertion.waitUntilLanded(m_typed, TextInserter::landingTimeout, TextInserter::typedLandingTimeout, true,
                                    [this](Landing landing) { confirmed(landing == Landing::landed); });
    });
}

void TypedRoute::confirmed(bool landed)
{
    if (!landed) {
        Logger::info(QStringLiteral("[INSERT] Typing not confirmed: the field does not hold the text"));
        return m_insertion.finish(InsertionOutcome::unconfirmed());
    }
    m_insertion.finish({true, true, m_insertion.settleDelay()});
}

} // namespace qb::core
