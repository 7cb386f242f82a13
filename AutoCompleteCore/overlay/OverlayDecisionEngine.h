#pragma once
// Whether a suggestion may show in the focused field at its caret (a verdict with a short reason
// word), and in which style: inline ghost text where the caret rectangle can be trusted, the
// bubble (or nothing, in inline mode) where it cannot. Keeps a per-field session that tells a web
// field's placeholder from typed text, and remembers which browsers once gave a trustworthy caret
// so a degraded first read after a focus change keeps them inline. Main thread; no lock.
#include "AutoCompleteCore/configuration/ConfigEnums.h"
#include "AutoCompleteCore/models/OverlayStyle.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace qb::core {

struct OverlayVerdict {
    bool eligible = false;
    QString reason;
    friend bool operator==(const OverlayVerdict&, const OverlayVerdict&) = default;
};

class OverlayDecisionEngine {
public:
    OverlayDecisionEngine(OverlayMode mode, InputFieldPolicy policy) : overlayMode(mode), inputFieldPolicy(policy) {}

    OverlayMode overlayMode;
    InputFieldPolicy inputFieldPolicy;
    QSet<QString> terminalEnabledBundleIDs;
    QSet<QString> editorEnabledBundleIDs;
    // How many printable keys the user has typed so far (a count that only rises); unset, no key
    // is known. A browser field whose text grew while this count rose since the field session's
    // first snapshot holds the user's text, not a placeholder.
    std::function<std::uint64_t()> userPrintableKeystrokes;
    // How many printable keys the user typed into the application with this process id in the last
    // few seconds. A session whose first snapshot holds no more text than those keys could have
    // typed (the focus was announced after the typing) starts from an empty field.
    std::function<int(qint32 pid)> recentUserKeystrokesIn;

    OverlayVerdict shouldShowOverlay(const TextFieldInfo& info);
    // The field half of the verdict; updates the field session.
    OverlayVerdict fieldEligibility(const TextFieldInfo& info);
    // `caret` counts user-perceived characters of `text`.
    static OverlayVerdict caretLineEligibility(qsizetype caret, const QString& text);
    void recordDecision(const OverlayVerdict& verdict, const TextFieldInfo& info);
    OverlayStyle overlayStyle(const TextFieldInfo& info);
    OverlayStyle overlayStyleOnFocusChange(const TextFieldInfo& info);
    void resetFieldSession();
    // Caret more than 20 pt outside the text area on any side (vertically by its centre).
    static bool isCaretOutsideTextArea(const QRectF& caret, const QRectF& area);

    std::optional<bool> lastOverlayDecision() const { return m_lastDecision; }
    const QSet<QString>& measuredInlineReliableBundles() const { return m_measuredInlineReliable; }

private:
    bool isCaretUnreliable(const TextFieldInfo& info) const;
    // Outside browsers: a text field whose caret should be measurable (text before it on its line)
    // but is missing, estimated from line numbers, off the text area, or frozen in place while
    // the caret moves along its line. Such a caret cannot place a ghost.
    bool isNativeCaretUnplaceable(const TextFieldInfo& info) const;
    // Notes the caret of each snapshot; a caret whose rectangle stays the same while its offset
    // moves along one line is frozen until a later move along a line moves the rectangle too.
    void observeCaret(const TextFieldInfo& info);

    std::optional<bool> m_lastDecision;
    std::optional<QString> m_lastReason;
    std::optional<qsizetype> m_lastCursorPosition;
    std::optional<QString> m_sessionLastText;
    bool m_sessionSawEdit = false;
    // The field session's first snapshot (an empty one starts it again): its length in UTF-16
    // units and the printable keys counted then.
    std::optional<std::pair<qsizetype, std::uint64_t>> m_sessionBaseline;
    std::optional<bool> m_sessionIsBrowserHosted;
    struct CaretSample {
        qsizetype offset = 0;
        qsizetype lineStart = 0;
        QRectF rect;
    };
    std::optional<CaretSample> m_sessionCaretSample;
    bool m_sessionCaretFrozen = false;
    QSet<QString> m_measuredInlineReliable;
};

} // namespace qb::core
