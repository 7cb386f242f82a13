// The insertion target guard: the last check before accepted text goes into another application.
#include "AutoCompleteCore/accessibility/AccessibilityService.h"

#include "Base/log/Logger.h"

#include <cmath>

namespace qb::core {

using base::Logger;
using platform::AccessibilityElement;

bool AccessibilityService::DivergenceTarget::diverges(const std::optional<LogicalFieldIdentity>& expected,
                                                      const std::optional<DivergenceTarget>& target)
{
    if (!expected || !target)
        return false;
    if (target->pid && *target->pid != expected->pid)
        return true;
    if (target->role != expected->role)
        return true;
    switch (target->domIdentifier.kind()) {
    case AttributeEvidence<QString>::Kind::present:
        if (*target->domIdentifier.value() != expected->domIdentifier)
            return true;
        break;
    case AttributeEvidence<QString>::Kind::absent:
        if (!expected->domIdentifier.isEmpty())
            return true;
        break;
    case AttributeEvidence<QString>::Kind::unreadable:
        break;
    }
    // A frame narrower than the tolerance is no frame: a browser reports such a box for a field
    // it is still laying out, and a field cannot be told from another by it.
    constexpr double kTolerance = 2.0;
    if (!target->bounds || target->bounds->width() < kTolerance || expected->textAreaWidth < kTolerance)
        return false;
    return std::abs(target->bounds->x() - expected->textAreaX) > 2.0
        || std::abs(target->bounds->width() - expected->textAreaWidth) > 2.0;
}

InsertionProgress AccessibilityService::insertText(const InsertionPayload& payload, const std::optional<QString>& shownBundleID,
                                                   std::optional<quint64> seqAtPress,
                                                   const std::optional<LogicalFieldIdentity>& expectedField,
                                                   TextInserter::Completion done)
{
    if (m_insertionGuardPending) {
        // The reads of the earlier accept's target have not answered: its text is still to go in.
        Logger::info(QStringLiteral("[INSERT] Aborted: the previous insertion is still in flight"));
        if (done)
            done(InsertionOutcome::refusal());
        return {};
    }
    return readAndGuard(payload, shownBundleID, seqAtPress, expectedField, std::move(done), kKindRereads);
}

InsertionProgress AccessibilityService::readAndGuard(const InsertionPayload& payload, const std::optional<QString>& shownBundleID,
                                                     std::optional<quint64> seqAtPress,
                                                     const std::optional<LogicalFieldIdentity>& expectedField,
                                                     TextInserter::Completion done, int rereads)
{
    // What the guard reads of the focused element, on the reader lane.
    auto read = [this, in = lookInputs(false), wantFrame = expectedField.has_value()] {
        InsertionTargetRead r;
        r.focused = focusedElement(m_ax, in);
        if (!r.focused)
            return r;
        r.role = m_attributeReader.role(*r.focused);
        r.domIdentifier = m_attributeReader.domIdentifierEvidence(*r.focused);
        const auto secure = m_attributeReader.secureKind(*r.focused);
        r.secure = secure.value_or(true);
        r.kindUnread = !secure;
        if (wantFrame && !r.secure && r.role)
            r.frame = m_attributeReader.frame(*r.focused);
        return r;
    };
    // A field whose kind could not be read is read again after a short wait (the main thread
    // goes on meanwhile; a later accept is refused as one in flight): a moment's business of the
    // application does not cost the user the accept. Once the rereads are spent it is refused.
    auto decide = [this, payload, shownBundleID, seqAtPress, expectedField, rereads](InsertionTargetRead r,
                                                                                  TextInserter::Completion done) {
        if (r.kindUnread && rereads > 0) {
            Logger::info(QStringLiteral("[INSERT] The focused field's kind could not be read; reading it again in %1 s (%2 more)")
                             .arg(kKindRereadWait)
                             .arg(rereads));
            m_insertionGuardPending = true;
            auto shared = std::make_shared<TextInserter::Completion>(std::move(done));
            m_kindRereadDone = shared;
            m_kindRereadTimer = m_env.loop.after(kKindRereadWait, [this, payload, shownBundleID, seqAtPress, expectedField, shared, rereads] {
                m_insertionGuardPending = false;
                m_kindRereadDone.reset();
                (void)readAndGuard(payload, shownBundleID, seqAtPress, expectedField, std::move(*shared), rereads - 1);
            });
            return InsertionProgress{true, std::nullopt};
        }
        return guardAndInsert(payload, shownBundleID, seqAtPress, expectedField, r, std::move(done));
    };
    auto shared = std::make_shared<TextInserter::Completion>(std::move(done));
    auto answer = readBounded<InsertionTargetRead>(std::move(read), [this, decide, shared](InsertionTargetRead r) {
        m_insertionGuardPending = false;
        (void)decide(std::move(r), std::move(*shared));
    });
    if (answer)
        return decide(std::move(*answer), std::move(*shared));
    // The application has not answered yet: the accept goes on when it does (the one who accepted
    // waits for the outcome in any case).
    m_insertionGuardPending = true;
    return {true, std::nullopt};
}

InsertionProgress AccessibilityService::guardAndInsert(const InsertionPayload& payload, const std::optional<QString>& shownBundleID,
                                                       std::optional<quint64> seqAtPress,
                                                       const std::optional<LogicalFieldIdentity>& expectedField,
                                                       const InsertionTargetRead& target, TextInserter::Completion done)
{
    const auto refuse = [&done] {
        if (done)
            done(InsertionOutcome::refusal());
        return InsertionProgress{};
    };
    const QString aborted = QStringLiteral("[INSERT] Aborted: ");
    const auto& focused = target.focused;
    std::optional<AccessibilityElement> element = focused;
    std::optional<int> targetPid;
    bool elementBlind = false;

    if (focused) {
        const auto pid = focused->pid();
        if (!pid) {
            if (shownBundleID) {
                Logger::warn(aborted + QStringLiteral("focused element's process is unreadable; suggestion was shown for ") + *shownBundleID);
                return refuse();
            }
        } else {
            targetPid = *pid;
            const auto app = m_env.workspace.runningApplication(*pid);
            if (!shownBundleID) {
                if (m_observedPid != 0 && *pid != m_observedPid) {
                    Logger::warn(aborted + QStringLiteral("focused element belongs to pid %1, not the watched field's pid %2 (no bundle scope available)")
                                               .arg(*pid)
                                               .arg(m_observedPid));
                    return refuse();
                }
            } else if (!app || !app->bundleIdentifier) {
                Logger::info(QStringLiteral("[INSERT] Focused element is helper-owned (pid %1, no bundle identity); deferring to frontmost corroboration, element-blind — suggestion shown for %2")
                                 .arg(*pid)
                                 .arg(*shownBundleID));
                elementBlind = true;
            } else if (*app->bundleIdentifier != *shownBundleID) {
                Logger::warn(aborted + QStringLiteral("focused app (%1) is not the app the suggestion was shown for (%2)")
                                           .arg(*app->bundleIdentifier, *shownBundleID));
                return refuse();
            }
        }
    }

    const auto front = m_env.workspace.frontmostApplication();
    if (shownBundleID) {
        if (front && front->bundleIdentifier && *front->bundleIdentifier != *shownBundleID) {
            Logger::warn(QStringLiteral("[INSERT] Aborted: frontmost (%1) is not the app the suggestion was shown for (%2)")
                             .arg(*front->bundleIdentifier, *shownBundleID));
            return refuse();
        }
    } else if (m_observedPid != 0 && front && front->pid != m_observedPid) {
        Logger::warn(QStringLiteral("[INSERT] Aborted: frontmost pid %1 is not the watched field's pid %2 (no bundle scope available)")
                         .arg(front->pid)
                         .arg(m_observedPid));
        return refuse();
    }

    auto currentSeq = [this] { return tapSeqProvider ? tapSeqProvider() : std::nullopt; };
    if (seqAtPress) {
        const auto now = currentSeq();
        if (now && *now != *seqAtPress) {
            Logger::info(QStringLiteral("[INSERT] Aborted: keystrokes passed through during the focus read (stale accept)"));
            return refuse();
        }
    }

    std::optional<QString> role;
    std::optional<QString> domIdentifier;
    if (focused) {
        role = target.role;
        const auto& dom = target.domIdentifier;
        if (dom.isPresent())
            domIdentifier = dom.value();
        // A password field must never receive a suggestion, whichever field it was shown for:
        // focus may have moved to one of the same application between the show and the accept.
        // So must a field whose kind cannot be read: it may be one.
        if (target.secure) {
            Logger::warn(aborted + QStringLiteral("focused field is secure or its kind could not be read"));
            return refuse();
        }
        if (!role) {
            Logger::warn(aborted + QStringLiteral("focused field has no role"));
            return refuse();
        }
        if (expectedField && role) {
            DivergenceTarget divergence;
            divergence.pid = elementBlind ? std::nullopt : targetPid;
            divergence.role = *role;
            divergence.domIdentifier = dom;
            divergence.bounds = target.frame;
            if (DivergenceTarget::diverges(expectedField, divergence)) {
                Logger::debug(QStringLiteral("[KEY] Shown field: pid %1 role %2 dom \"%3\" x %4 width %5; focused now: pid %6 role %7 x %8 width %9")
                                  .arg(expectedField->pid)
                                  .arg(expectedField->role, expectedField->domIdentifier)
                                  .arg(expectedField->textAreaX)
                                  .arg(expectedField->textAreaWidth)
                                  .arg(divergence.pid ? QString::number(*divergence.pid) : QStringLiteral("?"), divergence.role)
                                  .arg(divergence.bounds ? divergence.bounds->x() : -1.0)
                                  .arg(divergence.bounds ? divergence.bounds->width() : -1.0));
                Logger::info(QStringLiteral("[KEY] Accept dropped — target field identity diverged from the shown field"));
                return refuse();
            }
        }
    }

    TextInserter::KeystrokeProbe probe;
    if (seqAtPress)
        probe = [currentSeq, at = *seqAtPress] {
            const auto now = currentSeq();
            return now && *now != at;
        };
    if (elementBlind)
        element.reset();
    std::optional<TextInserter::AXTextSnapshot> lastRead;
    if (m_lastFieldReading && m_lastFieldReading->element == m_currentTextFieldElement && currentSeq() == m_lastFieldReading->tapSeq
        && (!seqAtPress || *seqAtPress == m_lastFieldReading->tapSeq))
        lastRead = TextInserter::AXTextSnapshot{m_lastFieldReading->text, m_lastFieldReading->selectedRange, std::nullopt};
    return m_textInserter.insertText(payload, element, m_observedPid, m_currentBundleID, m_currentAppName, role, domIdentifier, probe,
                                     std::move(done), m_currentTextFieldElement, lastRead);
}

} // namespace qb::core
