// Recall and feedback: offering a learned phrase as the suggestion when the user starts retyping
// it, keeping it in step while they type or word-accept it, and recording every accept,
// type-through and dismiss of a shown suggestion as a learning event.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/SecretShapeGate.h"
#include "AutoCompleteCore/learning/ExactRecall.h"
#include "AutoCompleteCore/learning/LearningText.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/text/Canonical.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

namespace qb::core {

using base::Logger;
namespace text = base::text;
using L = LearningControllerState;

namespace {

bool logging()
{
    return Logger::learningLogEnabled.load();
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString styleName(OverlayStyle s)
{
    switch (s) {
    case OverlayStyle::inline_: return QStringLiteral("inline");
    case OverlayStyle::bubble: return QStringLiteral("bubble");
    case OverlayStyle::hidden: return QStringLiteral("hidden");
    }
    return {};
}

QString kindName(LearnedPhraseKind k)
{
    switch (k) {
    case LearnedPhraseKind::phrase: return QStringLiteral("phrase");
    case LearnedPhraseKind::identity: return QStringLiteral("identity");
    case LearnedPhraseKind::unknown: return QStringLiteral("unknown");
    }
    return {};
}

// Absent when absent, empty or secret-shaped: such text never enters an event.
std::optional<QString> cleaned(const std::optional<QString>& t)
{
    if (!t || t->isEmpty() || SecretShapeGate::looksLikeSecret(*t))
        return std::nullopt;
    return t;
}

// The whitespace words joined by single spaces; with `apostrophes`, typographic quotes count as
// the plain apostrophe.
QString normalised(QString t, bool apostrophes)
{
    if (apostrophes) {
        t.replace(QChar(0x2019), QLatin1Char('\''));
        t.replace(QChar(0x2018), QLatin1Char('\''));
    }
    return learningtext::words(t).join(QLatin1Char(' '));
}

// The first `caret` characters of the field text when the caret lies inside it.
std::optional<QString> prefixAtCaret(const TextFieldInfo& info)
{
    if (!info.textContent || !info.cursorPosition || *info.cursorPosition < 0
        || *info.cursorPosition > text::graphemeCount(*info.textContent))
        return std::nullopt;
    return text::graphemePrefix(*info.textContent, *info.cursorPosition);
}

} // namespace

bool AppDelegate::learningGatePasses() const
{
    const LearningProviding* p = m_learn.learning;
    return m_learn.session && p && p->isLearningActive() && !m_learn.session->ineligibilityReason
        && !p->isLearningDisabled(m_learn.session->scope.bundleID);
}

LearningProviding* AppDelegate::recallProvider()
{
    if (learningGatePasses() && m_learn.learning->recallEnabled())
        return m_learn.learning;
    m_learn.currentRecall.reset();
    return nullptr;
}

bool AppDelegate::isCurrentRecallSuggestion(const QString& t, const QString& fallback) const
{
    if (!m_learn.currentRecall)
        return false;
    const QString& candidate = t.isEmpty() ? fallback : t;
    return !candidate.isEmpty() && text::canonicallyEqual(candidate, m_learn.currentRecall->remaining);
}

void AppDelegate::recordLearningEvent(LearningEventKind kind, const std::optional<QString>& textBefore,
                                      const std::optional<QString>& textInserted,
                                      const std::optional<QString>& suggestion, std::optional<std::int64_t> phraseID)
{
    if (!learningGatePasses())
        return;
    LearningEvent event;
    event.kind = kind;
    event.timestamp = learningDate();
    event.sessionID = m_learn.session->id;
    event.scope = m_learn.session->scope;
    event.textBefore = textBefore;
    event.textInserted = textInserted;
    event.suggestion = suggestion;
    event.phraseID = phraseID;
    m_learn.learning->recordEvent(event);
}

bool AppDelegate::tryRecall(const TextFieldInfo& info, bool hideFirst)
{
    if (heldByDismissal(info))
        return false;
    const bool gate = learningGatePasses();
    if (!gate || !m_learn.learning->recallEnabled()) {
        if (logging())
            Logger::learning(QStringLiteral("recall gate closed — writable=%1 recallEnabled=%2")
                                 .arg(boolText(gate), boolText(m_learn.learning && m_learn.learning->recallEnabled())));
        m_learn.currentRecall.reset();
        return false;
    }
    const std::optional<QString> prefix = prefixAtCaret(info);

    if (m_learn.currentRecall && prefix) {
        if (const std::optional<QString> left = settleCurrentRecall(*prefix)) {
            if (!left->isEmpty() && showRecall(*left, *prefix, info, hideFirst))
                return true;
            m_learn.currentRecall.reset();
            return false;
        }
    }

    const bool authority = isTextAuthoritySurface(info.bundleID);
    const bool pauseCadence = isPauseCadenceSurface(m_lastBundleID);
    if (m_overlayStyle != OverlayStyle::inline_ || authority || pauseCadence || !prefix) {
        if (logging())
            Logger::learning(QStringLiteral("recall surface guard — style=%1 authority=%2 pauseCadence=%3 cursor=%4")
                                 .arg(styleName(m_overlayStyle), boolText(authority), boolText(pauseCadence))
                                 .arg(info.cursorPosition.value_or(-1)));
        return false;
    }

    const PhraseIndex& index = m_learn.learning->phraseIndex(info.bundleID);
    if (index.entries().empty()) {
        if (logging() && m_learn.emptyIndexLoggedFor != info.bundleID) {
            m_learn.emptyIndexLoggedFor = info.bundleID;
            Logger::learning(QStringLiteral("recall idle — no stable phrases indexed yet for %1")
                                 .arg(info.bundleID.value_or(QStringLiteral("?"))));
        }
        return false;
    }
    m_learn.emptyIndexLoggedFor.reset();

    LearningSession& session = *m_learn.session;
    const std::optional<RecallCandidate> candidate =
        ExactRecall::recall(*prefix, index, session.language, session.offeredPhraseIDs);
    if (!candidate) {
        if (logging() && text::graphemeCount(*prefix) >= ExactRecall::minimumTypedSentence) {
            // The sentence being typed is never written out: a secret is typed a character at a
            // time, and its opening passes any shape test long before its last characters.
            const qsizetype fragmentChars = std::min<qsizetype>(
                text::graphemeCount(ExactRecall::currentSentence(*prefix)), L::noCandidateFragmentLength);
            Logger::learning(QStringLiteral("recall no candidate — fragment=(%1 chars) lang=%2 entries=%3 excluded=%4")
                                 .arg(fragmentChars)
                                 .arg(session.language.value_or(QStringLiteral("none")))
                                 .arg(index.entries().empty() ? 0 : 1)
                                 .arg(session.offeredPhraseIDs.size()));
        }
        return false;
    }

    if (!showRecall(candidate->remainder, *prefix, info, hideFirst)) {
        if (logging())
            Logger::learning(QStringLiteral("recall candidate phrase=%1 not painted (no caret bounds)").arg(candidate->phraseID));
        return false;
    }
    m_learn.session->offeredPhraseIDs.insert(candidate->phraseID);
    m_learn.currentRecall = CurrentRecall{candidate->phraseID, candidate->remainder, *prefix, candidate->remainder};
    recordLearningEvent(LearningEventKind::recallShown, cleaned(*prefix), std::nullopt, candidate->remainder,
                        candidate->phraseID);
    if (logging())
        Logger::learning(QStringLiteral("recall fired phrase=%1 kind=%2 remainderChars=%3 score=%4")
                             .arg(candidate->phraseID)
                             .arg(kindName(candidate->kind))
                             .arg(text::graphemeCount(candidate->remainder))
                             .arg(QString::asprintf("%.2f", candidate->score)));
    Logger::info(QStringLiteral("[LEARNING] Recall painted (%1 chars) app=%2")
                     .arg(text::graphemeCount(candidate->remainder))
                     .arg(info.applicationName));
    return true;
}

std::optional<QString> AppDelegate::settleCurrentRecall(const QString& prefix)
{
    if (!m_learn.currentRecall)
        return std::nullopt;
    CurrentRecall& recall = *m_learn.currentRecall;
    if (text::canonicallyEqual(prefix, recall.anchor))
        return recall.remaining;
    if (text::hasCanonicalPrefix(prefix, recall.anchor)) {
        const QString typed = text::graphemeDropFirst(prefix, text::graphemeCount(recall.anchor));
        if (text::hasCanonicalPrefix(typed, recall.remainder)) {
            const CurrentRecall done = *std::exchange(m_learn.currentRecall, std::nullopt);
            recordLearningEvent(LearningEventKind::recallAccepted, std::nullopt, done.remainder, done.remainder,
                                done.phraseID);
            return std::nullopt;
        }
        if (text::hasCanonicalPrefix(recall.remainder, typed)) {
            recall.remaining = text::graphemeDropFirst(recall.remainder, text::graphemeCount(typed));
            return recall.remaining;
        }
    }
    const CurrentRecall left = *std::exchange(m_learn.currentRecall, std::nullopt);
    recordLearningEvent(LearningEventKind::recallRejected, std::nullopt, std::nullopt, left.remainder, left.phraseID);
    return std::nullopt;
}

bool AppDelegate::showRecall(const QString& remainder, const QString& anchor, const TextFieldInfo& info, bool hideFirst)
{
    const auto retire = [this] {
        m_suggestions->setCurrentSuggestionText(QString());
        m_suggestions->suggestionAnchorText.reset();
    };
    // A line-box caret is trusted only at the start of a line.
    if (m_overlayStyle == OverlayStyle::inline_ && info.cursorBoundsSource == CursorBoundsSource::textMarkerLineBox
        && info.textContent && info.cursorPosition && *info.cursorPosition > 0
        && *info.cursorPosition <= text::graphemeCount(*info.textContent)
        && !text::isNewline(text::firstScalar(text::graphemeMid(*info.textContent, *info.cursorPosition - 1, 1)))) {
        retire();
        return false;
    }
    if (!info.cursorBounds || info.cursorBounds->height() <= 0 || info.cursorBounds->height() >= 100.0) {
        retire();
        return false;
    }
    const QRectF caret = *info.cursorBounds;
    if (hideFirst)
        hideImmediately(HideReason::regenerate);
    if (m_completion)
        m_completion->cancelInFlight();
    m_suggestions->installSuggestion(remainder, anchor, m_windowContext.currentContextRevision(info));
    const bool isElectron = AppDetector::shared().isElectronApp(info.bundleID, info.applicationName);
    const std::optional<bool> outcome =
        showOverlay(m_lastTextAreaBounds, info.fontInfo, info.applicationName, info.bundleID, caret,
                    info.textLeftPadding, isElectron, info.role == QLatin1String("AXWebArea"), &info);
    if (outcome && !*outcome) {
        m_lastCursorBounds = caret;
        if (m_completion)
            m_completion->setLastShownCompletion(remainder);
        return true;
    }
    if (!outcome && isAnyPanelVisible())
        hideImmediately(HideReason::failedShowStaleGhost);
    retire();
    return false;
}

void AppDelegate::advanceRecall(const QString& typed, const QString& remaining)
{
    if (!recallProvider() || !m_learn.currentRecall)
        return;
    if (normalised(typed + remaining, true) == normalised(m_learn.currentRecall->remaining, true))
        m_learn.currentRecall->remaining = remaining;
}

void AppDelegate::recordLearningTypeThrough(const QString& typed)
{
    recallProvider();
    if (!learningGatePasses())
        return;
    if (!isCurrentRecallSuggestion(QString(), typed) && m_learn.currentRecall
        && !(text::canonicallyEqual(typed, m_learn.currentRecall->remaining)
             || text::canonicallyEqual(typed, m_learn.currentRecall->remainder)))
        m_learn.currentRecall.reset();
    if (typed.isEmpty())
        return;
    if (SecretShapeGate::looksLikeSecret(typed)) {
        m_learn.currentRecall.reset();
        return;
    }
    if (m_learn.currentRecall) {
        const CurrentRecall done = *std::exchange(m_learn.currentRecall, std::nullopt);
        recordLearningEvent(LearningEventKind::recallAccepted, std::nullopt, typed, done.remainder, done.phraseID);
        return;
    }
    recordLearningEvent(LearningEventKind::typeThrough, std::nullopt, typed, std::nullopt, std::nullopt);
}

void AppDelegate::recordLearningAccept(bool isWordAccept, const QString& accepted, const std::optional<QString>& anchor,
                                       const QString& suggestion)
{
    recallProvider();
    if (!learningGatePasses())
        return;
    LearningSession& session = *m_learn.session;
    session.acceptedChars += text::graphemeCount(accepted);
    session.noteInsertion(accepted);

    if (isWordAccept && m_learn.currentRecall
        && normalised(accepted + QLatin1Char(' ') + suggestion, false)
            == normalised(m_learn.currentRecall->remaining, false)) {
        if (!text::trimmed(suggestion, text::TrimSet::spacesAndTabs).isEmpty()) {
            m_learn.currentRecall->remaining = suggestion;
            if (accepted.isEmpty() || SecretShapeGate::looksLikeSecret(accepted))
                return;
            recordLearningEvent(LearningEventKind::acceptWord, cleaned(anchor), accepted, cleaned(suggestion),
                                std::nullopt);
            return;
        }
        const CurrentRecall done = *std::exchange(m_learn.currentRecall, std::nullopt);
        if (done.remainder.isEmpty() || SecretShapeGate::looksLikeSecret(done.remainder))
            return;
        recordLearningEvent(LearningEventKind::recallAccepted, cleaned(anchor), done.remainder, done.remainder,
                            done.phraseID);
        return;
    }
    if (!isCurrentRecallSuggestion(suggestion, accepted))
        m_learn.currentRecall.reset();
    if (accepted.isEmpty() || SecretShapeGate::looksLikeSecret(accepted)) {
        m_learn.currentRecall.reset();
        return;
    }
    if (m_learn.currentRecall && (!isWordAccept || suggestion.isEmpty())) {
        const CurrentRecall done = *std::exchange(m_learn.currentRecall, std::nullopt);
        recordLearningEvent(LearningEventKind::recallAccepted, cleaned(anchor), accepted, done.remainder, done.phraseID);
        return;
    }
    recordLearningEvent(isWordAccept ? LearningEventKind::acceptWord : LearningEventKind::acceptFull, cleaned(anchor),
                        accepted, cleaned(suggestion), std::nullopt);
}

void AppDelegate::recordLearningDismiss(const QString& suggestion, const std::optional<QString>& anchor)
{
    recallProvider();
    if (!learningGatePasses())
        return;
    if (m_learn.currentRecall && !suggestion.isEmpty()
        && text::canonicallyEqual(suggestion, m_learn.currentRecall->remaining)) {
        const CurrentRecall done = *std::exchange(m_learn.currentRecall, std::nullopt);
        recordLearningEvent(LearningEventKind::recallRejected, cleaned(anchor), std::nullopt, done.remainder,
                            done.phraseID);
        return;
    }
    m_learn.currentRecall.reset();
    if (suggestion.isEmpty() || SecretShapeGate::looksLikeSecret(suggestion))
        return;
    recordLearningEvent(LearningEventKind::dismiss, cleaned(anchor), std::nullopt, suggestion, std::nullopt);
}

} // namespace qb::core
