#pragma once
// How one field receives accepted text: the route (typed key events, a clipboard paste with or
// without matching the surrounding style, or the accessibility setters with their fall-backs),
// whether a paste's leading spaces are typed first, why the route was chosen, and an optional
// typing pace. Resolved from the field's role, the application's bundle identifier and name and
// the field's DOM identifier against the application detector's tables. Pure; any thread.
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core {

struct InsertionProfile {
    enum class MethodKind { typedUnicode, axWebAreaClipboard, electronClipboard, axFirst };
    struct Method {
        MethodKind kind = MethodKind::axFirst;
        // typedUnicode only: line breaks in an "AXTextArea" are typed as Return presses.
        bool allowReturnKeyNewlines = false;
        friend bool operator==(const Method& a, const Method& b)
        {
            return a.kind == b.kind && (a.kind != MethodKind::typedUnicode || a.allowReturnKeyNewlines == b.allowReturnKeyNewlines);
        }
    };
    enum class EvidenceKind { proven, pathological, legacyDefault };
    // Why the route was chosen. Documentation carried with the profile; no decision reads it.
    struct Evidence {
        EvidenceKind kind = EvidenceKind::legacyDefault;
        QString note;
        friend bool operator==(const Evidence&, const Evidence&) = default;
    };

    Method method;
    bool peelsLeadingWhitespace = false;
    Evidence evidence;
    // Microseconds after each typed event; absent: the typed route's default.
    std::optional<std::uint32_t> typedBurstPaceMicros;
    // A terminal: Control+V is a terminal key there; it pastes with Control+Shift+V.
    bool pastesWithShift = false;

    friend bool operator==(const InsertionProfile&, const InsertionProfile&) = default;

    // Gecko editors that corrupt text typed faster than 20 ms per event.
    static bool isPacedGeckoDOMIdentifier(const QString& domIdentifier);
    static constexpr std::uint32_t pacedGeckoPaceMicros = 20000;

    static InsertionProfile resolve(const std::optional<QString>& role, const std::optional<QString>& bundleID,
                                    const std::optional<QString>& appName, const std::optional<QString>& domIdentifier);
    // The modifiers of the paste chord (V held with them): Control+V, and Control+Shift+V for
    // paste-and-match-style (browsers and Electron paste plain text with it) and in terminals.
    std::uint64_t pasteChordFlags(bool matchStyle) const;
    // True when `resolve` would type the text.
    bool typesText() const { return method.kind == MethodKind::typedUnicode; }
};

} // namespace qb::core
