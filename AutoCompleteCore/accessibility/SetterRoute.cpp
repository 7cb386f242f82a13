#include "AutoCompleteCore/accessibility/SetterRoute.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/PasteRoute.h"
#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "AutoCompleteCore/accessibility/TypedRoute.h"
#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;
using platform::AccessibilityElement;
using platform::AccessibilityValue;

namespace {
// The attributes the setter route writes and reads.
const QString kValue = QStringLiteral("AXValue"), kSelectedRange = QStringLiteral("AXSelectedTextRange"),
              kSelectedText = QStringLiteral("AXSelectedText"), kRole = QStringLiteral("AXRole");
const QString kPasteFallbackLine = QStringLiteral("[INSERT] AX full-value replacement unavailable; falling back to clipboard paste");
} // namespace

SetterRoute::SetterRoute(Insertion& insertion, AccessibilityElement element, std::uint64_t pasteFlags)
    : m_insertion(insertion)
    , m_element(std::move(element))
    , m_pasteFlags(pasteFlags)
{
}

void SetterRoute::start()
{
    Logger::info(QStringLiteral("[INSERT] Got focused element, trying AX API..."));
    const Insertion::Request& r = m_insertion.request();
    platform::Accessibility& ax = m_insertion.services().ax;
    const std::optional<AXTextSnapshot>& snapshot = m_insertion.readBack().elementSnapshot;
    if (snapshot) {
        if (Logger::insertDiagEnabled.load(std::memory_order_relaxed))
            Logger::info(QStringLiteral("[INSERT-DIAG] pre-setter value tail=\"%1\" selRange=%2")
                             .arg(snapshot->value.value_or(QString()).right(24),
                                  snapshot->selectedRange ? QStringLiteral("loc=%1 len=%2").arg(snapshot->selectedRange->location).arg(snapshot->selectedRange->length)
                                                          : QStringLiteral("none")));
        // The operating system's inline prediction shows as text after the caret that repeats the
        // payload's first word; a setter would land in front of it, so the text is typed instead.
        if (snapshot->value && snapshot->selectedRange && snapshot->selectedRange->location >= 0) {
            const QString& value = *snapshot->value;
            const qint64 caretEnd = snapshot->selectedRange->end();
            qsizetype headEnd = 0;
            while (headEnd < r.text.size() && !r.text[headEnd].isSpace())
                ++headEnd;
            const QString head = r.text.left(headEnd);
            if (caretEnd < value.size() && !head.isEmpty() && QStringView(value).mid(caretEnd).startsWith(head)) {
                Logger::info(QStringLiteral("[INSERT] Text after the caret repeats the payload's head (inline prediction) — typed route"));
                const bool returnCommits = r.bundleID && AppDetector::shared().returnKeyCommitsBundleIDs.contains(*r.bundleID);
                std::optional<QString> role;
                if (const auto read = ax.attributeValue(m_element, kRole))
                    role = read->toString();
                return m_insertion.takeOver(std::make_unique<TypedRoute>(m_insertion, role, !returnCommits, std::nullopt));
            }
        }
    }
    if (r.probe && r.probe()) {
        // Nothing was written: the accept is turned away.
        Logger::info(QStringLiteral("[INSERT] Aborted before AX setter: keystrokes passed through (stale accept)"));
        return m_insertion.finish(InsertionOutcome::refusal());
    }
    m_insertion.enter(Insertion::State::posting);
    const auto set = ax.setAttributeValue(m_element, kSelectedText, AccessibilityValue(r.text));
    if (!set && set.error() == platform::AccessibilityError::cannotComplete && snapshot && snapshot->value) {
        // The call ran out of time, which says nothing of the write: an application busy taking the
        // text in (LibreOffice laying out the first emoji of a document) answers after the engine
        // stopped waiting, and the text lands all the same. A second route would land it twice.
        Logger::info(QStringLiteral("[INSERT] AX API timed out (error=cannotComplete); reading the field for the text"));
        return judgeByTheField([this](Landing landing) {
            if (landing == Landing::unreadable) {
                Logger::info(QStringLiteral("[INSERT] The field does not answer after the timed-out call; nothing more is written"));
                return m_insertion.finish({});
            }
            if (endedByVerification(landing, QStringLiteral("[INSERT] SUCCESS via AX API (the field shows the text of the timed-out call)")))
                return;
            writeFailed(platform::AccessibilityError::cannotComplete);
        });
    }
    if (!set)
        return writeFailed(set.error());
    verifyWrite();
}

void SetterRoute::writeFailed(platform::AccessibilityError error)
{
    Logger::info(QStringLiteral("[INSERT] AX API failed (error=%1), trying AX full-value replacement...")
                     .arg(platform::accessibilityErrorName(error)));
    if (!m_insertion.readBack().elementSnapshot) {
        Logger::info(kPasteFallbackLine);
        return pasteInstead();
    }
    const Insertion::Request& r = m_insertion.request();
    const Replacement replacement = replaceFullValue(m_insertion.services().ax, r.text, m_element, before(), r.probe);
    if (replacement == Replacement::notPossible) {
        Logger::info(kPasteFallbackLine);
        return pasteInstead();
    }
    replaced(replacement, QStringLiteral("[INSERT] SUCCESS via AX full-value replacement (stale readback converged after settle)"));
}

void SetterRoute::verifyWrite()
{
    m_insertion.enter(Insertion::State::verifying);
    const QString success = QStringLiteral("[INSERT] SUCCESS via AX API");
    const std::optional<AXTextSnapshot>& snapshot = m_insertion.readBack().elementSnapshot;
    if (!snapshot || !snapshot->value) {
        // What the setter reports is no proof: without the text from before, nothing can show
        // whether the write landed, nor that another route would not land it twice.
        Logger::info(QStringLiteral("[INSERT] AX API reported success; not confirmed: the field's text could not be read before the write"));
        return m_insertion.finish({});
    }
    const Insertion::Request& r = m_insertion.request();
    const Landing landing = judgeLanding(r.text, *snapshot, Insertion::readTextSnapshot(m_insertion.services().ax, m_element));
    if (landing == Landing::unreadable) {
        Logger::info(QStringLiteral("[INSERT] AX API reported success; the field does not read back yet, reading it again after settle"));
        return settleAndReverify(success);
    }
    if (endedByVerification(landing, success))
        return;
    Logger::info(QStringLiteral("[INSERT] AX reported success but text state did not change; trying AX full-value replacement"));
    replaced(replaceFullValue(m_insertion.services().ax, r.text, m_element, *snapshot, r.probe),
             QStringLiteral("[INSERT] SUCCESS via AX API (stale readback converged after settle)"));
}

void SetterRoute::replaced(Replacement replacement, const QString& settledLine)
{
    switch (replacement) {
    case Replacement::replacedConfirmed:
    case Replacement::writtenAssumed:
        return m_insertion.finish({true, false, std::nullopt});
    case Replacement::timedOut:
        return replacementTimedOut();
    case Replacement::notPossible:
    case Replacement::writtenNotVisibleYet:
        return settleAndReverify(settledLine);
    }
}

void SetterRoute::judgeByTheField(std::function<void(Landing)> then)
{
    m_insertion.enter(Insertion::State::verifying);
    // The application answers the next read after the write, so the first reading decides. One
    // still busy with the write answers no read for a while: that is waited for as long as a
    // silent field is waited for after a paste.
    auto reading = std::make_shared<std::optional<AXTextSnapshot>>();
    m_insertion.poll(TextInserter::landingTimeout + TextInserter::unansweredLandingTimeout, TextInserter::readBackFirstInterval, 2.0,
                     [this, reading](std::function<void(bool)> answer) {
                         m_insertion.readAfter([reading, answer = std::move(answer)](std::optional<AXTextSnapshot> r) {
                             *reading = std::move(r);
                             answer(reading->has_value());
                         });
                     },
                     [this, reading, then = std::move(then)](bool) { then(judgeLanding(m_insertion.request().text, before(), *reading)); });
}

void SetterRoute::replacementTimedOut()
{
    Logger::info(QStringLiteral("[INSERT] AX full-value replacement timed out (error=cannotComplete); reading the field for the text"));
    judgeByTheField([this](Landing landing) {
        if (landing == Landing::unreadable) {
            Logger::info(QStringLiteral("[INSERT] The field does not answer after the timed-out replacement; nothing more is written"));
            return m_insertion.finish({});
        }
        const Insertion::Request& r = m_insertion.request();
        if (landing == Landing::landed) {
            // The caret goes behind the text, as after a replacement that answered in time.
            if (const auto expected = expectedValueAfterInsert(r.text, before().value, before().selectedRange); expected && !(r.probe && r.probe()))
                (void)m_insertion.services().ax.setAttributeValue(m_element, kSelectedRange, AccessibilityValue(platform::TextRange{expected->second, 0}));
        }
        if (endedByVerification(landing, QStringLiteral("[INSERT] SUCCESS via AX full-value replacement (the field shows the text of the timed-out call)")))
            return;
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement did not land; falling back to clipboard paste"));
        pasteInstead();
    });
}

bool SetterRoute::endedByVerification(Landing landing, const QString& successLine)
{
    switch (landing) {
    case Landing::landed:
        Logger::info(successLine);
        m_insertion.finish({true, false, std::nullopt});
        return true;
    case Landing::part:
    case Landing::other:
        Logger::info(QStringLiteral("[INSERT] Aborted: field changed to an unexpected state during the insert (user keystroke interleaved)"));
        m_insertion.finish({});
        return true;
    case Landing::unchanged:
    case Landing::unreadable:
        break;
    }
    return false;
}

void SetterRoute::settleAndReverify(const QString& successLine)
{
    m_insertion.enter(Insertion::State::verifying);
    m_settle = m_insertion.services().loop.after(TextInserter::verificationSettle,
                                                 m_insertion.resume([this, successLine] { reverifyAfterSettle(successLine); }));
}

void SetterRoute::reverifyAfterSettle(const QString& successLine)
{
    const QString unexpectedLine = QStringLiteral("[INSERT] Aborted after settle: field changed to an unexpected state (user keystroke interleaved)");
    const Insertion::Request& r = m_insertion.request();
    if (r.probe && r.probe()) {
        Logger::info(QStringLiteral("[INSERT] Aborted during verification settle: keystrokes passed through (stale accept)"));
        Logger::info(unexpectedLine);
        return m_insertion.finish({});
    }
    switch (judgeLanding(r.text, before(), Insertion::readTextSnapshot(m_insertion.services().ax, m_element))) {
    case Landing::landed:
        Logger::info(successLine);
        return m_insertion.finish({true, false, std::nullopt});
    case Landing::unchanged:
        Logger::info(kPasteFallbackLine);
        return pasteInstead();
    case Landing::unreadable:
        // The application may have replaced the field's object as it took the text in (a word
        // processor's paragraph): the field is read where it is now, and what it holds decides.
        Logger::info(QStringLiteral("[INSERT] The written element does not read back after settle; reading the field where it is now"));
        return judgeByTheField([this, successLine](Landing landing) {
            if (landing == Landing::unreadable) {
                // The write may have landed or not: neither success, nor another route that could
                // land it twice.
                Logger::info(QStringLiteral("[INSERT] Verification unreadable after settle — the write is not confirmed"));
                return m_insertion.finish({});
            }
            if (endedByVerification(landing, successLine))
                return;
            Logger::info(kPasteFallbackLine);
            pasteInstead();
        });
    case Landing::part:
    case Landing::other:
        break;
    }
    Logger::info(unexpectedLine);
    m_insertion.finish({});
}

void SetterRoute::pasteInstead()
{
    m_insertion.takeOver(std::make_unique<PasteRoute>(m_insertion, false, false, m_pasteFlags, true));
}

// --- full-value replacement ------------------------------------------------------------------------

Replacement replaceFullValue(platform::Accessibility& ax, const QString& payload, const AccessibilityElement& element,
                             const AXTextSnapshot& before, const std::function<bool()>& probe)
{
    const auto role = ax.attributeValue(element, kRole);
    if (!role || role->toString() != QLatin1String("AXTextField"))
        return Replacement::notPossible;
    const auto valueSettable = ax.isAttributeSettable(element, kValue);
    const auto rangeSettable = ax.isAttributeSettable(element, kSelectedRange);
    if (!valueSettable || !*valueSettable || !rangeSettable || !*rangeSettable)
        return Replacement::notPossible;
    const auto expected = expectedValueAfterInsert(payload, before.value, before.selectedRange);
    if (!expected)
        return Replacement::notPossible;
    if (probe && probe()) {
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement aborted: keystrokes passed through (stale accept)"));
        return Replacement::notPossible;
    }
    if (const auto written = ax.setAttributeValue(element, kValue, AccessibilityValue(expected->first)); !written)
        return written.error() == platform::AccessibilityError::cannotComplete ? Replacement::timedOut : Replacement::notPossible;
    if (probe && probe()) {
        const auto s = Insertion::readTextSnapshot(ax, element);
        if (!s || !s->value) {
            Logger::info(QStringLiteral("[INSERT] AX replacement: caret set skipped — keystrokes passed through after the value write"));
            return Replacement::writtenNotVisibleYet;
        }
        if (verifyInsertion(payload, before, s->value, s->selectedRange) == Verification::verified) {
            Logger::info(QStringLiteral("[INSERT] AX replacement: caret set skipped — keystrokes passed through after the value write (payload verified)"));
            return Replacement::writtenAssumed;
        }
        Logger::info(QStringLiteral("[INSERT] AX replacement: payload not evidenced after a passed-through keystroke — treating the reported success as a no-write"));
        return Replacement::notPossible;
    }
    const platform::TextRange caret{expected->second, 0};
    const bool caretSet = bool(ax.setAttributeValue(element, kSelectedRange, AccessibilityValue(caret)));
    const auto s = Insertion::readTextSnapshot(ax, element);
    if (!s || !s->value) {
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement: verification unreadable — reading it again after settle"));
        return Replacement::writtenNotVisibleYet;
    }
    const QString successLine = QStringLiteral("[INSERT] SUCCESS via AX full-value replacement");
    if (*s->value == expected->first && caretSet) {
        if (!s->selectedRange || *s->selectedRange == caret) {
            Logger::info(successLine);
            return Replacement::replacedConfirmed;
        }
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement: caret read-back contradicts the reported set — considering one re-issue"));
        if (probe && probe())
            Logger::info(QStringLiteral("[INSERT] AX full-value replacement: caret re-issue skipped — keystrokes passed through"));
        else
            (void)ax.setAttributeValue(element, kSelectedRange, AccessibilityValue(caret));
        Logger::info(successLine);
        return Replacement::replacedConfirmed;
    }
    if (*s->value == expected->first && !caretSet && s->selectedRange && *s->selectedRange == caret) {
        Logger::info(successLine);
        return Replacement::replacedConfirmed;
    }
    if (before.value && *s->value == *before.value)
        return Replacement::writtenNotVisibleYet;
    Logger::info(QStringLiteral("[INSERT] AX full-value replacement changed field state"));
    return Replacement::writtenAssumed;
}

} // namespace qb::core
