#include "AutoCompleteCore/input/TextModel.h"

#include "AutoCompleteCore/input/TextComparison.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <cmath>

namespace qb::core {

using base::Logger;
using namespace textcmp;

namespace {

qsizetype chars(const QString& s) { return base::text::graphemeCount(s); }

bool hasLineBreak(const QString& s) { return s.contains(u'\n') || s.contains(u'\r'); }

} // namespace

TextModel::TextModel(base::MainLoop& loop) : m_loop(loop), m_alive(std::make_shared<int>(0)) {}
TextModel::~TextModel() = default;

std::optional<QString> TextModel::composedText() const
{
    if (!m_confirmed)
        return std::nullopt;
    return *m_confirmed + pendingTail;
}

TextModel::Confidence TextModel::confidence() const
{
    if (!m_confirmed)
        return Confidence::unknown;
    return m_provisional ? Confidence::provisional : Confidence::confirmed;
}

QString TextModel::confidenceName(Confidence c)
{
    switch (c) {
    case Confidence::unknown: return QStringLiteral("unknown");
    case Confidence::provisional: return QStringLiteral("provisional");
    case Confidence::confirmed: return QStringLiteral("confirmed");
    }
    return {};
}

void TextModel::clearRecord()
{
    m_confirmed.reset();
    pendingTail.clear();
    m_provisional = false;
    m_laggyDivergentSnapshotStreak = 0;
    m_staleReplaySwallowStreak = 0;
    m_laggySnapshotHighWaterMark = 0;
    m_truthProbeCandidate.reset();
    m_lastLaggySnapshotTextBefore.reset();
}

void TextModel::invalidate(const QString& reason)
{
    if (!m_confirmed && pendingTail.isEmpty())
        Logger::debug(QStringLiteral("[TRUTH] Invalidated while empty (%1)").arg(reason));
    else
        Logger::info(QStringLiteral("[TRUTH] Invalidated (%1)").arg(reason));
    clearRecord();
    forgetProbeRead();
    if (m_env.consumePendingKeystrokeReshow)
        m_env.consumePendingKeystrokeReshow();
    if (m_env.cancelStaleState)
        m_env.cancelStaleState();
    scheduleTruthProbe(true);
}

void TextModel::reset()
{
    clearRecord();
    m_truthProbeAttempts = 0;
    m_pendingProbe.cancel();
    forgetProbeRead();
}

void TextModel::forgetProbeRead()
{
    ++m_probeReadId;
    m_probeReadOut = false;
}

void TextModel::observeSnapshot(const QString& textBeforeCaret, std::optional<quint64> readSeq)
{
    const QString t = replacingNonBreakingSpaces(textBeforeCaret);
    const bool late = readSeq && *readSeq < lastRecordedKeystrokeSeq;
    m_lastLaggySnapshotTextBefore = t;
    m_laggySnapshotHighWaterMark = std::max(m_laggySnapshotHighWaterMark, chars(t));
    if (m_confirmed) {
        const QString composed = *m_confirmed + pendingTail;
        if (composed == t) {
            m_confirmed = t;
            pendingTail.clear();
            m_provisional = false;
            m_laggyDivergentSnapshotStreak = 0;
            return;
        }
        if (composed.startsWith(t)) {
            m_laggyDivergentSnapshotStreak = 0;
            return;
        }
        if (late) {
            Logger::debug(QStringLiteral("[TRUTH] Divergent snapshot excused by seq (readSeq=%1 < recordedSeq=%2)")
                              .arg(*readSeq)
                              .arg(lastRecordedKeystrokeSeq));
            return;
        }
        m_laggyDivergentSnapshotStreak += 1;
        if (m_laggyDivergentSnapshotStreak < kDivergenceStreakLimit)
            return;
        const QStringList a = base::text::graphemeList(composed);
        const QStringList b = base::text::graphemeList(t);
        qsizetype n = 0;
        while (n < a.size() && n < b.size() && a[n] == b[n])
            ++n;
        Logger::info(QStringLiteral("[TRUTH] Diverged: composed=%1ch snapshot=%2ch firstMismatch=%3")
                         .arg(a.size())
                         .arg(b.size())
                         .arg(n));
        Logger::insertDiag(QStringLiteral("divergence chars: recorded=%1 field=%2")
                               .arg(unicodeScalarCodes(composed, n), unicodeScalarCodes(t, n)));
        invalidate(QStringLiteral("snapshots diverged from typed record"));
        return;
    }
    if (chars(t) >= m_laggySnapshotHighWaterMark && adoptMidTypingRead(t)) {
        Logger::info(QStringLiteral("[TRUTH] Adopted mid-typing read (%1 chars before caret)").arg(chars(t)));
        m_laggyDivergentSnapshotStreak = 0;
        return;
    }
    scheduleTruthProbe(false);
}

bool TextModel::adoptMidTypingRead(const QString& text)
{
    if (m_confirmed || chars(pendingTail) < kMidTypingAdoptMinTail)
        return false;
    bool allSpaces = true;
    for (QChar c : pendingTail)
        if (c != u' ')
            allSpaces = false;
    if (allSpaces || !text.endsWith(pendingTail))
        return false;
    m_confirmed = text.left(text.size() - pendingTail.size());
    m_provisional = false;
    return true;
}

bool TextModel::adoptSnapshot(const QString& text)
{
    if (pendingTail.isEmpty())
        m_confirmed = text;
    else if (text.endsWith(pendingTail))
        m_confirmed = text.left(text.size() - pendingTail.size());
    else
        return false;
    m_provisional = true;
    return true;
}

bool TextModel::shouldSwallowStaleReplay(const QString& current, const std::optional<QString>& anchor)
{
    if (!anchor || current == *anchor || !anchor->startsWith(current)) {
        m_staleReplaySwallowStreak = 0;
        return false;
    }
    if (m_confirmed) {
        if ((*m_confirmed + pendingTail).startsWith(*anchor))
            return true;
        m_staleReplaySwallowStreak = 0;
        return false;
    }
    if (m_loop.now() - lastUserEditIntentAt > kStaleReplayEditIntentAge && m_staleReplaySwallowStreak <= kStaleReplayMaxStreak) {
        m_staleReplaySwallowStreak += 1;
        return true;
    }
    m_staleReplaySwallowStreak = 0;
    return false;
}

std::optional<std::pair<QString, QString>> TextModel::trimStaleHead(const QString& completion, const QString& context,
                                                                    const QString& truth)
{
    if (truth == context)
        return std::make_pair(completion, context);
    if (truth.startsWith(context)) {
        const QString typed = truth.mid(context.size());
        const qsizetype u = chars(typed);
        if (hasPrefixFoldingApostrophes(completion, typed) && chars(completion) > u)
            return std::make_pair(base::text::graphemeDropFirst(completion, u), truth);
    }
    return std::nullopt;
}

std::optional<std::pair<QString, QString>> TextModel::reconcileCompletion(const QString& completion, const QString& context)
{
    if (!m_confirmed || m_provisional) {
        Logger::info(QStringLiteral("[RECONCILE] Held completion — truth %1")
                         .arg(m_provisional ? QStringLiteral("provisional") : QStringLiteral("unverified")));
        return std::nullopt;
    }
    auto r = trimStaleHead(completion, context, *m_confirmed + pendingTail);
    if (!r) {
        Logger::info(QStringLiteral("[RECONCILE] Dropped stale completion (tailChars=%1)").arg(chars(pendingTail)));
        Logger::insertDiag(QStringLiteral("reconcile drop detail: tail=%1").arg(debugQuoted(pendingTail)));
        return std::nullopt;
    }
    if (r->first == completion)
        return r;
    Logger::info(QStringLiteral("[RECONCILE] Trimmed stale head (%1 chars)").arg(chars(completion) - chars(r->first)));
    Logger::insertDiag(QStringLiteral("reconcile trim detail: %1 -> %2")
                           .arg(debugQuoted(base::text::graphemePrefix(completion, 16)), debugQuoted(base::text::graphemePrefix(r->first, 16))));
    return r;
}

void TextModel::recordInsertedText(const QString& inserted)
{
    ++m_insertions;
    if (!m_confirmed || hasLineBreak(inserted)) {
        m_confirmed.reset();
        pendingTail.clear();
        m_provisional = false;
        scheduleTruthProbe(true);
        return;
    }
    QString text = inserted;
    for (QChar& c : text) {
        const ushort u = c.unicode();
        if (u == '\t' || u == 0x0B || u == 0x0C || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    m_confirmed = *m_confirmed + pendingTail + text;
    pendingTail.clear();
}

bool TextModel::removeLastTypedCharacter()
{
    if (!pendingTail.isEmpty()) {
        pendingTail = base::text::graphemeDropLast(pendingTail, 1);
        return true;
    }
    if (m_confirmed && !m_confirmed->isEmpty() && base::text::lastGrapheme(*m_confirmed) != QStringLiteral("\n")) {
        m_confirmed = base::text::graphemeDropLast(*m_confirmed, 1);
        return true;
    }
    return false;
}

bool TextModel::envAuthority() const
{
    const auto bundle = m_env.currentBundleID ? m_env.currentBundleID() : std::nullopt;
    return m_env.isTextAuthoritySurface && m_env.isTextAuthoritySurface(bundle);
}

void TextModel::scheduleTruthProbe(bool resetAttempts)
{
    if (!envAuthority() || !(m_env.hasActiveTextField && m_env.hasActiveTextField())
        || !(m_env.hasEventTap && m_env.hasEventTap()) || m_confirmed)
        return;
    if (resetAttempts)
        m_truthProbeAttempts = 0;
    else if (m_truthProbeAttempts > kMaxProbeAttempts)
        return;
    scheduleTruthProbeWork(kProbeDelay);
}

void TextModel::scheduleTruthProbeWork(double delay)
{
    m_pendingProbe = m_loop.after(delay, [this] { runTruthProbe(); });
}

void TextModel::runTruthProbe()
{
    if (!(m_env.hasActiveTextField && m_env.hasActiveTextField()) || !envAuthority() || m_confirmed
        || m_truthProbeAttempts > kMaxProbeAttempts)
        return;
    m_truthProbeAttempts += 1;
    const double now = m_loop.now();
    if (now - lastPrintableKeystrokeAt < kTypingQuietWindow || (m_env.isInsertingSuggestion && m_env.isInsertingSuggestion())) {
        scheduleTruthProbeWork(kProbeDelay);
        return;
    }
    if (!m_env.readCurrentTextField) {
        scheduleTruthProbeWork(kProbeDelay);
        return;
    }
    // The field is read off the main thread: an application still busy with the keys it was sent
    // may take a good part of a second to answer, and the main loop does not wait for it.
    ProbeAsked asked;
    asked.read = ++m_probeReadId;
    asked.printableKeystrokeAt = lastPrintableKeystrokeAt;
    asked.userEditIntentAt = lastUserEditIntentAt;
    asked.recordedKeystrokeSeq = lastRecordedKeystrokeSeq;
    asked.insertions = m_insertions;
    asked.bundleID = m_env.currentBundleID ? m_env.currentBundleID() : std::nullopt;
    m_probeReadOut = true;
    std::weak_ptr<int> alive = m_alive;
    m_env.readCurrentTextField([this, alive, asked](std::optional<TextFieldInfo> field) {
        if (!alive.expired())
            truthProbeAnswered(asked, std::move(field));
    });
}

void TextModel::truthProbeAnswered(const ProbeAsked& asked, std::optional<TextFieldInfo> field)
{
    // A later probe, a reset of the record or a new field since the read began has made it stale.
    if (asked.read != m_probeReadId || !m_probeReadOut)
        return;
    m_probeReadOut = false;
    if (!(m_env.hasActiveTextField && m_env.hasActiveTextField()) || !envAuthority() || m_confirmed)
        return;
    const auto bundle = m_env.currentBundleID ? m_env.currentBundleID() : std::nullopt;
    // What the field showed before a key, an edit or an insertion that came while the read was
    // out is no quiet read: the probe asks again.
    if (lastPrintableKeystrokeAt != asked.printableKeystrokeAt || lastUserEditIntentAt != asked.userEditIntentAt
        || lastRecordedKeystrokeSeq != asked.recordedKeystrokeSeq || m_insertions != asked.insertions
        || bundle != asked.bundleID || (m_env.isInsertingSuggestion && m_env.isInsertingSuggestion())) {
        Logger::debug(QStringLiteral("[TRUTH] A probe read that answered after the field moved on was dropped"));
        scheduleTruthProbeWork(kProbeDelay);
        return;
    }
    if (!field || field->bundleID != bundle || !field->textContent || !field->cursorPosition || *field->cursorPosition < 0
        || *field->cursorPosition > chars(*field->textContent)) {
        scheduleTruthProbeWork(kProbeDelay);
        return;
    }
    const QString t = replacingNonBreakingSpaces(base::text::graphemePrefix(*field->textContent, *field->cursorPosition));
    const std::optional<QString> reference = m_lastLaggySnapshotTextBefore ? m_lastLaggySnapshotTextBefore : m_truthProbeCandidate;
    if (reference && *reference == t && adoptSnapshot(t)) {
        Logger::info(QStringLiteral("[TRUTH] Adopted quiet read provisionally (%1 chars before caret)").arg(chars(t)));
        m_truthProbeCandidate.reset();
        m_truthProbeAttempts = 0;
        return;
    }
    m_truthProbeCandidate = t;
    scheduleTruthProbeWork(kProbeDelay * std::pow(kProbeBackoff, std::max(m_truthProbeAttempts - 1, 0)));
}

} // namespace qb::core
