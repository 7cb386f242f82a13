#include "AutoCompleteCore/input/KeyHandlers.h"

#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "AutoCompleteCore/input/TextComparison.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"
#include "Platform/KeySynthesis.h"

#include <algorithm>

namespace qb::core {

using base::Logger;
using namespace textcmp;

namespace {
constexpr std::uint64_t kModifierMask = 0x1E0000;
constexpr std::uint64_t kShortcutMask = 0x140000;
constexpr std::uint64_t kZoomMask = 0x1C0000;
constexpr std::uint64_t kOption = 0x80000;
constexpr double kCooldown = 0.35;
constexpr double kSpamShield = 1.0;
} // namespace

KeyHandlers::KeyHandlers(KeyHandlerHost& host, std::shared_ptr<TapGate> gate, SuggestionController& suggestions,
                         TextModel& textModel, base::MainLoop& loop, const platform::Workspace* workspace,
                         QSet<QString> typedUnicodeBundleIDs, platform::KeySynthesis* keys)
    : m_host(host), m_gate(std::move(gate)), m_suggestions(suggestions), m_textModel(textModel), m_loop(loop),
      m_workspace(workspace), m_typedUnicode(std::move(typedUnicodeBundleIDs)), m_keys(keys)
{
}

// --- guards -----------------------------------------------------------------------------------

bool KeyHandlers::isStaleAcceptPress(std::uint64_t seqAtPress, const QString& label)
{
    const std::uint64_t current = m_gate->keystrokeSeq();
    if (current == seqAtPress)
        return false;
    Logger::info(QStringLiteral("[KEY] %1 dropped — %2 input event(s) passed through after the press (stale accept)")
                     .arg(label)
                     .arg(current - seqAtPress));
    return true;
}

std::optional<QRectF> KeyHandlers::coveringWindowRect(const platform::WindowInfo& w, int ownPid, int screenSaverLevel,
                                                      double screenArea)
{
    if (!w.ownerPid || *w.ownerPid == ownPid || !w.bounds)
        return std::nullopt;
    if (w.alpha && *w.alpha <= 0.1)
        return std::nullopt;
    if (w.layer.value_or(0) >= screenSaverLevel)
        return std::nullopt;
    if (screenArea > 0 && w.bounds->width() * w.bounds->height() >= kFullScreenWindowShare * screenArea)
        return std::nullopt;
    return *w.bounds;
}

double KeyHandlers::maxCoveredFraction(const QRectF& ghost, const std::vector<QRectF>& covering)
{
    if (ghost.width() <= 0 || ghost.height() <= 0)
        return 0;
    const double area = ghost.width() * ghost.height();
    double best = 0;
    for (const QRectF& r : covering) {
        const QRectF i = ghost.intersected(r);
        if (i.isEmpty())
            continue;
        best = std::max(best, i.width() * i.height() / area);
    }
    return best;
}

bool KeyHandlers::isGhostCoveredByOtherWindow()
{
    if (!m_workspace)
        return false;
    const auto ghost = m_host.visibleGhostWindow();
    if (!ghost)
        return false;
    const auto windows = m_workspace->onScreenWindows(ghost->windowNumber);
    double screenArea = 0;
    for (const auto& screen : m_workspace->screens())
        if (screen.frame.intersects(ghost->frame)) {
            screenArea = screen.frame.width() * screen.frame.height();
            break;
        }
    const int ownPid = m_workspace->currentProcessId();
    const int saver = m_workspace->screenSaverWindowLevel();
    std::vector<QRectF> covering;
    for (const auto& w : windows)
        if (auto r = coveringWindowRect(w, ownPid, saver, screenArea))
            covering.push_back(*r);
    const QRectF band(ghost->frame.x(), ghost->frame.y(), ghost->frame.width(), ghost->ghostHeight);
    const double fraction = maxCoveredFraction(band, covering);
    if (fraction <= kCoverThreshold)
        return false;
    Logger::info(QStringLiteral("[KEY] Accept ignored — ghost %1% covered by another app's window").arg(int(fraction * 100)));
    return true;
}

void KeyHandlers::retireGhost()
{
    m_host.hideNow(HideReason::staleGhostAnchorMismatch);
    m_suggestions.setCurrentSuggestionText(QString());
    m_suggestions.suggestionAnchorText.reset();
}

bool KeyHandlers::retireStaleGhostBeforeAccept()
{
    if (!m_suggestions.suggestionAnchorText || m_suggestions.currentSuggestionText().isEmpty())
        return false;
    const std::uint64_t current = m_gate->keystrokeSeq();
    if (pendingWordAcceptSeqAtPress && *pendingWordAcceptSeqAtPress != current) {
        pendingWordAcceptSeqAtPress.reset();
        Logger::info(QStringLiteral("[KEY] Accept ignored — user input passed before the previous word landing was resolved (stale ghost retired)"));
        retireGhost();
        return true;
    }
    if (m_suggestions.wordByWordRemainingText() || m_suggestions.isInsertingSuggestion())
        return false;
    if (const auto& deadline = m_suggestions.wordByWordSettleDeadline(); deadline && *deadline > m_loop.now())
        return false;
    if (m_host.isTextAuthoritySurface())
        return false;
    const QString tail = m_host.lastObservedFieldTail();
    if (tail.isEmpty())
        return false;
    if (tailsAgree(tail, *m_suggestions.suggestionAnchorText))
        return false;
    Logger::info(QStringLiteral("[KEY] Accept ignored — observed field context is stale or contradicts the ghost's anchor (stale ghost retired)"));
    retireGhost();
    return true;
}

// --- accept handlers ------------------------------------------------------------------------

void KeyHandlers::handleAcceptAll(std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress)
{
    handleAccept(AcceptKind::all, keyCode, flags, seqAtPress);
}

void KeyHandlers::handleAcceptWord(std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress)
{
    handleAccept(AcceptKind::word, keyCode, flags, seqAtPress);
}

void KeyHandlers::handleAccept(AcceptKind kind, std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress)
{
    const bool all = kind == AcceptKind::all;
    Logger::info(QStringLiteral("[KEY] %1 shortcut pressed (keyCode=%2)").arg(all ? "Accept-all" : "Accept-word").arg(keyCode));
    // The tap took this press because a suggestion shows. While the previous accept is still on
    // its way it waits its turn, in order, and then acts on whatever shows by then.
    if (!m_queuedAccepts.empty() || m_suggestions.acceptMustWait(!all)) {
        std::optional<int> pid;
        if (m_workspace)
            if (const auto front = m_workspace->frontmostApplication())
                pid = front->pid;
        m_queuedAccepts.push_back({kind, keyCode, flags, seqAtPress, m_loop.now(), pid, false, false});
        Logger::info(QStringLiteral("[ACCEPT] Queued behind the previous insertion (%1 waiting)").arg(m_queuedAccepts.size()));
        scheduleQueuedAccepts();
        return;
    }
    if (acceptNow(kind, keyCode, flags, seqAtPress) || m_pressRepeatedAnAccept)
        return;
    // The tap took the press for a suggestion that is gone, stale or hidden by now: it was meant for
    // the application, and goes back to it like a queued press that found nothing. A repeat of the
    // accept key just after an accept is the exception: the cooldown swallows it, as the tap does.
    std::optional<int> pid;
    if (m_workspace)
        if (const auto front = m_workspace->frontmostApplication())
            pid = front->pid;
    m_queuedAccepts.push_back({kind, keyCode, flags, seqAtPress, m_loop.now(), pid, true, false});
    Logger::info(QStringLiteral("[ACCEPT] Press found nothing to accept - it goes back to the application"));
    runQueuedAccepts();
}

void KeyHandlers::scheduleQueuedAccepts()
{
    if (!m_queueTimer.isValid())
        m_queueTimer = m_loop.after(kQueuedAcceptPoll, [this] { runQueuedAccepts(); });
}

namespace {
QString describePress(std::int64_t keyCode, std::uint64_t flags)
{
    return QStringLiteral("keyCode=%1 flags=0x%2").arg(keyCode).arg(flags & kModifierMask, 0, 16);
}
} // namespace

bool KeyHandlers::typedPast(const QueuedAccept& press) const
{
    const std::uint64_t current = m_gate->keystrokeSeq();
    if (current == press.seqAtPress)
        return false;
    Logger::info(QStringLiteral("[ACCEPT] Queued press (%1) dropped - the user typed past it (%2 later input event(s) reached the application); it is neither accepted nor handed back")
                     .arg(describePress(press.keyCode, press.flags))
                     .arg(current - press.seqAtPress));
    return true;
}

void KeyHandlers::runQueuedAccepts()
{
    m_queueTimer = {};
    while (!m_queuedAccepts.empty()) {
        QueuedAccept& next = m_queuedAccepts.front();
        if (typedPast(next)) {
            m_queuedAccepts.pop_front();
            continue;
        }
        // Nothing is typed while an insertion is on its way, a press going back included: it
        // would land inside the text being inserted.
        if (m_suggestions.acceptMustWait(next.kind == AcceptKind::word)) {
            if (m_loop.now() - next.takenAt < kQueuedAcceptBound) {
                scheduleQueuedAccepts();
                return;
            }
            if (m_suggestions.isInsertionInFlight()) {
                Logger::warn(QStringLiteral("[ACCEPT] Queued press (%1) dropped - the insertion ahead of it was still on its way after %2 s; it is neither accepted nor handed back")
                                 .arg(describePress(next.keyCode, next.flags))
                                 .arg(kQueuedAcceptBound));
                m_queuedAccepts.pop_front();
                continue;
            }
            if (!next.handingBack)
                Logger::info(QStringLiteral("[ACCEPT] Queued press (%1) not taken up within %2 s - it goes back to the application")
                                 .arg(describePress(next.keyCode, next.flags))
                                 .arg(kQueuedAcceptBound));
            next.handingBack = true;
        }
        if (!next.handingBack) {
            const QueuedAccept press = next;
            Logger::info(QStringLiteral("[ACCEPT] Queued press taken up"));
            // The press stays first in line while it acts, so one taken meanwhile waits behind it.
            if (acceptNow(press.kind, press.keyCode, press.flags, press.seqAtPress)) {
                m_queuedAccepts.pop_front();
                continue;
            }
            Logger::info(QStringLiteral("[ACCEPT] Queued press found nothing to accept - it goes back to the application"));
            m_queuedAccepts.front().handingBack = true;
        }
        // A press waiting for the keyboard is taken up again when the wait answers.
        if (!handBack(m_queuedAccepts.front()))
            return;
        m_queuedAccepts.pop_front();
    }
}

bool KeyHandlers::handBack(QueuedAccept& press)
{
    const QString what = describePress(press.keyCode, press.flags);
    if (!m_keys || !press.pid) {
        Logger::warn(QStringLiteral("[ACCEPT] Queued press (%1) cannot go back to the application - %2")
                         .arg(what, m_keys ? QStringLiteral("its application is unknown") : QStringLiteral("no key synthesis")));
        return true;
    }
    // Only to the application the key was pressed in. One that has lost the focus does not get it
    // later, and the application that has the focus now never does: a Tab or an arrow meant for
    // one window would move the focus or the caret in another.
    if (m_workspace) {
        const auto front = m_workspace->frontmostApplication();
        if (!front || front->pid != *press.pid) {
            Logger::info(QStringLiteral("[ACCEPT] Queued press (%1) not handed back - its application no longer has the focus").arg(what));
            return true;
        }
    }
    // The taps hold the keyboard while they decide on a press: a key posted now would reach
    // their grab. The loop waits for it to end, within what is left of the press's bound; the
    // main thread never does.
    if (!m_keys->keyboardFree()) {
        if (!press.keyboardStayedBusy) {
            const double left = std::max(kQueuedAcceptPoll, press.takenAt + kQueuedAcceptBound - m_loop.now());
            if (!m_handBackKeyboard.isWaiting())
                m_handBackKeyboard = KeyboardWait::whenFree(*m_keys, m_loop, left, [this](bool free) {
                    if (!free && !m_queuedAccepts.empty())
                        m_queuedAccepts.front().keyboardStayedBusy = true;
                    runQueuedAccepts();
                });
            return false;
        }
        Logger::warn(QStringLiteral("[ACCEPT] Queued press (%1) could not be handed back to the application - the keyboard stayed busy").arg(what));
        return true;
    }
    // Posted once, never again: a chord refused after its keys went down may have reached the
    // application all the same.
    if (m_keys->postChord(*press.pid, int(press.keyCode), press.flags & kModifierMask))
        Logger::info(QStringLiteral("[ACCEPT] Queued press (%1) handed back to the application").arg(what));
    else
        Logger::warn(QStringLiteral("[ACCEPT] Queued press (%1) may not have reached the application - the key synthesis refused it or could not confirm it").arg(what));
    return true;
}

void KeyHandlers::handBackQueuedAccepts(const char* why)
{
    if (m_queuedAccepts.empty())
        return;
    Logger::info(QStringLiteral("[ACCEPT] %1 queued press(es) go back to the application - %2")
                     .arg(m_queuedAccepts.size())
                     .arg(QLatin1String(why)));
    for (QueuedAccept& press : m_queuedAccepts)
        press.handingBack = true;
    scheduleQueuedAccepts();
}

bool KeyHandlers::acceptNow(AcceptKind kind, std::int64_t keyCode, std::uint64_t flags, std::uint64_t seqAtPress)
{
    const bool all = kind == AcceptKind::all;
    {
        const AcceptBookkeeping last = m_gate->read([](const TapGate::State& s) { return s.accept; });
        const double since = m_loop.now() - last.lastAcceptKeyAt;
        m_pressRepeatedAnAccept = last.lastAcceptKeyCode >= 0 && last.lastAcceptKeyCode == keyCode
            && last.lastAcceptKeyModifiers == (flags & kModifierMask) && since >= 0 && since < kCooldown;
    }
    if (isStaleAcceptPress(seqAtPress, all ? QStringLiteral("Accept-all") : QStringLiteral("Accept-word"))
        || isGhostCoveredByOtherWindow())
        return false;
    if (retireStaleGhostBeforeAccept()) {
        // Turned away for what the field showed, not for a suggestion already taken: the press
        // was the application's, a quick repeat of the last accept's key included.
        m_pressRepeatedAnAccept = false;
        return false;
    }

    m_scope = {m_host.visibleSuggestionBundleID(), seqAtPress, m_host.visibleSuggestionFieldIdentity()};

    const double now = m_loop.now();
    const std::uint64_t masked = flags & kModifierMask;
    const AcceptBookkeeping remembered = m_gate->read([](const TapGate::State& s) { return s.accept; });
    m_gate->update([&](TapGate::State& s) { s.accept = {now, keyCode, masked, 0}; });

    if (Logger::syncEnabled.load(std::memory_order_relaxed))
        Logger::sync(QStringLiteral("[%1] payload=%2 seq=%3")
                         .arg(all ? "ACCEPT-ALL" : "ACCEPT-WORD",
                              debugQuoted(base::text::graphemePrefix(m_suggestions.currentSuggestionText(), 20)))
                         .arg(m_gate->keystrokeSeq()));

    // Usage and learning count what landed: they wait for the insertion's read-back, with what
    // showed and where at the press.
    struct Before {
        QString suggestion;
        std::optional<QString> anchor;
        std::optional<QString> bundleID;
        std::optional<QString> appName;
    };
    const auto before = std::make_shared<const Before>(
        Before{m_suggestions.currentSuggestionText(), m_suggestions.suggestionAnchorText, m_host.lastBundleID(),
               m_host.lastAppName()});
    // Told once an insertion started, at once when it ended at once (a failure returns nothing).
    auto started = std::make_shared<bool>(false);
    auto refused = std::make_shared<bool>(false);
    // Set once this press was counted as acted on: an insertion refused after that (no route could
    // take the text, and nothing reached the application) gives the press back then.
    auto actedOn = std::make_shared<bool>(false);
    std::optional<int> pressPid;
    if (const auto field = m_host.visibleSuggestionFieldIdentity(); field && field->pid != 0)
        pressPid = field->pid;
    else if (m_workspace)
        if (const auto front = m_workspace->frontmostApplication())
            pressPid = front->pid;
    auto onOutcome = [this, all, before, started, refused, actedOn, kind, keyCode, flags, seqAtPress,
                      pressPid](bool landed, const QString& text, const QString& remaining, bool turnedAway) {
        *started = true;
        *refused = turnedAway;
        if (turnedAway && *actedOn) {
            Logger::info(QStringLiteral("[ACCEPT] The insertion was refused: the press goes back to the application"));
            lastInsertEchoSignature.reset();
            // At once and first in line: it was pressed before any press still waiting, and its
            // insertion, the one on its way, has ended. One waiting for the keyboard is taken up
            // again when the wait answers.
            m_queuedAccepts.push_front({kind, keyCode, flags, seqAtPress, m_loop.now(), pressPid, true, false});
            if (handBack(m_queuedAccepts.front()))
                m_queuedAccepts.pop_front();
            if (!m_queuedAccepts.empty())
                scheduleQueuedAccepts();
            return;
        }
        if (!landed)
            return;
        if (all)
            m_host.countAcceptedMetric();
        m_host.recordUsage(all ? UsageEventKind::fullAccept : UsageEventKind::wordAccept, text, before->bundleID,
                           before->appName);
        m_host.recordLearningAccept(!all, text, before->anchor, all ? before->suggestion : remaining);
    };
    const std::optional<QString> inserted = all ? m_suggestions.acceptFullSuggestion(onOutcome) : m_suggestions.acceptWord(onOutcome);

    if (inserted) {
        if (all || !m_suggestions.wordByWordRemainingText())
            pendingWordAcceptSeqAtPress.reset();
        else
            pendingWordAcceptSeqAtPress = seqAtPress;
        const double at = m_loop.now();
        m_gate->update([at](TapGate::State& s) { s.lastInsertingAcceptAt = at; });
        QString spaced = *inserted;
        spaced.replace(QChar(0x00A0), u' ');
        const QString core = trimmingTrailingWhitespace(spaced);
        if (base::text::graphemeCount(core) >= 2)
            lastInsertEchoSignature = InsertEchoSignature{
                InsertEchoSignature::Armed{*inserted, m_host.lastObservedFieldTail(), at, trailingWhitespaceCount(spaced)}};
        else
            lastInsertEchoSignature.reset();
        if (all) {
            m_host.cancelPendingWork();
            m_suggestions.acceptanceCooldownUntil.reset();
            m_host.schedulePostAcceptRetrigger(*inserted);
        } else if (m_host.overlayStyle() == OverlayStyle::bubble && m_suggestions.currentSuggestionText().isEmpty()) {
            m_host.schedulePostAcceptRetrigger(*inserted);
        }
    } else {
        // A press that accepted nothing never opens a cooldown of its own; it only extends a
        // running one, within the spam shield, as the tap does for a swallowed repeat.
        m_gate->update([&](TapGate::State& s) {
            s.accept = remembered;
            if (remembered.lastAcceptKeyCode < 0 || remembered.lastAcceptKeyCode != keyCode
                || remembered.lastAcceptKeyModifiers != masked)
                return;
            const double since = now - remembered.lastAcceptKeyAt;
            if (since < 0 || since >= kCooldown)
                return;
            if (remembered.spamShieldStartedAt == 0) {
                s.accept.spamShieldStartedAt = now;
                s.accept.lastAcceptKeyAt = std::max(remembered.lastAcceptKeyAt, now);
            } else if (now - remembered.spamShieldStartedAt < kSpamShield) {
                s.accept.lastAcceptKeyAt = std::max(remembered.lastAcceptKeyAt, now);
            }
        });
    }
    m_scope = {};
    // An insertion turned away at once, before anything reached the application (the field or the
    // application is no longer the suggestion's), did not act on the press: it goes back.
    *actedOn = inserted || (*started && !*refused);
    return *actedOn;
}

// --- dismiss, Return, mouse down ----------------------------------------------------------------

void KeyHandlers::handleDismiss()
{
    Logger::info(QStringLiteral("[KEY] Dismiss shortcut pressed"));
    handBackQueuedAccepts("dismissed");
    pendingWordAcceptSeqAtPress.reset();
    m_host.recordLearningDismiss(m_suggestions.currentSuggestionText(), m_suggestions.suggestionAnchorText);
    m_suggestions.dismissSuggestion();
    m_host.holdDismissalUntilUserInput();
    m_host.countDismissedMetric();
    m_host.recordUsage(UsageEventKind::explicitDismiss, QString(), m_host.lastBundleID(), m_host.lastAppName());
}

void KeyHandlers::handleReturnWithOverlay(bool typedBurstWasActive)
{
    Logger::info(QStringLiteral("[KEY] Return/Enter with overlay visible — hiding overlay immediately"));
    handBackQueuedAccepts("Return ended the line");
    pendingWordAcceptSeqAtPress.reset();
    m_host.cancelPendingWork();
    m_host.hideNow(HideReason::returnCommit);
    m_suggestions.setCurrentSuggestionText(QString());
    m_suggestions.suggestionAnchorText.reset();
    m_suggestions.cancelInsertionState();
    if (typedBurstWasActive)
        abortTypedBurst();
    m_textModel.reset();
    m_host.forgetShownCaret();
    // A Return ends a line, not the field session: while the service still latches the field as
    // slow, the tap goes on recording its keys. Without them the record rebuilt for the new line
    // never matches the field again, and the pause-cadence hold never lets a suggestion show.
    const bool latched = m_host.slowSurfaceLatchInForce();
    m_gate->update([latched](TapGate::State& s) { s.slowSurfaceLatched = latched; });
    m_textModel.scheduleTruthProbe(true);
}

void KeyHandlers::handleMouseDown()
{
    if (!m_host.hasActiveTextField())
        return;
    m_gate->update([](TapGate::State& s) {
        s.firstUnechoedPrintableAt = 0;
        s.lastUnechoedPrintableAt = 0;
    });
    m_textModel.lastUserEditIntentAt = m_loop.now();
    if (m_host.cancelTypedInsertions())
        abortTypedBurst();
    if (m_host.isTextAuthoritySurface())
        m_textModel.invalidate(QStringLiteral("mouse down"));
    if (m_host.isTextAuthoritySurface() && m_host.isGhostVisible()) {
        m_host.hideNow(HideReason::mouseDownAuthoritySurface);
        m_suggestions.setCurrentSuggestionText(QString());
        m_suggestions.suggestionAnchorText.reset();
    }
}

void KeyHandlers::abortTypedBurst()
{
    Logger::info(QStringLiteral("[INSERT] Typed burst aborted by user input — de-latching insertion state"));
    m_host.cancelPostAcceptRetrigger();
    m_suggestions.cancelInsertionState();
    m_host.cancelPendingWork();
    if (m_host.observedFieldTailIsPredicted())
        m_host.clearPredictedFieldTail();
    invalidateIfAuthority(QStringLiteral("typed burst aborted"));
}

void KeyHandlers::invalidateIfAuthority(const QString& reason)
{
    if (m_host.isTextAuthoritySurface())
        m_textModel.invalidate(reason);
}

// --- keystrokes -----------------------------------------------------------------------------

void KeyHandlers::handleTypedKeystroke(const TypedKeystroke& k)
{
    if (k.typedBurstWasActive)
        abortTypedBurst();
    if (k.typedUnicodeApp) {
        if (k.text && !(k.flags & kZoomMask) && m_host.overlayStyle() == OverlayStyle::inline_) {
            const std::optional<bool> exhausted = m_suggestions.advanceByTypedText(*k.text);
            if (exhausted) {
                Logger::insertDiag(QStringLiteral("keystroke type-through consumed %1 exhausted=%2")
                                       .arg(debugQuoted(*k.text), *exhausted ? QStringLiteral("true") : QStringLiteral("false")));
                if (*exhausted)
                    m_host.hideNow(HideReason::typeThroughExhausted);
            }
        }
    } else {
        if (!k.slowSurfaceLatched)
            return;
        const bool typedUnicodeFocus = m_host.lastBundleID() && m_typedUnicode.contains(*m_host.lastBundleID());
        if (m_host.isTextAuthoritySurface() && !typedUnicodeFocus && m_host.isGhostVisible()
            && (k.keyCode == 51 || k.text))
            m_host.hideNow(HideReason::burstHold);
    }
    recordTypedKeystroke(k.keyCode, k.flags, k.text, k.seq);
}

void KeyHandlers::recordTypedKeystroke(std::int64_t keyCode, std::uint64_t flags, const std::optional<QString>& text,
                                       std::uint64_t seq)
{
    if (!m_host.isTextAuthoritySurface())
        return;
    const double now = m_loop.now();
    if (flags & kShortcutMask) {
        m_textModel.lastUserEditIntentAt = now;
        invalidateIfAuthority(QStringLiteral("command shortcut"));
        return;
    }
    switch (keyCode) {
    case 36: case 48: case 76:
        invalidateIfAuthority(QStringLiteral("return/tab commit"));
        return;
    case 51:
        m_textModel.lastPrintableKeystrokeAt = now;
        m_textModel.lastUserEditIntentAt = now;
        m_textModel.lastRecordedKeystrokeSeq = seq;
        if (flags & kOption)
            invalidateIfAuthority(QStringLiteral("word delete"));
        else if (!m_textModel.removeLastTypedCharacter())
            invalidateIfAuthority(QStringLiteral("untrackable delete"));
        return;
    case 115: case 116: case 119: case 121: case 123: case 124: case 125: case 126:
        m_textModel.lastUserEditIntentAt = now;
        invalidateIfAuthority(QStringLiteral("caret move"));
        return;
    case 117:
        m_textModel.lastUserEditIntentAt = now;
        return;
    default:
        break;
    }
    if (!text)
        return;
    m_textModel.lastPrintableKeystrokeAt = now;
    m_textModel.lastRecordedKeystrokeSeq = seq;
    m_textModel.pendingTail += *text;
    if (base::text::graphemeCount(m_textModel.pendingTail) >= TextModel::kPendingTailOverflow)
        invalidateIfAuthority(QStringLiteral("typed record overflow"));
}

} // namespace qb::core
