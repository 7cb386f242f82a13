// The bubble field mirror: kept in step with the field on every snapshot, followed through
// type-through, and asked for a suggestion once per field state.
#include "AutoCompleteCore/engine/AppDelegate.h"

#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <cmath>

namespace qb::core {

using base::Logger;
namespace text = base::text;

namespace {

constexpr qsizetype kMirrorBefore = 1500;
constexpr qsizetype kMirrorAfter = 400;
constexpr double kBurstSettleRetry = 0.05;
constexpr int kBurstSettleAttempts = 40;
constexpr double kMirrorReanchorRetryDelay = 0.35;

} // namespace

std::optional<std::pair<QString, QString>> AppDelegate::splitAtCaret(const std::optional<QString>& fieldText,
                                                                      std::optional<qsizetype> caret)
{
    if (!fieldText || fieldText->isEmpty())
        return std::nullopt;
    const qsizetype count = text::graphemeCount(*fieldText);
    if (!caret || *caret < 0 || *caret > count)
        return std::make_pair(text::graphemeSuffix(*fieldText, kMirrorBefore), QString());
    return std::make_pair(text::graphemeSuffix(text::graphemePrefix(*fieldText, *caret), kMirrorBefore),
                          text::graphemePrefix(text::graphemeMid(*fieldText, *caret), kMirrorAfter));
}

std::optional<QRectF> AppDelegate::caretLine(const TextFieldInfo& info, const std::optional<QFont>& face)
{
    // A caret estimated from its line number and a fixed pitch is not where the application draws
    // its line (a field's padding and line height move it by lines): the bubble placed beside it
    // would cover the real one. The bubble treats such a caret as unknown.
    std::optional<QRectF> caret =
        info.cursorBoundsSource == CursorBoundsSource::lineNumberEstimate ? std::nullopt : info.cursorBounds;
    // An application that gives its characters only their line's top (KDE's editor component on
    // a document's only line) leaves the caret with no height: its line runs from there as far
    // down as the field's face draws a line, and the bubble keeps off all of it.
    if (caret && caret->height() == 0 && std::isfinite(caret->top()) && face)
        caret->setHeight(std::ceil(GlyphProfileResolver::nativeLineHeight(*face)));
    if (!info.textContent || !info.cursorPosition || !info.textAreaBounds)
        return caret;
    // A busy application may not place the caret this time: the bubble keeps beside the line it
    // was last placed on, where the text says the caret is still there, rather than guess.
    const bubble::KnownCaretLine::Field field{info.pid, *info.textAreaBounds};
    if (caret) {
        m_knownCaretLine.remember(field, *info.textContent, *info.cursorPosition, *caret);
    } else if ((caret = m_knownCaretLine.recall(field, *info.textContent, *info.cursorPosition))) {
        Logger::debug(QStringLiteral("[BUBBLE] the caret's line is not placed now: the bubble keeps beside the one last placed ")
                      + CursorBoundsReader::formatRect(*caret));
    }
    return caret;
}

std::optional<QFont> AppDelegate::fieldFace(const TextFieldInfo& info)
{
    if (!info.fontInfo)
        return std::nullopt;
    GlyphProfileResolver::Request r;
    r.fontInfo = info.fontInfo;
    r.bundleID = info.bundleID;
    r.appName = m_lastAppName;
    r.cursorBounds = info.cursorBounds.value_or(QRectF());
    return m_glyphResolver.resolve(r).font;
}

void AppDelegate::showFieldMirror(const TextFieldInfo& info, const QString& ghost)
{
    m_mirrorFieldInfo = info;
    // The bubble shows a suggestion for this field. Without one there is nothing to show: a bubble
    // holding only the field's text would stand on screen as if it offered something, and be
    // counted as a suggestion on screen.
    if (ghost.trimmed().isEmpty()) {
        if (m_mirror.isVisible())
            m_mirror.hideImmediately();
        return;
    }
    if (!m_decisionEngine.fieldEligibility(info).eligible) {
        m_mirror.hideGraced();
        return;
    }
    const auto split = splitAtCaret(info.textContent, info.cursorPosition);
    const auto area = info.visibleTextAreaBounds ? info.visibleTextAreaBounds : info.textAreaBounds;
    if (!split || !area) {
        m_mirror.hideGraced();
        return;
    }
    // The mirror draws in the ghost's face for this field, not the family name the field gave.
    const std::optional<QFont> face = fieldFace(info);
    m_mirror.setFieldLook(caretLine(info, face), face ? std::optional<QString>(face->family()) : std::nullopt);
    m_mirror.setFieldPage(info.pageBounds);
    m_mirror.showMirror(*area, split->first, split->second, ghost, info.windowBounds);
}

QString AppDelegate::mirroredGhost() const
{
    return m_mirror.isVisible() ? m_suggestions->currentSuggestionText() : QString();
}

bool AppDelegate::showGhostInMirror(const QString& ghost, const TextFieldInfo* requestedFor)
{
    if (m_mirror.updateGhostText(ghost))
        return true;
    const TextFieldInfo* field = m_mirrorFieldInfo ? &*m_mirrorFieldInfo : requestedFor;
    if (!field)
        return false;
    showFieldMirror(*field, ghost);
    return m_mirror.isVisible();
}

void AppDelegate::handleBubbleTextChange(const TextFieldInfo& info)
{
    updateLastFieldState(info);
    const QString current = m_suggestions->currentSuggestionText();
    const auto before = textBeforeCaret(info);
    if (m_suggestions->isInsertingSuggestion()) {
        if (!current.isEmpty() && before && !m_suggestions->suggestionStillMatches(*before)) {
            if (m_suggestions->fieldShowsInsertedWordArriving(*before)) {
                // Part of the word being typed: the rest of the suggestion waits for the whole of it.
                scheduleBurstSettleRepaint(0);
                return;
            }
            retireSuggestion();
            m_suggestions->suggestionAnchorText.reset();
            showFieldMirror(info, QString());
            return;
        }
        const QString ghost = !current.isEmpty() && before ? current : QString();
        if (typingIsSettling()) {
            scheduleBurstSettleRepaint(0);
            return;
        }
        showFieldMirror(info, ghost);
        return;
    }
    QString ghost;
    if (!current.isEmpty() && before) {
        const auto result =
            m_suggestions->handleTypeThrough(*before, m_windowContext.currentContextRevision(info), false);
        using Kind = SuggestionController::TypeThroughResult::Kind;
        switch (result.kind) {
        case Kind::matched:
            if (m_completion)
                m_completion->countTypeThroughMatch();
            recordUsage(UsageEventKind::typeThrough, result.accepted, info.bundleID, info.applicationName);
            ghost = result.remaining;
            break;
        case Kind::exhausted:
            recordUsage(UsageEventKind::typeThrough, result.accepted, info.bundleID, info.applicationName);
            break;
        case Kind::duplicate:
            ghost = current;
            break;
        case Kind::failed:
            break;
        }
    }
    if (!ghost.isEmpty()) {
        cancelPendingWork();
        showFieldMirror(info, ghost);
        return;
    }
    retireSuggestion();
    m_suggestions->suggestionAnchorText.reset();
    scheduleFieldMirrorRequest(info);
}

void AppDelegate::scheduleFieldMirrorRequest(const TextFieldInfo& info)
{
    showFieldMirror(info, QString());
    FieldMirrorRequestKey key{info.textContent.value_or(QString()), info.cursorPosition.value_or(-1),
                              m_windowContext.currentContextRevision(info)};
    if (m_lastFieldMirrorRequestKey && !m_lastFieldMirrorRequestKey->isSameRequest(key))
        m_lastFieldMirrorRequestKey.reset(); // the field moved on since the last request

    const OverlayVerdict verdict = m_decisionEngine.shouldShowOverlay(info);
    m_decisionEngine.recordDecision(verdict, info);
    if (!verdict.eligible) {
        // No suggestion for this field state (a caret mid-line, a selection), and none made for an
        // earlier state may land on it: the armed request and any result still in flight belong
        // to text the field no longer shows. The same state as the last request keeps its own.
        if (!m_lastFieldMirrorRequestKey) {
            ++m_displayGenerationId;
            m_fieldMirrorRequestTimer.cancel();
            m_pendingFieldMirrorRequestInfo.reset();
        }
        return;
    }
    if (m_suggestions->isInsertingSuggestion() || typingIsSettling())
        return;
    if (const auto& until = m_suggestions->acceptanceCooldownUntil; until && now() < *until)
        return;
    if (isTextAuthoritySurface(info.bundleID))
        return;
    if (m_lastFieldMirrorRequestKey && m_lastFieldMirrorRequestKey->isSameRequest(key))
        return;
    m_lastFieldMirrorRequestKey = key;

    const std::uint64_t generation = ++m_displayGenerationId;
    if (auto context = makeCompletionContext(info)) {
        enrichCompletionContext(*context, info);
        if (m_completion)
            m_completion->preEncode(*context);
    }
    const bool midWord = caretIsMidWord(info.textContent, info.cursorPosition);
    const double delay = midWord ? effectiveDebounceDelayMidWord : effectiveDebounceDelayDefault;
    m_pendingFieldMirrorRequestInfo = info;
    m_fieldMirrorRequestGeneration = generation;
    m_fieldMirrorRequestTimer = m_loop.after(delay, [this, generation] { fieldMirrorRequestFired(generation); });
}

void AppDelegate::fieldMirrorRequestFired(std::uint64_t generation)
{
    auto pending = std::exchange(m_pendingFieldMirrorRequestInfo, std::nullopt);
    if (!pending)
        return;
    const bool inserting = m_suggestions->isInsertingSuggestion();
    const auto rect = pending->cursorBounds ? pending->cursorBounds : pending->textAreaBounds;
    if (m_displayGenerationId == generation && m_overlayStyle == OverlayStyle::bubble && m_hasActiveTextField
        && !inserting && rect && rect->height() > 0) {
        requestCompletion(*pending, true, false, *rect);
        return;
    }
    Logger::debug(QStringLiteral("[GEN] Mirror request fire dropped: gen %1/%2 latch=%3 active=%4")
                      .arg(generation)
                      .arg(m_displayGenerationId)
                      .arg(inserting ? QStringLiteral("true") : QStringLiteral("false"),
                           m_hasActiveTextField ? QStringLiteral("true") : QStringLiteral("false")));
}

void AppDelegate::scheduleBurstSettleRepaint(int attempt)
{
    m_pendingBurstSettleRepaint = m_loop.after(kBurstSettleRetry, [this, attempt] { burstSettleRepaintFired(attempt); });
}

void AppDelegate::burstSettleRepaintFired(int attempt)
{
    if (typingIsSettling() && attempt < kBurstSettleAttempts) {
        scheduleBurstSettleRepaint(attempt + 1);
        return;
    }
    if (m_overlayStyle != OverlayStyle::bubble || !m_hasActiveTextField
        || (!m_mirror.isFieldMirrorPersisting() && !m_mirrorFieldInfo))
        return;
    // Read on the reader lane: the main loop goes on while the application answers. A focus change
    // since the read began ended the repaint (it cancels the repaint's timer too); after a key, its
    // own snapshot follows the field, and this older state must not be mirrored over it.
    readFieldThen(
        m_burstSettleRead, &AccessibilityService::readCurrentTextFieldInfo,
        [this, attempt](std::optional<TextFieldInfo> info) { burstSettleRead(attempt, std::move(info)); },
        [this, attempt, focus = m_focusGeneration](std::optional<TextFieldInfo>) {
            if (focus == m_focusGeneration)
                burstSettleRead(attempt, std::nullopt);
        });
}

void AppDelegate::burstSettleRead(int attempt, std::optional<TextFieldInfo> info)
{
    if (m_overlayStyle != OverlayStyle::bubble || !m_hasActiveTextField)
        return;
    if (info)
        handleBubbleTextChange(*info);
    else if (attempt < kBurstSettleAttempts)
        scheduleBurstSettleRepaint(attempt + 1);
}

void AppDelegate::reanchorFieldMirror(bool retry)
{
    // Read on the reader lane: the main loop goes on while the application answers.
    readFieldThen(
        m_reanchorRead, &AccessibilityService::readCurrentTextFieldInfo,
        [this, retry](std::optional<TextFieldInfo> info) { reanchorRead(retry, true, std::move(info)); },
        [this, retry](std::optional<TextFieldInfo>) { reanchorRead(retry, false, std::nullopt); });
}

void AppDelegate::reanchorRead(bool retry, bool current, std::optional<TextFieldInfo> info)
{
    if (m_overlayStyle != OverlayStyle::bubble || !m_hasActiveTextField || isSuppressed(m_lastBundleID))
        return;
    bool moved = false;
    if (!current) {
        // A key or a focus change since the read began: this older state is not mirrored over the
        // newer one; the window may still have moved, so a retry reads it again.
        Logger::debug(QStringLiteral("[BUBBLE] A re-anchoring read that answered after a key or a focus change was dropped"));
    } else if (!info || isSuppressed(info->bundleID)) {
        // A field of a suppressed application is never mirrored, whatever moved.
        m_mirror.hideGraced();
        return;
    } else {
        updateLastFieldState(*info);
        const auto area = info->visibleTextAreaBounds ? info->visibleTextAreaBounds : info->textAreaBounds;
        if (area && m_mirror.isFieldMirrorPersisting() && m_mirror.isVisible()) {
            m_mirror.setFieldPage(info->pageBounds);
            moved = m_mirror.positionMirror(*area, info->windowBounds);
        }
        showFieldMirror(*info, area ? mirroredGhost() : QString());
    }
    if (moved || !retry)
        return;
    m_pendingMirrorReanchorRetry = m_loop.after(kMirrorReanchorRetryDelay, [this] {
        if (m_overlayStyle != OverlayStyle::bubble || !m_hasActiveTextField || isSuppressed(m_lastBundleID))
            return;
        reanchorFieldMirror(false);
    });
}

} // namespace qb::core
