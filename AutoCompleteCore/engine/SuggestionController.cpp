#include "AutoCompleteCore/engine/SuggestionController.h"

#include "AutoCompleteCore/engine/SuggestionControllerSupport.h"
#include "AutoCompleteCore/input/TextComparison.h"
#include "Base/log/Logger.h"

#include <algorithm>

namespace qb::core {

using base::Logger;
using namespace suggestion;
using namespace textcmp;

namespace {

QString trimTrailingWhitespaceAndBreaks(const QString& s)
{
    QStringList g = base::text::graphemeList(s);
    while (!g.isEmpty() && isWhitespaceOrBreak(g.last()))
        g.removeLast();
    return g.join(QString());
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

} // namespace qb::core
