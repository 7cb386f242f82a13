#include "AutoCompleteCore/engine/SuggestionController.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/input/TextComparison.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Platform/SpellChecker.h"

#include <algorithm>
#include <cmath>

namespace qb::core {

using base::Logger;
using namespace textcmp;

namespace {

qsizetype chars(const QString& s) { return base::text::graphemeCount(s); }
QString firstChars(const QString& s, qsizetype n) { return base::text::graphemePrefix(s, n); }

bool isWhitespaceOrBreak(const QString& ch) { return base::text::isWhitespace(ch) || base::text::isNewline(ch); }

QString nbspToSpace(QString s)
{
    s.replace(QChar(0x00A0), u' ');
    return s;
}

QString trimTrailingWhitespaceAndBreaks(const QString& s)
{
    QStringList g = base::text::graphemeList(s);
    while (!g.isEmpty() && isWhitespaceOrBreak(g.last()))
        g.removeLast();
    return g.join(QString());
}

bool sameDocument(const ContextRevision& a, const ContextRevision& b)
{
    return a.pid == b.pid && a.documentURL == b.documentURL;
}

} // namespace

SuggestionController::SuggestionController(base::MainLoop& loop, const platform::SpellChecker* spellChecker)
    : m_loop(loop), m_spell(spellChecker)
{
}

SuggestionController::~SuggestionController() = default;

void SuggestionController::setLatch()
{
    const bool old = m_inserting;
    m_inserting = true;
    if (!old && onInsertionLatchChange)
        onInsertionLatchChange(true);
}

void SuggestionController::dropLatch()
{
    const bool old = m_inserting;
    m_inserting = false;
    if (old && onInsertionLatchChange)
        onInsertionLatchChange(false);
}

void SuggestionController::endChain()
{
    m_chainOriginAnchor.reset();
    m_chainFragments.clear();
}

void SuggestionController::scheduleLatchRelease(double seconds)
{
    m_insertionClearTimer = m_loop.after(seconds, [this] { dropLatch(); });
}

void SuggestionController::setCurrentSuggestionText(const QString& n)
{
    if (m_chainOriginAnchor && !n.isEmpty() && n != m_text)
        Logger::debug(QStringLiteral("[WORD] Chain-active suggestion swap old=%1 new=%2")
                          .arg(debugQuoted(firstChars(m_text, 12)), debugQuoted(firstChars(n, 12))));
    m_text = n;
    if (n.isEmpty()) {
        suggestionAnchorText.reset();
        suggestionContextRevision.reset();
        endChain();
    }
}

std::optional<QString> SuggestionController::remainderAfterConsumedFragments(const QString& text, const QString& consumed)
{
    const QStringList t = base::text::graphemeList(text);
    const QStringList c = base::text::graphemeList(consumed);
    qsizetype i = 0, j = 0;
    for (;;) {
        while (j < c.size() && isWhitespaceOrBreak(c[j]))
            ++j;
        if (j >= c.size())
            return t.mid(i).join(QString());
        if (i >= t.size())
            return std::nullopt;
        while (i < t.size() && isWhitespaceOrBreak(t[i]))
            ++i;
        if (i >= t.size())
            return std::nullopt;
        if (!equalsFoldingApostrophes(t[i], c[j]))
            return std::nullopt;
        ++i;
        ++j;
    }
}

void SuggestionController::installSuggestion(const QString& text, const QString& anchor, const ContextRevision& revision)
{
    const bool chainActive = m_chainOriginAnchor.has_value();
    if (!chainActive || m_chainFragments.isEmpty() || anchor != *m_chainOriginAnchor) {
        if (chainActive)
            Logger::debug(QStringLiteral("[WORD] Chain-active fresh install old=%1 new=%2")
                              .arg(debugQuoted(firstChars(m_text, 12)), debugQuoted(firstChars(text, 12))));
        endChain();
        m_text = text;
        suggestionAnchorText = anchor;
        suggestionContextRevision = revision;
        pendingKeystrokeReshow = false;
        return;
    }
    auto rest = remainderAfterConsumedFragments(text, m_chainFragments.join(QString()));
    if (!rest || base::text::trimmed(*rest, base::text::TrimSet::spacesAndTabs).isEmpty()) {
        Logger::info(QStringLiteral("[WORD] Ignored chain-origin repaint that would resurrect accepted words"));
        return;
    }
    if (m_text.isEmpty()) {
        Logger::info(QStringLiteral("[WORD] Ignored chain-origin repaint over an empty suggestion"));
        return;
    }
    QString r = *rest;
    if (!m_text.startsWith(u' ')) {
        qsizetype k = 0;
        while (k < r.size() && r[k] == u' ')
            ++k;
        r = r.mid(k);
    }
    Logger::info(QStringLiteral("[WORD] Rebased chain-origin repaint past %1 consumed fragment(s)").arg(m_chainFragments.size()));
    m_text = r;
    pendingKeystrokeReshow = false;
}

std::optional<std::pair<QString, QString>> SuggestionController::rebaseSuggestion(
    const QString& suggestion, const QString& requestAnchor, const std::optional<QString>& latestTextBefore) const
{
    if (m_chainOriginAnchor)
        return std::make_pair(suggestion, requestAnchor);
    std::vector<QString> candidates;
    if (!m_text.isEmpty() && suggestionAnchorText)
        candidates.push_back(*suggestionAnchorText);
    if (latestTextBefore)
        candidates.push_back(*latestTextBefore);
    const qsizetype a = chars(requestAnchor);
    for (const QString& c : candidates) {
        if (c == requestAnchor || chars(c) <= a || !hasPrefixFoldingApostrophes(c, requestAnchor))
            continue;
        const QString typed = base::text::graphemeDropFirst(c, a);
        if (!hasPrefixFoldingApostrophes(suggestion, typed))
            return std::nullopt;
        const QString rest = base::text::graphemeDropFirst(suggestion, chars(typed));
        if (rest.isEmpty())
            return std::nullopt;
        return std::make_pair(rest, c);
    }
    return std::make_pair(suggestion, requestAnchor);
}

bool SuggestionController::fieldShowsInsertedWordArriving(const QString& textBefore) const
{
    if (!m_inserting || !suggestionAnchorText || m_chainFragments.isEmpty())
        return false;
    // The anchor moves past the word when the word starts (no landing wait), or when it lands.
    QString base = *suggestionAnchorText;
    const QString& fragment = m_pendingAnchorFragment ? *m_pendingAnchorFragment : m_chainFragments.last();
    if (!m_pendingAnchorFragment) {
        if (!base.endsWith(fragment))
            return false;
        base.chop(fragment.size());
    }
    return fieldShowsPartOfFragment(textBefore, chars(textBefore), base, fragment);
}

bool SuggestionController::suggestionStillMatches(const QString& textBefore)
{
    if (m_text.isEmpty() || !suggestionAnchorText)
        return false;
    const QString anchor = *suggestionAnchorText;
    if (textBefore == anchor)
        return true;
    const QString t = nbspToSpace(textBefore), a = nbspToSpace(anchor);
    const QString tt = trimTrailingWhitespaceAndBreaks(t), at = trimTrailingWhitespaceAndBreaks(a);
    if (tt != at)
        return tt.startsWith(at);
    const qsizetype tn = chars(t), an = chars(a);
    if (tn < an) {
        const QString back = base::text::graphemeSuffix(anchor, an - tn);
        for (const QString& g : base::text::graphemeList(back))
            if (!isWhitespaceOrBreak(g))
                return false;
        if (cb(m_cb.insertRouteTypesText))
            return true;
        setCurrentSuggestionText(back + m_text);
        suggestionAnchorText = textBefore;
        return true;
    }
    if (tn > an) {
        const qsizetype k = tn - an;
        qsizetype m = 0;
        for (const QString& g : base::text::graphemeList(m_text)) {
            if (!base::text::isWhitespace(g) || base::text::isNewline(g))
                break;
            ++m;
        }
        const QString dropped = base::text::graphemeDropFirst(m_text, std::min(k, m));
        if (!dropped.isEmpty())
            setCurrentSuggestionText(dropped);
        suggestionAnchorText = textBefore;
        return true;
    }
    suggestionAnchorText = textBefore;
    return true;
}

SuggestionController::TypeThroughResult SuggestionController::handleTypeThrough(
    const QString& textBefore, const std::optional<ContextRevision>& revision, bool requireOverlayVisible)
{
    using K = TypeThroughResult::Kind;
    if (!suggestionAnchorText || m_text.isEmpty())
        return {};
    if (revision && suggestionContextRevision && !sameDocument(*revision, *suggestionContextRevision)) {
        Logger::info(QStringLiteral("[TYPE-THROUGH] Failed - document identity changed"));
        return {};
    }
    if (requireOverlayVisible && !cb(m_cb.isAnyOverlayVisible))
        return {};
    const qsizetype n = chars(textBefore), a = chars(*suggestionAnchorText);
    if (n > a) {
        const QString typed = base::text::graphemeSuffix(textBefore, n - a);
        if (!hasPrefixFoldingApostrophes(m_text, typed))
            return {};
        m_text = base::text::graphemeDropFirst(m_text, chars(typed));
        suggestionAnchorText = textBefore;
        if (m_chainOriginAnchor)
            m_chainFragments.append(typed);
        if (m_text.isEmpty()) {
            suggestionAnchorText.reset();
            suggestionContextRevision.reset();
            endChain();
            Logger::info(QStringLiteral("[TYPE-THROUGH] Exhausted — user typed through entire suggestion"));
            return {K::exhausted, {}, typed};
        }
        if (Logger::debugEnabled.load(std::memory_order_relaxed))
            Logger::debug(QStringLiteral("[TYPE-THROUGH] Matched '%1' → remaining: '%2...'").arg(typed, firstChars(m_text, 25)));
        return {K::matched, m_text, typed};
    }
    if (n == a && equalsFoldingApostrophes(textBefore, *suggestionAnchorText)) {
        suggestionAnchorText = textBefore;
        return {K::duplicate, {}, {}};
    }
    return {};
}

std::optional<bool> SuggestionController::advanceByTypedText(const QString& typed)
{
    if (typed.isEmpty() || !cb(m_cb.isAnyOverlayVisible) || m_inserting || m_text.isEmpty() || !suggestionAnchorText
        || !hasPrefixFoldingApostrophes(m_text, typed))
        return std::nullopt;
    m_text = base::text::graphemeDropFirst(m_text, chars(typed));
    suggestionAnchorText = *suggestionAnchorText + typed;
    if (m_chainOriginAnchor)
        m_chainFragments.append(typed);
    if (!m_text.isEmpty()) {
        pendingKeystrokeReshow = true;
        return false;
    }
    suggestionAnchorText.reset();
    suggestionContextRevision.reset();
    endChain();
    pendingKeystrokeReshow = false;
    return true;
}

void SuggestionController::cancelInsertionState()
{
    m_wordRemaining.reset();
    m_wordSettleDeadline.reset();
    m_slowBurstSettleDeadline.reset();
    m_pendingAnchorFragment.reset();
    dropLatch();
    m_insertionClearTimer.cancel();
    m_lastWordAcceptTime.reset();
}

void SuggestionController::clearSuggestion()
{
    cancelInsertionState();
    m_text.clear();
    suggestionAnchorText.reset();
    suggestionContextRevision.reset();
    pendingKeystrokeReshow = false;
    endChain();
}

void SuggestionController::discardOnUserTyping()
{
    m_wordRemaining.reset();
    m_wordSettleDeadline.reset();
    m_pendingAnchorFragment.reset();
    dropLatch();
    m_insertionClearTimer.cancel();
    m_lastWordAcceptTime.reset();
    m_text.clear();
    suggestionAnchorText.reset();
    suggestionContextRevision.reset();
    pendingKeystrokeReshow = false;
    endChain();
}

void SuggestionController::dismissSuggestion()
{
    Logger::debug(QStringLiteral("Dismissing suggestion"));
    if (m_cb.hideAllOverlaysAnimated)
        m_cb.hideAllOverlaysAnimated(HideReason::dismiss);
    m_wordRemaining.reset();
    dropLatch();
    m_insertionClearTimer.cancel();
    m_lastWordAcceptTime.reset();
    m_text.clear();
    suggestionAnchorText.reset();
    suggestionContextRevision.reset();
    endChain();
}

// --- full acceptance --------------------------------------------------------------------------

bool SuggestionController::endsWithContractionStem(const QString& text) const
{
    const QStringList pieces = base::text::splitOnSet(text, base::text::TrimSet::whitespaceAndNewlines);
    if (pieces.isEmpty())
        return false;
    QStringList g = base::text::graphemeList(pieces.last());
    auto trimmable = [](const QString& ch) {
        const char32_t c = base::text::firstScalar(ch);
        return c != U'\'' && c != U'\u2019' && (base::text::isPunctuation(c) || base::text::isSymbol(c));
    };
    while (!g.isEmpty() && trimmable(g.first()))
        g.removeFirst();
    while (!g.isEmpty() && trimmable(g.last()))
        g.removeLast();
    const QString w = g.join(QString());
    if (w.isEmpty() || g.size() < 2 || w.contains(u'\'') || w.contains(QChar(0x2019)))
        return false;
    for (char32_t u : w.toUcs4())
        if (!base::text::isLetter(u) && !(QChar::category(u) == QChar::Mark_NonSpacing || QChar::category(u) == QChar::Mark_SpacingCombining
                                    || QChar::category(u) == QChar::Mark_Enclosing))
            return false;
    if (!m_spell)
        return false;
    const QString lw = w.toLower();
    for (const QString& completion : m_spell->completions(w, std::nullopt)) {
        const QString lc = completion.toLower();
        if (lc.size() > lw.size() && lc.startsWith(lw) && (lc[lw.size()] == u'\'' || lc[lw.size()] == QChar(0x2019)))
            return true;
    }
    return false;
}

bool SuggestionController::shouldAppendSpaceAfterFullAccept(const QString& text) const
{
    if (text.isEmpty())
        return false;
    const QString last = base::text::lastGrapheme(text);
    if (isWhitespaceOrBreak(last))
        return false;
    if (!base::text::isLetter(last) && !base::text::isNumber(last))
        return false;
    return !endsWithContractionStem(text);
}

std::optional<SuggestionInsertResult> SuggestionController::startInsertion(const QString& text,
                                                                          std::function<void(const SuggestionInsertResult&)> later)
{
    if (!m_cb.insertText)
        return SuggestionInsertResult{};
    struct Call {
        bool returned = false;
        bool ended = false;
        std::optional<SuggestionInsertResult> atOnce;
    };
    auto call = std::make_shared<Call>();
    std::weak_ptr<int> alive = m_alive;
    m_insertionInFlight = true;
    m_cb.insertText(text, [this, alive, call, later = std::move(later)](const SuggestionInsertResult& r) {
        if (std::exchange(call->ended, true))
            return;
        if (!call->returned) {
            call->atOnce = r;
            return;
        }
        if (alive.expired())
            return;
        m_insertionInFlight = false;
        later(r);
    });
    call->returned = true;
    if (call->atOnce)
        m_insertionInFlight = false;
    return call->atOnce;
}

bool SuggestionController::acceptMustWait(bool word) const
{
    if (m_insertionInFlight || m_wordRemaining || cb(m_cb.isFieldBlinkPending))
        return true;
    if (word && m_lastWordAcceptTime && m_loop.now() - *m_lastWordAcceptTime < kWordAcceptMinInterval)
        return true;
    const bool leased = m_pasteLeaseUntil && m_loop.now() < *m_pasteLeaseUntil;
    return leased && (!word || !m_wordPasteConsumptionVerified);
}

std::optional<QString> SuggestionController::acceptFullSuggestion(OnAcceptOutcome onOutcome)
{
    const bool visible = cb(m_cb.isAnyOverlayVisible);
    const bool hasSuggestion = !m_text.isEmpty();
    auto tf = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    Logger::info(QStringLiteral("[ACCEPT] acceptFullSuggestion called: visible=%1 hasSuggestion=%2").arg(tf(visible), tf(hasSuggestion)));
    if (!visible || !hasSuggestion) {
        Logger::info(QStringLiteral("[ACCEPT] Guard failed - returning early"));
        return std::nullopt;
    }
    if (cb(m_cb.isFieldBlinkPending)) {
        Logger::info(QStringLiteral("[ACCEPT] Dropped - field focus blink in progress"));
        return std::nullopt;
    }
    if (m_text.isEmpty()) {
        Logger::info(QStringLiteral("[ACCEPT] Dropped - suggestion cleared during blink resolution"));
        return std::nullopt;
    }
    if (m_pasteLeaseUntil && m_loop.now() < *m_pasteLeaseUntil) {
        Logger::info(QStringLiteral("[ACCEPT] Skipped - previous paste is inside its consumption lease"));
        return std::nullopt;
    }
    if (m_insertionInFlight) {
        Logger::info(QStringLiteral("[ACCEPT] Dropped - the previous insertion is still in flight"));
        return std::nullopt;
    }
    Logger::info(QStringLiteral("[ACCEPT] Accepting full suggestion: %1...").arg(firstChars(m_text, 30)));
    m_wordRemaining.reset();
    m_wordSettleDeadline.reset();
    m_pendingAnchorFragment.reset();
    pendingKeystrokeReshow = false;
    endChain();
    m_insertionClearTimer.cancel();
    setLatch();
    acceptanceCooldownUntil = m_loop.now() + kAcceptanceCooldown;
    QString text = m_text;
    m_text.clear();
    suggestionAnchorText.reset();
    suggestionContextRevision.reset();
    if (insertsSpaceAfterAcceptedWord && shouldAppendSpaceAfterFullAccept(text))
        text += u' ';
    const auto atOnce = startInsertion(text, [this, text, onOutcome](const SuggestionInsertResult& r) {
        fullAcceptEnded(text, r, true, onOutcome);
    });
    if (!atOnce) {
        // The route waits for the application to take the text in; the ghost goes now, the
        // outcome follows.
        if (!cb(m_cb.graduateBubbleOnAccept) && m_cb.hideAllOverlaysAnimated)
            m_cb.hideAllOverlaysAnimated(HideReason::acceptAsyncFade);
        return text;
    }
    fullAcceptEnded(text, *atOnce, false, onOutcome);
    if (!atOnce->success)
        return std::nullopt;
    return text;
}

void SuggestionController::fullAcceptEnded(const QString& text, const SuggestionInsertResult& r, bool late,
                                           const OnAcceptOutcome& onOutcome)
{
    auto tf = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    Logger::info(QStringLiteral("[ACCEPT] Text inserted: %1 (async=%2)")
                     .arg(r.success ? QStringLiteral("successfully") : QStringLiteral("failed"), tf(r.async)));
    if (!r.success) {
        hide(HideReason::acceptInsertFailed);
    } else {
        if (r.async && !r.settleDelay) {
            m_pasteLeaseUntil = m_loop.now() + kPasteLease;
            m_wordPasteConsumptionVerified = false;
        }
        if (!late && !cb(m_cb.graduateBubbleOnAccept)) {
            if (!r.async)
                hide(HideReason::acceptSync);
            else if (m_cb.hideAllOverlaysAnimated)
                m_cb.hideAllOverlaysAnimated(HideReason::acceptAsyncFade);
        }
    }
    // Released on its own schedule: a clearing operation must not cut the field's settle short.
    std::erase_if(m_fullAcceptReleases, [](const base::Timer& t) { return !t.isValid(); });
    m_fullAcceptReleases.push_back(m_loop.after(std::max(r.settleDelay.value_or(0.0), 0.1), [this] { dropLatch(); }));
    if (onOutcome)
        onOutcome(r.success, text, QString(), r.refused);
}

// --- word-by-word acceptance ------------------------------------------------------------------

std::vector<QString> SuggestionController::splitIntoWordChunks(const QString& text)
{
    std::vector<QString> chunks;
    QString current;
    bool hasWord = false;
    for (const QString& g : base::text::graphemeList(text)) {
        if (g == QStringLiteral(" ")) {
            if (hasWord) {
                chunks.push_back(current);
                current.clear();
                hasWord = false;
            }
            current += g;
        } else {
            current += g;
            hasWord = true;
        }
    }
    if (hasWord)
        chunks.push_back(current);
    return chunks;
}

bool SuggestionController::isClosingPunctuation(const QString& ch)
{
    static const QStringList set = {QStringLiteral("."), QStringLiteral(","), QStringLiteral(";"), QStringLiteral(":"),
                                    QStringLiteral("?"), QStringLiteral("!"), QStringLiteral(")"), QStringLiteral("]"),
                                    QStringLiteral("}"), QString(QChar(0x2026)), QString(QChar(0x201D)),
                                    QString(QChar(0x2019)), QString(QChar(0x00BB))};
    return set.contains(ch);
}

bool SuggestionController::startsWithSpaceBeforeWord(const QString& text)
{
    if (!text.startsWith(u' '))
        return false;
    for (const QString& g : base::text::graphemeList(text))
        if (g != QStringLiteral(" "))
            return !isClosingPunctuation(g);
    return false;
}

bool SuggestionController::fieldPrefixEquals(const QString& fieldText, qsizetype n, const QString& expected)
{
    if (n < 0 || n > chars(fieldText))
        return false;
    const QString prefix = nbspToSpace(firstChars(fieldText, n));
    const QString e = nbspToSpace(expected);
    if (prefix.isEmpty() && e.isEmpty())
        return fieldText.isEmpty();
    if (prefix.isEmpty() != e.isEmpty())
        return false;
    return normalizedComparisonText(prefix) == normalizedComparisonText(e);
}

bool SuggestionController::fieldShowsAnchorAndFragment(const QString& fieldText, qsizetype n, const QString& anchor,
                                                       const QString& fragment)
{
    if (n < 1 || n > chars(fieldText))
        return false;
    const QString prefix = nbspToSpace(firstChars(fieldText, n));
    const QString a = nbspToSpace(anchor), f = nbspToSpace(fragment);
    const qsizetype an = chars(a), fn = chars(f);
    if (chars(prefix) < an + fn)
        return false;
    return normalizedComparisonText(firstChars(prefix, an)) == normalizedComparisonText(a)
        && normalizedComparisonText(base::text::graphemeMid(prefix, an, fn)) == normalizedComparisonText(f);
}

bool SuggestionController::fieldShowsPartOfFragment(const QString& fieldText, qsizetype n, const QString& anchor,
                                                    const QString& fragment)
{
    // A typed word lands a character at a time: the field may show the anchor and any proper
    // prefix of the fragment before the whole word is there.
    const qsizetype an = chars(anchor);
    if (n < an || n >= an + chars(fragment))
        return false;
    return fieldPrefixEquals(fieldText, n, anchor + firstChars(fragment, n - an));
}

std::optional<QString> SuggestionController::acceptWord(OnAcceptOutcome onOutcome)
{
    if (!cb(m_cb.isAnyOverlayVisible) || m_text.isEmpty())
        return std::nullopt;
    if (m_insertionInFlight) {
        Logger::info(QStringLiteral("[WORD] Dropped - the previous insertion is still in flight"));
        return std::nullopt;
    }
    if (cb(m_cb.isFieldBlinkPending)) {
        Logger::debug(QStringLiteral("[WORD] Dropped - field focus blink in progress"));
        return std::nullopt;
    }
    if (m_wordRemaining) {
        Logger::debug(QStringLiteral("[WORD] Skipped - still waiting for previous text change"));
        return std::nullopt;
    }
    const double now = m_loop.now();
    if (m_pasteLeaseUntil && !m_wordPasteConsumptionVerified && now < *m_pasteLeaseUntil) {
        Logger::info(QStringLiteral("[WORD] Skipped - previous paste is inside its consumption lease (unverified)"));
        return std::nullopt;
    }
    if (m_lastWordAcceptTime && now - *m_lastWordAcceptTime < kWordAcceptMinInterval) {
        Logger::debug(QStringLiteral("[WORD] Skipped - too fast (debounce)"));
        return std::nullopt;
    }
    const std::vector<QString> chunks = splitIntoWordChunks(m_text);
    if (chunks.empty()) {
        dismissSuggestion();
        return std::nullopt;
    }
    m_lastWordAcceptTime = now;
    QString fragment = chunks.front();
    QString rest;
    for (std::size_t i = 1; i < chunks.size(); ++i)
        rest += chunks[i];
    const bool lastWord = chunks.size() == 1;
    const bool spaceMayTravel = cb(m_cb.surfaceKeepsTrailingPasteSpace) && insertsSpaceAfterAcceptedWord;
    if (lastWord) {
        if (insertsSpaceAfterAcceptedWord)
            fragment += u' ';
    } else if (spaceMayTravel && startsWithSpaceBeforeWord(rest)) {
        fragment += u' ';
        rest = rest.mid(1);
    }
    Logger::info(QStringLiteral("[WORD] '%1' → remaining: '%2...'").arg(chunks.front(), firstChars(rest, 25)));
    if (!m_chainOriginAnchor)
        m_chainOriginAnchor = suggestionAnchorText;
    m_chainFragments.append(fragment);
    m_insertionClearTimer.cancel();
    pendingKeystrokeReshow = false;
    // A re-show still scheduled for the previous word would paint this word's remainder at the
    // caret from before it landed.
    cancelReshow();
    m_caretBeforeWord = m_cb.shownGhostCaret ? m_cb.shownGhostCaret() : std::nullopt;
    setLatch();
    if (!rest.isEmpty()) {
        if (cb(m_cb.wordAcceptSkipsContinuation))
            m_wordRemaining.reset();
        else
            m_wordRemaining = rest;
        scheduleLatchRelease(kWordLatchRelease);
    } else {
        m_wordRemaining.reset();
        dropLatch();
        m_insertionClearTimer.cancel();
        hide(HideReason::acceptFinalWord);
        suggestionAnchorText.reset();
        suggestionContextRevision.reset();
        endChain();
    }
    const WordAccept w{fragment, m_text, rest, lastWord, now, suggestionAnchorText};
    m_text = rest;
    // The anchor moves on as the word starts: the field may show it before the insertion's
    // outcome is known.
    if (!lastWord) {
        if (cb(m_cb.wordAcceptSkipsContinuation))
            suggestionAnchorText = suggestionAnchorText.value_or(QString()) + fragment;
        else
            m_pendingAnchorFragment = fragment;
    }
    const auto atOnce = startInsertion(fragment, [this, w, onOutcome](const SuggestionInsertResult& r) {
        wordAcceptEnded(w, r, true, onOutcome);
    });
    if (!atOnce)
        return fragment;
    wordAcceptEnded(w, *atOnce, false, onOutcome);
    if (!atOnce->success)
        return std::nullopt;
    return fragment;
}

void SuggestionController::wordAcceptEnded(const WordAccept& w, const SuggestionInsertResult& r, bool late,
                                           const OnAcceptOutcome& onOutcome)
{
    const bool lastWord = w.lastWord;
    const double now = w.at;
    if (!r.success) {
        if (lastWord || late) {
            // A word that did not land, found after the chain moved on, ends the chain: what
            // remains no longer follows the field.
            m_text.clear();
            endChain();
        } else {
            m_text = w.oldText;
            suggestionAnchorText = w.oldAnchor;
            if (!m_chainFragments.isEmpty())
                m_chainFragments.removeLast();
            if (m_chainFragments.isEmpty())
                m_chainOriginAnchor.reset();
        }
        m_wordRemaining.reset();
        m_wordSettleDeadline.reset();
        m_pendingAnchorFragment.reset();
        dropLatch();
        m_insertionClearTimer.cancel();
        if (lastWord || late)
            hide(HideReason::acceptInsertFailed);
        if (onOutcome)
            onOutcome(false, w.fragment, w.rest, r.refused);
        return;
    }
    m_wordSettleDeadline = r.settleDelay ? std::optional<double>(now + *r.settleDelay) : std::nullopt;
    if (!lastWord && r.settleDelay && *r.settleDelay + 0.1 > kWordLatchRelease)
        scheduleLatchRelease(*r.settleDelay + 0.1);
    if (r.settleDelay && *r.settleDelay > 0.12)
        m_slowBurstSettleDeadline = now + *r.settleDelay;
    if (r.async && !r.settleDelay) {
        m_pasteLeaseUntil = now + kPasteLease;
        m_wordPasteConsumptionVerified = false;
    }
    if (onOutcome)
        onOutcome(true, w.fragment, w.rest, false);
}

bool SuggestionController::handleWordByWordTextChange(const TextFieldInfo& snapshot, const std::optional<ContextRevision>& revision,
                                                      CaretRectProvider caretRectProvider, ReshowGhost reshowGhost,
                                                      double maxCaretHeight)
{
    if (!m_wordRemaining)
        return false;
    if (suggestionContextRevision && (!revision || !sameDocument(*suggestionContextRevision, *revision))) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Skipped - document identity changed"));
        m_wordRemaining.reset();
        m_text.clear();
        suggestionAnchorText.reset();
        m_pendingAnchorFragment.reset();
        suggestionContextRevision.reset();
        endChain();
        return false;
    }
    const auto& text = snapshot.textContent;
    const auto& caret = snapshot.cursorPosition;
    if (m_pendingAnchorFragment && suggestionAnchorText && text && caret
        && fieldShowsPartOfFragment(*text, *caret, *suggestionAnchorText, *m_pendingAnchorFragment)) {
        Logger::debug(QStringLiteral("[WORD-BY-WORD] Ignored callback — fragment not yet (fully) visible; continuation stays pending"));
        return true;
    }
    m_wordRemaining.reset();
    if (m_pendingAnchorFragment) {
        const QString fragment = *std::exchange(m_pendingAnchorFragment, std::nullopt);
        const bool unreadable = !text || !caret || *caret < 1 || *caret > chars(*text);
        if (unreadable || (suggestionAnchorText && fieldShowsAnchorAndFragment(*text, *caret, *suggestionAnchorText, fragment)))
            m_wordPasteConsumptionVerified = true;
        if (suggestionAnchorText) {
            if (!m_wordSettleDeadline && !unreadable)
                suggestionAnchorText = firstChars(*text, std::min<qsizetype>(*caret, chars(*suggestionAnchorText) + chars(fragment)));
            else
                suggestionAnchorText = *suggestionAnchorText + fragment;
        }
    }
    if (m_text.isEmpty()) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Skipped - suggestion was cleared (stale callback)"));
        dropLatch();
        return true;
    }
    const double d = m_wordSettleDeadline ? *m_wordSettleDeadline - m_loop.now() : 0.0;
    const double delay = std::max(d, 0.02);
    cancelReshow();
    m_reshow = PendingReshow{snapshot,
                             std::move(caretRectProvider),
                             std::move(reshowGhost),
                             maxCaretHeight,
                             m_caretBeforeWord,
                             m_cb.userInputSeq ? m_cb.userInputSeq() : std::nullopt,
                             m_loop.now() + delay + kReshowPlacementBound,
                             kReshowFirstRetry};
    m_reshowTimer = m_loop.after(delay, [this] { reshowAfterWordAccept(); });
    setLatch();
    scheduleLatchRelease(std::max(d + 0.1, kWordLatchRelease));
    return true;
}

void SuggestionController::cancelReshow()
{
    m_reshow.reset();
    m_reshowTimer.cancel();
}

bool SuggestionController::reshowCanUse(const PendingReshow& p, const std::optional<QRectF>& caret) const
{
    if (!caret || !(caret->height() > 0 && caret->height() < p.maxCaretHeight))
        return false;
    const auto& before = p.caretBeforeWord;
    if (!before || std::abs(caret->x() - before->x()) > 0.5 || std::abs(caret->y() - before->y()) > 0.5)
        return true;
    // A one-line field scrolls its text under a caret that stays at its right edge.
    const auto& role = p.snapshot.role;
    const bool oneLine = !role.isEmpty() && role != QLatin1String("AXTextArea") && role != QLatin1String("AXWebArea");
    const auto& area = p.snapshot.textAreaBounds;
    return oneLine && area && caret->right() >= area->right() - caret->height();
}

void SuggestionController::placeReshow(const QRectF& caret)
{
    PendingReshow p = std::move(*m_reshow);
    cancelReshow();
    if (p.reshowGhost)
        p.reshowGhost(m_text, p.snapshot, caret);
}

bool SuggestionController::takeLateCaret(const std::optional<QRectF>& caret)
{
    if (!m_reshow || m_text.isEmpty() || !reshowCanUse(*m_reshow, caret))
        return false;
    if (m_cb.userInputSeq && m_cb.userInputSeq() != m_reshow->inputSeq)
        return false;
    Logger::debug(QStringLiteral("[WORD-BY-WORD] Placing the rest at the caret a late read answered"));
    placeReshow(*caret);
    return true;
}

void SuggestionController::reshowAfterWordAccept()
{
    if (!m_reshow)
        return;
    PendingReshow& p = *m_reshow;
    if (m_text.isEmpty()) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Skipped - suggestion cleared during delay"));
        cancelReshow();
        dropLatch();
        return;
    }
    if (m_cb.userInputSeq && m_cb.userInputSeq() != p.inputSeq) {
        // What the user did since moves the caret, or the text under it: that input's own
        // handling decides what shows.
        Logger::info(QStringLiteral("[WORD-BY-WORD] Stopped placing ghost - user input since the word landed"));
        cancelReshow();
        return;
    }
    if (cb(m_cb.abandonsWordByWordReshow)) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Abandoned re-show — latched slow-AX surface"));
        cancelReshow();
        hide(HideReason::wordByWordAbandonedSlowSurface);
        discardOnUserTyping();
        return;
    }
    std::optional<QRectF> read;
    if (p.caretRectProvider) {
        read = p.caretRectProvider();
        if (!m_reshow)
            return;
        if (reshowCanUse(p, read)) {
            placeReshow(*read);
            return;
        }
    }
    if (!m_wordSettleDeadline) {
        if (reshowCanUse(p, p.snapshot.cursorBounds) && (!m_cb.capturedAnchorTrusted || m_cb.capturedAnchorTrusted(p.snapshot))) {
            placeReshow(*p.snapshot.cursorBounds);
            return;
        }
        const auto& detector = AppDetector::shared();
        const bool webNonGecko = p.snapshot.bundleID && detector.webBrowserBundleIDs.contains(*p.snapshot.bundleID)
            && !detector.geckoBrowserBundleIDs.contains(*p.snapshot.bundleID);
        if (!webNonGecko) {
            cancelReshow();
            return;
        }
    }
    const double now = m_loop.now();
    if (Logger::debugEnabled.load(std::memory_order_relaxed)) {
        const QString got = !read ? QStringLiteral("no caret")
                                  : QStringLiteral("caret (%1,%2 h=%3)%4")
                                        .arg(read->x(), 0, 'f', 1)
                                        .arg(read->y(), 0, 'f', 1)
                                        .arg(read->height(), 0, 'f', 1)
                                        .arg(read->height() > 0 && read->height() < p.maxCaretHeight
                                                 ? QStringLiteral(" not yet moved from before the word")
                                                 : QStringLiteral(" of an implausible height"));
        Logger::debug(QStringLiteral("[WORD-BY-WORD] No caret to place the rest at yet: %1; %2s left")
                          .arg(got)
                          .arg(std::max(p.giveUpAt - now, 0.0), 0, 'f', 2));
    }
    if (now >= p.giveUpAt) {
        Logger::info(QStringLiteral("[WORD-BY-WORD] Gave up placing ghost — hiding to avoid strand"));
        cancelReshow();
        hide(HideReason::wordByWordGiveUp);
        discardOnUserTyping();
        return;
    }
    const double wait = std::min(p.retryIn, p.giveUpAt - now);
    p.retryIn = std::min(p.retryIn * 1.5, kReshowLongestRetry);
    m_reshowTimer = m_loop.after(wait, [this] { reshowAfterWordAccept(); });
}

} // namespace qb::core
