// Learning capture: following the focused field in a learning session, recognising sends, idle
// checkpoints and session ends, and turning what the user wrote (typed or accepted, never pasted or
// filled in by the application) into compositions for the learning provider. Also the learned
// prompt blocks the session keeps for completion requests.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/configuration/SuggestionGate.h"
#include "AutoCompleteCore/learning/LearningEligibility.h"
#include "Base/io/Uuid.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <algorithm>
#include <limits>

namespace qb::core {

using base::Logger;
namespace text = base::text;
using L = LearningControllerState;

namespace {

constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::int64_t saturated(std::uint64_t delta)
{
    return static_cast<std::int64_t>(std::min(delta, kInt64Max));
}

bool logging()
{
    return Logger::learningLogEnabled.load();
}

LearningFieldIdentity fieldIdentity(const TextFieldInfo& info)
{
    LearningFieldIdentity id;
    id.pid = info.pid;
    id.role = info.role;
    id.windowTitle = info.windowTitle;
    if (info.textAreaBounds)
        id.origin = FieldOrigin{info.textAreaBounds->x(), info.textAreaBounds->y()};
    return id;
}

LearningFieldIdentity fieldIdentity(const LearningSession& session)
{
    return {session.pid, session.scope.fieldRole, session.scope.windowTitle, session.fieldOrigin};
}

LearningSession::TapCounts tapCounts(const TapGate& gate)
{
    return gate.read([](const TapGate::State& s) {
        return LearningSession::TapCounts{s.keystrokeSeq, s.printableKeystrokeCount, s.pasteGestureCount};
    });
}

QString typedText(const TapGate& gate)
{
    return gate.read([](const TapGate::State& s) { return s.typedText; });
}

// Field texts are followed by their last 8,000 characters, cut at a word boundary.
QString capped(const QString& text)
{
    const qsizetype n = text::graphemeCount(text);
    if (n <= L::focusTextCap)
        return text;
    return LearningSession::alignCutForward(text, text::utf16OffsetOfGrapheme(text, n - L::focusTextCap));
}

// Replaces the first occurrence of each foreign chunk (or, failing that, of its segments) by a
// line break, so that nothing pasted reaches the store and sentences on either side stay apart.
QString cutForeign(QString text, const QStringList& chunks)
{
    const QString newline(QLatin1Char('\n'));
    for (const QString& chunk : chunks) {
        if (chunk.isEmpty())
            continue;
        const qsizetype at = text.indexOf(chunk);
        if (at >= 0) {
            text.replace(at, chunk.size(), newline);
            continue;
        }
        for (const QString& segment : LearningSession::foreignSegments(chunk)) {
            const qsizetype s = segment.isEmpty() ? -1 : text.indexOf(segment);
            if (s >= 0)
                text.replace(s, segment.size(), newline);
        }
    }
    return text;
}

} // namespace

std::optional<QString> LearningHostSettings::languageCode(const QString& sample) const
{
    if (resolveLanguage)
        return resolveLanguage(sample, language);
    if (language && !language->isEmpty() && *language != QLatin1String("auto"))
        return language;
    return std::nullopt;
}

double AppDelegate::learningDate() const
{
    return m_loop.clock().wallSeconds();
}

// --- provider and blocks ---------------------------------------------------------------------------

void AppDelegate::setLearningProvider(LearningProviding* provider)
{
    if (m_learn.learning)
        m_learn.learning->onSnapshotsUpdated() = nullptr;
    m_learn.learning = provider;
    m_learn.session.reset();
    m_learn.currentRecall.reset();
    m_learn.voice = WriterVoiceBlock::empty();
    m_learn.recent = RecentContextBlock::empty();
    m_learn.recentSessionID.reset();
    if (!provider)
        return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    provider->onSnapshotsUpdated() = [weak](const std::optional<QString>& bundleID) {
        auto self = weak.lock();
        if (!self || !self->m_learn.session)
            return;
        if (self->m_learn.session->scope.bundleID == bundleID)
            self->refreshLearningVoice(QStringLiteral("snapshot"));
    };
}

void AppDelegate::refreshLearningVoice(const QString& reason)
{
    LearningProviding* p = m_learn.learning;
    const auto reset = [this] {
        m_learn.voice = WriterVoiceBlock::empty();
        m_learn.recent = RecentContextBlock::empty();
        m_learn.recentSessionID.reset();
    };
    if (!m_learn.session || !p || !p->isLearningActive() || m_learn.session->ineligibilityReason
        || p->isLearningDisabled(m_learn.session->scope.bundleID)) {
        reset();
        return;
    }
    LearningSession& session = *m_learn.session;
    session.language = learningSettings.languageCode(session.latestTextStorage);
    const std::optional<QString> bundleID = session.scope.bundleID;
    const std::optional<QString> language = session.language;
    const QString bundleText = bundleID.value_or(QStringLiteral("?"));

    if (!p->recentContextEnabled()) {
        m_learn.recent = RecentContextBlock::empty();
        m_learn.recentSessionID.reset();
    } else if (m_learn.recentSessionID != session.id) {
        m_learn.recent = RecentContextBlock::empty();
        m_learn.recentSessionID = session.id;
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        const QString sessionID = session.id;
        p->recentContext(bundleID, language, session.latestTextStorage, sessionID,
                         [weak, sessionID, reason, bundleText, language](const RecentContextBlock& block) {
                             auto self = weak.lock();
                             if (!self || !self->m_learn.session || self->m_learn.session->id != sessionID
                                 || block == self->m_learn.recent)
                                 return;
                             self->m_learn.recent = block;
                             if (logging()) {
                                 qsizetype chars = 0;
                                 for (const QString& c : block.compositions)
                                     chars += text::graphemeCount(c);
                                 Logger::learning(QStringLiteral("recent refreshed (%1) app=%2 lang=%3 compositions=%4 chars=%5")
                                                      .arg(reason, bundleText, language.value_or(QStringLiteral("?")))
                                                      .arg(block.compositions.size())
                                                      .arg(chars));
                             }
                         });
        if (!m_learn.session)
            return; // the completion may run within the call and find the session gone
    }

    if (!p->voiceEnabled()) {
        m_learn.voice = WriterVoiceBlock::empty();
        return;
    }
    const WriterVoiceBlock& v = p->writerVoice(bundleID, language);
    if (v == m_learn.voice)
        return;
    m_learn.voice = v;
    if (logging())
        Logger::learning(QStringLiteral("voice refreshed (%1) app=%2 lang=%3 phrases=%4")
                             .arg(reason, bundleText, language.value_or(QString()))
                             .arg(v.phrases.size()));
}

void AppDelegate::applyLearningBlocks(AutoCompleteContext& context) const
{
    const LearningProviding* p = m_learn.learning;
    if (!p || !p->isLearningActive())
        return;
    if (p->voiceEnabled() && !m_learn.voice.phrases.isEmpty()) {
        context.writerPhrases = m_learn.voice.phrases;
        context.contextRevision.writerVoiceHash = m_learn.voice.hash;
    }
    if (p->recentContextEnabled() && !m_learn.recent.compositions.isEmpty()) {
        context.recentCompositions = m_learn.recent.compositions;
        context.contextRevision.recentContextHash = m_learn.recent.hash;
    }
}

void AppDelegate::pushLexicon(const QStringList& words)
{
    if (m_completion)
        m_completion->setLexicon(words);
}

void AppDelegate::pushLexiconOptOutApps(const QSet<QString>& bundleIDs)
{
    if (m_completion)
        m_completion->setLexiconOptOutApps(bundleIDs);
}

// --- sessions --------------------------------------------------------------------------------------

void AppDelegate::beginLearningSession(const TextFieldInfo& info, const std::optional<QString>& focusText)
{
    LearningProviding* p = m_learn.learning;
    const LearningFieldIdentity identity = fieldIdentity(info);
    if (!p || !p->isLearningActive()) {
        if (m_learn.session)
            dropLearningSession(QStringLiteral("learning-off"));
        m_tapGate->setRecordsTypedText(false);
        m_learn.resumeBaselineField = identity;
        return;
    }
    const bool resumed =
        m_learn.resumeBaselineField && LearningFieldIdentity::isSameField(identity, *m_learn.resumeBaselineField);
    m_learn.resumeBaselineField.reset();

    const double at = learningDate();
    if (m_learn.session && LearningFieldIdentity::isSameField(fieldIdentity(*m_learn.session), identity)
        && at - m_learn.session->latestObservedAt < L::refocusGrace)
        return;
    endLearningSession(QStringLiteral("focus-moved"));

    const std::optional<QString>& b = info.bundleID;
    LearningFieldFacts facts;
    facts.isSecure = info.isSecure;
    facts.isTerminal = info.isTerminal;
    facts.isLikelyCodeEditorSurface = info.isLikelyCodeEditorSurface;
    facts.isLikelySearchField = info.isLikelySearchField;
    facts.isLikelyUtilityField = info.isLikelyUtilityField;
    facts.isLikelyFormField = info.isLikelyFormField;
    facts.isHardSuppressed = info.hardFieldSuppressionReason.has_value();
    facts.role = info.role;
    LearningAppGates gates;
    gates.suggestionsSuppressed = b && !b->isEmpty() && SuggestionGate::containsID(suppressedBundleIDs, *b);
    gates.learningDisabled = p->isLearningDisabled(b);
    gates.terminalOptedIn = b && m_decisionEngine.terminalEnabledBundleIDs.contains(*b);
    gates.editorOptedIn = b && m_decisionEngine.editorEnabledBundleIDs.contains(*b);
    const std::optional<QString> reason = LearningEligibility::evaluate(facts, gates);

    LearningScope scope;
    scope.bundleID = b;
    scope.appName = info.applicationName;
    scope.windowTitle = info.windowTitle;
    scope.domain = LearningScope::domainFromURL(info.documentURL);
    scope.fieldRole = info.role;
    scope.styleID = learningSettings.activeStyleID;

    // Letters typed just before the focus event belong to the new session, at most as many as the
    // recent printable keystrokes of the field's process.
    const std::uint64_t printable = m_tapGate->read([](const TapGate::State& s) { return s.printableKeystrokeCount; });
    std::int64_t carry = saturated(printable - m_learn.printableAtLastObservation);
    carry = std::min<std::int64_t>(carry, m_tapGate->recentPrintableKeystrokeCount(info.pid, L::typedCarryWindow, now()));
    m_learn.printableAtLastObservation = printable;
    m_tapGate->update([pid = info.pid](TapGate::State& s) { s.frontmostPid = pid; });

    QString focus;
    if (focusText) {
        focus = *focusText;
        carry = 0;
    } else if (resumed || !info.textContent) {
        focus = info.textContent.value_or(QString());
        carry = 0;
    } else {
        const bool caretAtEnd =
            info.cursorPosition && *info.cursorPosition >= text::graphemeCount(*info.textContent);
        std::tie(focus, carry) = LearningSession::splitTypedTail(*info.textContent, caretAtEnd, carry);
    }
    focus = capped(focus);

    LearningSession session;
    session.id = base::io::newUuidText();
    session.startedAt = at;
    session.pid = info.pid;
    session.fieldOrigin = identity.origin;
    session.scope = scope;
    session.ineligibilityReason = reason;
    session.focusText = focus;
    session.latestTextStorage = focus;
    session.latestCount = text::graphemeCount(focus);
    session.latestObservedAt = at;
    session.keystrokeSeqAtLastChange = m_tapGate->keystrokeSeq();
    session.printableKeystrokesAtLastChange = printable - static_cast<std::uint64_t>(carry);
    session.pasteGesturesAtLastChange = tapCounts(*m_tapGate).pasteGestures;
    m_learn.session = std::move(session);
    m_learn.currentRecall.reset();
    // What the user types is kept only for a field whose writing may be learned.
    m_tapGate->setRecordsTypedText(!reason);

    if (logging())
        Logger::learning(QStringLiteral("session start app=%1 role=%2 eligible=%3 focusChars=%4")
                             .arg(info.applicationName, info.role, reason.value_or(QStringLiteral("yes")))
                             .arg(info.textContent ? text::graphemeCount(*info.textContent) : 0));
    refreshLearningVoice(QStringLiteral("focus"));
}

void AppDelegate::learningTextChanged(const TextFieldInfo& info)
{
    const std::uint64_t printable = m_tapGate->read([](const TapGate::State& s) { return s.printableKeystrokeCount; });
    const std::uint64_t delta = printable - m_learn.printableAtLastObservation;
    const std::int64_t typedSince = saturated(delta);
    m_learn.printableAtLastObservation = printable;
    if (!info.textContent)
        return;
    QString t = *info.textContent;
    LearningProviding* p = m_learn.learning;
    const LearningFieldIdentity identity = fieldIdentity(info);

    const bool sameField =
        m_learn.session && LearningFieldIdentity::isSameField(fieldIdentity(*m_learn.session), identity);
    if (!sameField) {
        if (!m_learn.session && (!p || !p->isLearningActive()))
            return;
        // Typing started in a field without a session.
        const std::int64_t limit = std::min<std::int64_t>(typedSince + 8, L::startOnTypingAllowance);
        if (m_learn.resumeBaselineField && LearningFieldIdentity::isSameField(*m_learn.resumeBaselineField, identity)) {
            beginLearningSession(info, t);
        } else {
            const QString focus =
                text::graphemeCount(t) <= limit ? QString() : LearningSession::trimTrailingPartialWord(t);
            beginLearningSession(info, focus);
            if (m_learn.session)
                m_learn.session->printableKeystrokesAtLastChange =
                    printable - std::min<std::uint64_t>(delta, L::startOnTypingAllowance);
        }
        if (!m_learn.session)
            return;
    }

    LearningSession* session = &*m_learn.session;
    if (!session->ineligibilityReason && p
        && (!p->isLearningActive() || p->isLearningDisabled(session->scope.bundleID))) {
        dropLearningSession(QStringLiteral("gate-closed"));
        return;
    }

    t = capped(t);
    const double at = learningDate();
    const QString prev = session->latestTextStorage;
    const std::int64_t prevCount = session->latestCount;

    // A field emptied right after writing was sent.
    bool sent = false;
    if (text::trimmed(t).isEmpty() && prevCount >= L::sendMinimumLength
        && at - session->latestObservedAt < L::sendWindow) {
        finishLearningSession(prev, at, QStringLiteral("send"));
        session = &*m_learn.session;
        session->focusText.clear();
        session->acceptedChars = 0;
        session->lastCapturedText.reset();
        m_learn.currentRecall.reset();
        sent = true;
    }

    const std::int64_t foreignBefore = session->foreignChars;
    const LearningSession::ObserveOutcome outcome = session->observe(t, tapCounts(*m_tapGate));
    using Kind = LearningSession::ObserveOutcome::Kind;
    if (outcome.kind == Kind::fieldReplaced) {
        if (!sent)
            finishLearningSession(prev, at, QStringLiteral("send-replaced"));
        session = &*m_learn.session;
        session->focusText = t;
        session->acceptedChars = 0;
        session->lastCapturedText.reset();
        m_learn.currentRecall.reset();
    } else if (session->foreignChars > foreignBefore && logging()) {
        Logger::learning(QStringLiteral("foreign span (%1 chars, pasted) — not learned; session foreign=%2")
                             .arg(session->foreignChars - foreignBefore)
                             .arg(session->foreignChars));
    } else if (outcome.kind == Kind::undecidedSpan && logging()) {
        Logger::learning(QStringLiteral("undecided span (%1 chars, more than the keystrokes counted) — held until its keys are seen")
                             .arg(text::graphemeCount(outcome.span)));
    }
    if (!session->undecidedSpans.isEmpty())
        session->resolveTyped(typedText(*m_tapGate));
    session->latestObservedAt = at;

    if (session->latestCount > prevCount && LearningSession::endsAtSentenceBoundary(t)
        && !LearningSession::endsAtSentenceBoundary(prev))
        refreshLearningVoice(QStringLiteral("sentence"));
    if (!m_learn.idleTimer.isValid())
        armLearningIdleTimer(L::idleCheckpoint);
}

void AppDelegate::endLearningSession(const QString& reason)
{
    m_learn.idleTimer.cancel();
    if (reason != QLatin1String("focus-moved"))
        m_learn.printableAtLastObservation =
            m_tapGate->read([](const TapGate::State& s) { return s.printableKeystrokeCount; });
    if (!m_learn.session)
        return;
    LearningProviding* p = m_learn.learning;
    if (p && p->isLearningActive() && !p->isLearningDisabled(m_learn.session->scope.bundleID)) {
        std::optional<LearningSession> session = std::exchange(m_learn.session, std::nullopt);
        m_learn.currentRecall.reset();
        if (!session->ineligibilityReason) {
            const QString textToCapture = LearningSession::trimTrailingPartialWord(session->latestTextStorage);
            m_learn.session = std::move(session);
            finishLearningSession(textToCapture, learningDate(), reason);
            m_learn.session.reset();
        }
        m_tapGate->setRecordsTypedText(false);
        return;
    }
    dropLearningSession(reason + QStringLiteral("/gate-off"));
}

void AppDelegate::dropLearningSession(const QString& reason)
{
    m_learn.idleTimer.cancel();
    m_tapGate->setRecordsTypedText(false);
    m_learn.resumeBaselineField =
        m_learn.session ? std::optional<LearningFieldIdentity>(fieldIdentity(*m_learn.session)) : std::nullopt;
    m_learn.session.reset();
    m_learn.currentRecall.reset();
    if (logging())
        Logger::learning(QStringLiteral("session dropped (%1) — not stored").arg(reason));
}

SessionCaptureOutcome AppDelegate::finishLearningSession(const QString& x, double endedAt, const QString& reason)
{
    LearningProviding* p = m_learn.learning;
    if (!m_learn.session || !p || !p->isLearningActive() || m_learn.session->ineligibilityReason
        || p->isLearningDisabled(m_learn.session->scope.bundleID))
        return SessionCaptureOutcome::gated;
    LearningSession& session = *m_learn.session;
    if (session.lastCapturedText == x)
        return SessionCaptureOutcome::alreadyCaptured;

    // Spans still undecided are settled against what the user has typed by now.
    const LearningSession::Settlement settled = session.settle(typedText(*m_tapGate));
    const std::int64_t attributed = session.attributedChars + settled.typedChars;
    if (logging() && settled.foreign.size() > session.foreignChunks.size())
        Logger::learning(QStringLiteral("foreign span (%1 of them, never typed) — not learned")
                             .arg(settled.foreign.size() - session.foreignChunks.size()));

    const std::optional<QString> added = LearningEligibility::addedText(session.focusText, x);
    if (!added && attributed < L::learnableMinimum) {
        if (logging())
            Logger::learning(QStringLiteral("session end (%1) — rewritten without typing (%2 attributed chars), not stored")
                                 .arg(reason)
                                 .arg(attributed));
        return SessionCaptureOutcome::rewrittenWithoutTyping;
    }
    const std::optional<QString> addedClean =
        added ? std::optional<QString>(cutForeign(*added, settled.foreign)) : std::nullopt;
    const QString wholeClean = cutForeign(x, settled.foreign);
    const QString candidate = addedClean.value_or(wholeClean);
    if (text::graphemeCount(text::trimmed(candidate)) < L::learnableMinimum) {
        if (logging())
            Logger::learning(QStringLiteral("session end (%1) — too short to store (%2 chars, foreign=%3)")
                                 .arg(reason)
                                 .arg(text::graphemeCount(candidate))
                                 .arg(session.foreignChars));
        return SessionCaptureOutcome::tooShort;
    }
    const std::optional<QString> learnable = LearningEligibility::learnableText(candidate, std::nullopt);
    if (!learnable) {
        if (logging())
            Logger::learning(
                QStringLiteral("session end (%1) — nothing storable after the sentence gate, discarded").arg(reason));
        return SessionCaptureOutcome::nothingLearnable;
    }

    CompositionRecord record;
    record.sessionID = session.id;
    record.startedAt = session.startedAt;
    record.endedAt = endedAt;
    record.scope = session.scope;
    record.scope.language = learningSettings.languageCode(*learnable);
    record.text = LearningEligibility::learnableText(wholeClean, std::nullopt).value_or(*learnable);
    if (addedClean)
        record.typedText = LearningEligibility::learnableText(*addedClean, std::nullopt).value_or(*learnable);
    record.acceptedChars = session.acceptedChars;
    record.typedChars = std::max<std::int64_t>(0, text::graphemeCount(*learnable) - session.acceptedChars);
    record.isComplete = reason == QLatin1String("send") || reason == QLatin1String("send-replaced");
    p->recordComposition(record);
    session.lastCapturedText = x;

    if (logging())
        Logger::learning(QStringLiteral("composition (%1) app=%2 chars=%3 typed=%4 accepted=%5 attributed=%6 foreign=%7 lang=%8")
                             .arg(reason, record.scope.bundleID.value_or(QStringLiteral("?")))
                             .arg(text::graphemeCount(x))
                             .arg(addedClean ? text::graphemeCount(*addedClean) : -1)
                             .arg(record.acceptedChars)
                             .arg(attributed)
                             .arg(session.foreignChars)
                             .arg(record.scope.language.value_or(QString())));
    return SessionCaptureOutcome::stored;
}

// --- idle checkpoint -------------------------------------------------------------------------------

void AppDelegate::armLearningIdleTimer(double delay)
{
    // A member handle: the timer cannot outlive the controller.
    m_learn.idleTimer = m_loop.after(delay, [this] { learningIdleTimerFired(); });
}

void AppDelegate::learningIdleTimerFired()
{
    m_learn.idleTimer = {};
    if (!m_learn.session)
        return;
    const double idle = learningDate() - m_learn.session->latestObservedAt;
    if (idle >= L::idleCheckpoint)
        checkpointIdleLearningSession();
    else
        armLearningIdleTimer(L::idleCheckpoint - idle);
}

void AppDelegate::checkpointIdleLearningSession()
{
    if (!m_learn.session || m_learn.session->ineligibilityReason)
        return;
    const QString x = LearningSession::trimToWordBoundary(m_learn.session->latestTextStorage);
    if (finishLearningSession(x, learningDate(), QStringLiteral("idle")) == SessionCaptureOutcome::stored) {
        m_learn.session->focusText = x;
        m_learn.session->acceptedChars = 0;
    }
}

} // namespace qb::core
