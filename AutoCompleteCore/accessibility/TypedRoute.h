#pragma once
// The typed route: the text handed to the typed-insertion queue as Unicode key events, and the
// field read back once the typing has ended (every read is a call into the application that is
// busy taking the keys in), then waited for as long as a busy application may take to show it.
// Typing that cannot be queued (no process, the accept went stale) types nothing: the insertion
// ends refused, since no route is left after this one.
#include "AutoCompleteCore/accessibility/Insertion.h"

#include <cstdint>

namespace qb::core {

class TypedRoute final : public InsertionRoute {
public:
    TypedRoute(Insertion& insertion, std::optional<QString> role, bool allowReturnKeyNewlines, std::optional<std::uint32_t> paceMicros);
    void start() override;

private:
    void typingOver(bool over);
    void confirmed(bool landed);

    Insertion& m_insertion;
    const std::optional<QString> m_role;
    const bool m_allowReturn;
    const std::optional<std::uint32_t> m_pace;
    QString m_typed;                // what the keys type: the text the read-back waits for
    std::uint64_t m_generation = 0; // of the typing queue when the keys were queued
};

} // namespace qb::core
