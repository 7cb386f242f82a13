// The processing of each extraction result: profile, inspector, relevance, terms, terms-only
// reduction, cache, hashes and publication; and the pure title-relevance and text-signal rules.
#include "AutoCompleteCore/context/WindowContextCoordinator.h"

#include "AutoCompleteCore/context/ContextInspectorManager.h"
#include "AutoCompleteCore/context/ContextTermExtractor.h"
#include "AutoCompleteCore/models/DiagnosticDumps.h"
#include "Base/log/Logger.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

#include <QHash>

#include <algorithm>

namespace qb::core {

using base::Logger;
namespace tx = base::text;

namespace {

QString orNone(const std::optional<QString>& s)
{
    return s ? *s : QStringLiteral("none");
}

qint64 mix(qint64 seed, const QString& s)
{
    // Seeded with the running value so that ordered lists hash by position.
    const quint64 h = quint64(qHash(s, size_t(seed) ^ 0x9E3779B97F4A7C15ULL));
    return qint64(h * 31u + quint64(s.size())); // unsigned: wraps instead of overflowing
}

const std::vector<const tx::Regex*>& volatileTextPatterns()
{
    static const auto list = [] {
        std::vector<const tx::Regex*> out;
        for (const QString& p : {QStringLiteral("\\b(auto)?sav(e|ed|es|ing)\\b(\\s*(?:…|\\.\\.\\.)|\\s+at\\b(?=\\s*\\d{1,2}:))?"),
                                 QStringLiteral("\\b\\d{1,2}:\\d{2}(:\\d{2})?\\s*(AM|PM)?\\b"),
                                 QStringLiteral("\\b\\d+\\s?(s|m|h|d|sec(s)?|min(s)?|hr(s)?|hour(s)?|day(s)?)\\s+ago\\b"),
                                 QStringLiteral("\\bjust now\\b"),
                                 // An editor's counters of the text being typed ("Page 1 of 2",
                                 // "12 words, 70 characters", "Ln 3, Col 14"): they move with
                                 // every keystroke, while the window's meaning stays.
                                 QStringLiteral("\\b\\d+\\s+(words?|characters?|chars?|lines?)\\b"),
                                 QStringLiteral("\\b(page|ln|line|col|column|words?|characters?|chars?|lines?)\\s*:?\\s*\\d+(\\s*(of|/)\\s*\\d+)?\\b")})
            if (const tx::Regex& r = tx::cachedRegex(p, tx::regexCaseInsensitive); r.isValid())
                out.push_back(&r);
        return out;
    }();
    return list;
}

// Pieces between characters that are neither letters, marks nor numbers.
QStringList alphanumericPieces(const QString& text)
{
    QStringList out;
    QString current;
    for (char32_t c : text.toUcs4()) {
        if (tx::isAlphanumeric(c)) {
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            out << current;
            current.clear();
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

// The walk lists the window's own title as its first text; left in, the title would always vouch
// for the window text in the relevance test against that same title.
QString withoutTitleLines(const QString& text, const QString& title)
{
    const QString t = tx::trimmed(title);
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (tx::trimmed(line) != t)
            kept << line;
    return kept.join(QLatin1Char('\n'));
}

} // namespace

// --- hashes and text signals ------------------------------------------------------------------

qint64 WindowContextCoordinator::textHash(const QString& text)
{
    return mix(0x51ED270B, text);
}

qint64 WindowContextCoordinator::termsHash(const QStringList& terms)
{
    qint64 h = 0x7A3B;
    for (const QString& t : terms)
        h = mix(h, t);
    return h;
}

QString WindowContextCoordinator::stableText(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString out = text;
    for (const tx::Regex* r : volatileTextPatterns())
        out = r->replaceAll(out, QStringLiteral(" "));
    out = tx::cachedRegex(QStringLiteral("\\s+")).replaceAll(out, QStringLiteral(" "));
    return tx::trimmed(out);
}

qint64 WindowContextCoordinator::stableTermsHash(const QStringList& terms)
{
    QStringList stable;
    for (const QString& t : terms)
        if (QString s = stableText(t); !s.isEmpty())
            stable << s;
    return termsHash(stable);
}

QString WindowContextCoordinator::normalizeForMatch(const QString& text)
{
    // Width folding through compatibility decomposition, diacritic folding by dropping the
    // non-spacing marks it exposes.
    QString folded;
    for (char32_t c : text.normalized(QString::NormalizationForm_KD).toUcs4())
        if (QChar::category(c) != QChar::Mark_NonSpacing)
            folded += QString::fromUcs4(&c, 1);
    return alphanumericPieces(tx::lowercased(folded)).join(QLatin1Char(' '));
}

QStringList WindowContextCoordinator::titleTokens(const QString& title)
{
    static const QSet<QString> stop{QStringLiteral("slack"), QStringLiteral("cursor"), QStringLiteral("quillbolt")};
    QStringList out;
    for (const QString& piece : alphanumericPieces(tx::lowercased(title)))
        if (tx::graphemeCount(piece) >= 3 && !stop.contains(piece))
            out << piece;
    return out;
}

double WindowContextCoordinator::titleOverlap(const std::optional<QString>& title, const QString& text)
{
    if (!title || title->isEmpty() || text.isEmpty())
        return 0;
    const QStringList tokens = titleTokens(*title);
    if (tokens.isEmpty())
        return 0;
    const QString lower = tx::lowercased(text);
    const auto found = std::count_if(tokens.begin(), tokens.end(), [&](const QString& t) { return lower.contains(t); });
    return double(found) / double(tokens.size());
}

std::optional<WindowContextCoordinator::ChannelSignal> WindowContextCoordinator::chatChannelTitleSignal(const QString& title)
{
    const QStringList pieces = title.split(QStringLiteral(" - "));
    if (pieces.size() < 2)
        return std::nullopt;
    const QString first = tx::trimmed(pieces.front());
    ChannelSignal signal;
    signal.isDM = tx::lowercased(pieces.front()).contains(QLatin1String("(dm)"));
    QString name = first;
    name.remove(QStringLiteral(" (DM)"));
    name.remove(QStringLiteral("(DM)"));
    // Trim "#", white space and newlines at both ends.
    auto trimChar = [](char32_t c) { return c == U'#' || tx::isInTrimSet(c, tx::TrimSet::whitespaceAndNewlines); };
    QList<uint> scalars = name.toUcs4();
    qsizetype from = 0, to = scalars.size();
    while (from < to && trimChar(scalars[from]))
        ++from;
    while (to > from && trimChar(scalars[to - 1]))
        --to;
    name = QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData() + from), to - from);
    if (tx::graphemeCount(name) < 2)
        return std::nullopt;
    signal.phrase = normalizeForMatch(name);
    for (const QString& t : signal.phrase.split(QLatin1Char(' ')))
        if (tx::graphemeCount(t) >= 2)
            signal.tokens << t;
    if (signal.phrase.isEmpty() || signal.tokens.isEmpty())
        return std::nullopt;
    return signal;
}

WindowContextCoordinator::ContextRelevanceDecision WindowContextCoordinator::relevanceDecision(
    const QString& text, const QString& windowTitle, const AppContextProfile* profile)
{
    if (!profile || !profile->relevance.windowTitleMode || !profile->relevance.mustContainWindowToken)
        return {false, true, 1.0, 0, 0, QStringLiteral("disabled")};
    const auto signal = chatChannelTitleSignal(windowTitle);
    if (!signal)
        return {false, true, 1.0, 0, 0, QStringLiteral("no-signal")};
    const int total = int(signal->tokens.size());
    const QString body = normalizeForMatch(tx::graphemePrefix(text, 3500));
    if (body.isEmpty())
        return {true, false, 0, 0, total, QStringLiteral("chat-channel-empty")};
    int matched = 0;
    for (const QString& t : signal->tokens)
        if (body.contains(t))
            ++matched;
    double score = double(matched) / double(total);
    QString strategy = QStringLiteral("chat-channel-token");
    if (body.contains(signal->phrase)) {
        score = 1.0;
        strategy = QStringLiteral("chat-channel-phrase");
    }
    if (profile->relevance.fallbackToFirstNameForDM && signal->isDM && tx::graphemeCount(signal->tokens.front()) >= 3
        && body.contains(signal->tokens.front())) {
        score = std::max(score, 0.55);
        matched = std::max(matched, 1);
        strategy += QStringLiteral("+dm-first");
    }
    return {true, score >= 0.5, score, matched, total, strategy};
}

// --- result processing -------------------------------------------------------------------------

bool WindowContextCoordinator::isCurrent(qint32 pid, quint64 generation) const
{
    return activeContextPid == pid && m_refreshGeneration == generation;
}

void WindowContextCoordinator::processScrapeResult(std::optional<WindowContext> context, qint32 pid, quint64 generation,
                                                   const std::optional<QString>& documentURL,
                                                   const std::optional<QString>& focusedText)
{
    if (m_scrapeInFlightPid == pid)
        m_scrapeInFlightPid.reset();
    if (Logger::timingEnabled.load(std::memory_order_relaxed))
        Logger::timing(QStringLiteral("[CTX-SCRAPE] %1ms elements=%2 empty=%3 stale=%4")
                           .arg(context ? QString::number(context->extractionDuration * 1000.0, 'f', 0) : QStringLiteral("none"))
                           .arg(context ? qsizetype(context->textElements.size()) : 0)
                           .arg(!context || context->fullText.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"),
                                isCurrent(pid, generation) ? QStringLiteral("false") : QStringLiteral("true")));
    if (!isCurrent(pid, generation)) {
        traceInfo(QStringLiteral("[WINDOW-CTX] Ignoring stale refresh result for pid %1").arg(pid));
        return;
    }
    m_lastReadingCutShort = context && context->cutShort;
    scheduleElectronSettleReextract(pid);

    const auto running = m_workspace.runningApplication(pid);
    const std::optional<QString> bundleID = running ? running->bundleIdentifier : std::nullopt;
    const QString localizedName = running && running->localizedName ? *running->localizedName : QStringLiteral("Unknown");

    // Nothing but the title read from the window whose text was just read (the application
    // answered too slowly, or its tree was being rebuilt) is a failed reading, not a window that
    // lost its text: the last reading stays. Another window (a new title) counts as it is.
    const bool nothingRead = !context || context->fullText.isEmpty()
        || (context->windowTitle && tx::trimmed(withoutTitleLines(context->fullText, *context->windowTitle)).isEmpty());
    if (nothingRead && m_cachedPid == pid && m_cachedText
        && (!context || !context->windowTitle || context->windowTitle == m_cachedTitle)) {
        Logger::debug(QStringLiteral("[WINDOW-CTX] Nothing read from the window this time — kept the last reading"));
        return;
    }
    if (!context || context->fullText.isEmpty()) {
        emptyCache();
        recordLogEntry({QStringLiteral("empty"), localizedName, bundleID, std::nullopt, AppContextProfile::defaultID, 0, 0, 0, 0, 0,
                        std::nullopt, std::nullopt, std::nullopt});
        publish(pid, std::nullopt, std::nullopt, false, 0, 0, 0, 0);
        return;
    }
    const WindowContext& wc = *context;

    // Profile selection and transform.
    QString working = wc.fullText;
    QString label = AppContextProfile::defaultID;
    std::optional<AppContextProfile> profile;
    bool applied = false;
    if (m_switches.contextPipelineEnabled || m_switches.contextInspectorEnabled) {
        profile = m_registry.profile(bundleID, wc.appName, wc.windowTitle);
        if (m_switches.contextPipelineEnabled) {
            label = profile->id;
            applied = m_switches.contextPipelineApplyDefaultProfile || profile->id != AppContextProfile::defaultID;
        }
    }
    // The reading the cached context was made from, handed again: the same context would be made.
    // (The inspector and the pipeline's trace are shown every pass; they get the whole of it.)
    if (!m_switches.contextInspectorEnabled && !m_switches.contextPipelineTraceEnabled
        && isProcessedReading(pid, wc, bundleID, profile, documentURL, focusedText)) {
        m_cachedExtractedAt = wc.extractedAt;
        return;
    }
    std::optional<ContextSnapshot> snapshot;
    if (applied || m_switches.contextInspectorEnabled)
        snapshot = ContextProfileTransformer::buildBaseSnapshot(wc, bundleID, pid, m_loop.clock());
    std::optional<ContextTransformResult> transformed;
    if (applied && snapshot) {
        const std::int64_t maxChars = ContextProfileTransformer::budgetOf(*profile);
        auto filtered = m_transformer.filterNodes(*snapshot, *profile, ContextProfileTransformer::perNodeLimit(maxChars));
        transformed = m_transformer.apply(std::move(filtered.kept), std::move(filtered.dropped), *snapshot, *profile, maxChars);
        traceInfo(QStringLiteral("[WINDOW-CTX-PIPELINE] profile=%1 transformed chars %2->%3 kept=%4 dropped=%5")
                      .arg(profile->id)
                      .arg(tx::graphemeCount(wc.fullText))
                      .arg(tx::graphemeCount(transformed->fullText))
                      .arg(transformed->trace.keptNodes.size())
                      .arg(transformed->trace.droppedNodes.size()));
        if (!transformed->fullText.isEmpty())
            working = transformed->fullText;
        else
            traceInfo(QStringLiteral("[WINDOW-CTX-PIPELINE] profile=%1 produced empty output; falling back to base text").arg(profile->id));
    } else if (m_switches.contextPipelineEnabled) {
        traceInfo(QStringLiteral("[WINDOW-CTX-PIPELINE] profile=default (transform skipped)"));
    }
    // Second pass of the secret gate over the text as it will be cached: the profile may have
    // joined nodes whose texts only look secret together.
    working = WindowContextService::redactSecrets(working);

    if (m_inspector && m_switches.contextInspectorEnabled && snapshot) {
        const QStringList inspectorTerms = ContextTermExtractor::extract(working, wc.windowTitle, 10);
        const ContextExtractionTrace trace =
            transformed ? transformed->trace : ContextProfileTransformer::buildBaseTrace(wc, label);
        m_inspector->update(*snapshot, label, working, inspectorTerms, trace);
    }

    const auto keptCount = transformed ? std::optional<qint64>(qint64(transformed->trace.keptNodes.size())) : std::nullopt;
    const auto droppedCount = transformed ? std::optional<qint64>(qint64(transformed->trace.droppedNodes.size())) : std::nullopt;
    const qint64 rawCount = tx::graphemeCount(wc.fullText);
    const qint64 outCount = tx::graphemeCount(working);

    if (wc.windowTitle) {
        const ContextRelevanceDecision decision =
            relevanceDecision(withoutTitleLines(wc.fullText, *wc.windowTitle), *wc.windowTitle, profile ? &*profile : nullptr);
        if (decision.shouldEnforce && !decision.isRelevant) {
            Logger::debug(QStringLiteral("[WINDOW-CTX] Discarded: content doesn't match window title \"%1\"").arg(*wc.windowTitle));
            recordLogEntry({QStringLiteral("discarded"), wc.appName, bundleID, wc.windowTitle, label, rawCount, outCount,
                            qint64(wc.textElements.size()), wc.extractionDuration, 0, keptCount, droppedCount,
                            QStringLiteral("title-mismatch score=%1 matched=%2/%3 mode=%4")
                                .arg(decision.score, 0, 'f', 2)
                                .arg(decision.matchedTokens)
                                .arg(std::max(decision.totalTokens, 1))
                                .arg(decision.strategy)});
            emptyCache();
            m_cachedPid = pid;
            m_cachedTitle = wc.windowTitle;
            m_cachedDocumentURL = documentURL;
            publish(pid, wc.windowTitle, documentURL, false, 0, 0, 0, 0);
            return;
        }
    }

    const QStringList terms = ContextTermExtractor::extract(working, wc.windowTitle, 10);
    const double dropRatio = rawCount == 0 ? 0.0 : std::min(double(std::max<qint64>(rawCount - outCount, 0)) / double(rawCount), 1.0);
    const double overlap = titleOverlap(wc.windowTitle, working);
    const double now = wallNow();
    if (!isCurrent(pid, generation)) {
        traceInfo(QStringLiteral("[WINDOW-CTX] Ignoring stale transformed context for pid %1").arg(pid));
        return;
    }
    const bool termsOnly = dropRatio > 0.7 && outCount < 48 && overlap < 0.1 && terms.size() >= 3;
    // Text the secret gate removed entirely leaves nothing to send, as a terms-only result does.
    const bool noText = termsOnly || working.isEmpty();

    m_cachedText = noText ? std::nullopt : std::optional<QString>(working);
    m_cachedExtractedAt = wc.extractedAt;
    m_cachedPid = pid;
    m_cachedTitle = wc.windowTitle;
    m_cachedDocumentURL = documentURL;
    m_cachedTerms = terms;
    m_cachedHash = noText ? 0 : textHash(working);
    m_cachedTermsHash = termsHash(terms);
    m_cachedStableHash = noText ? 0 : textHash(stableText(working));
    m_cachedStableTermsHash = stableTermsHash(terms);

    if (Logger::debugEnabled.load(std::memory_order_relaxed)) {
        Logger::debug(QStringLiteral("[WINDOW-CTX] Extracted %1 chars, %2 elements in %3ms")
                          .arg(outCount)
                          .arg(wc.textElements.size())
                          .arg(wc.extractionDuration * 1000.0, 0, 'f', 0));
        QString preview = tx::graphemeCount(working) > 300 ? tx::graphemePrefix(working, 300) + QStringLiteral("...") : working;
        preview.replace(QLatin1Char('\n'), QStringLiteral(" | "));
        Logger::debug(QStringLiteral("[WINDOW-CTX] Preview: ") + preview);
    }
    DiagnosticDumps::windowContextText(wc.appName, bundleID, label, wc.fullText, working, wc.textElements);
    if (m_switches.contextPipelineTraceEnabled) {
        Logger::info(QStringLiteral("[WINDOW-CTX] profile=%1 termHints=%2").arg(label).arg(terms.size()));
        if (!terms.isEmpty())
            Logger::info(QStringLiteral("[WINDOW-CTX] termHints=") + terms.join(QStringLiteral(", ")));
        Logger::info(QStringLiteral("[WINDOW-CTX-QUALITY] nodes=%1 kept=%2 dropped=%3 overlap=%4 age=%5 mode=%6")
                         .arg(wc.textElements.size())
                         .arg(std::max<qint64>(outCount, 0))
                         .arg(dropRatio, 0, 'f', 2)
                         .arg(overlap, 0, 'f', 2)
                         .arg(std::max(now - wc.extractedAt, 0.0), 0, 'f', 2)
                         .arg(termsOnly ? QStringLiteral("terms-only") : QStringLiteral("full")));
    }
    recordLogEntry({termsOnly ? QStringLiteral("terms-only") : QStringLiteral("cached"), wc.appName, bundleID, wc.windowTitle,
                    label, rawCount, outCount, qint64(wc.textElements.size()), wc.extractionDuration, qint64(terms.size()),
                    keptCount, droppedCount, std::nullopt});

    const bool usable = !noText && (!focusedText || tx::graphemeCount(*focusedText) < usableFieldLengthLimit);
    publish(pid, wc.windowTitle, documentURL, usable, usable ? m_cachedHash : 0, m_cachedTermsHash,
            usable ? m_cachedStableHash : 0, m_cachedStableTermsHash, wc.cutShort);
    ProcessedReading reading{pid, wc, bundleID, profile, documentURL, focusedText};
    reading.context.extractedAt = reading.context.extractionDuration = 0;
    m_processedReading = std::move(reading);
}

bool WindowContextCoordinator::isProcessedReading(qint32 pid, const WindowContext& context,
                                                  const std::optional<QString>& bundleID,
                                                  const std::optional<AppContextProfile>& profile,
                                                  const std::optional<QString>& documentURL,
                                                  const std::optional<QString>& focusedText) const
{
    if (!m_processedReading)
        return false;
    const ProcessedReading& r = *m_processedReading;
    return r.pid == pid && r.bundleID == bundleID && r.profile == profile && r.documentURL == documentURL
        && r.focusedText == focusedText && r.context.appName == context.appName
        && r.context.windowTitle == context.windowTitle && r.context.cutShort == context.cutShort
        && r.context.elementCount == context.elementCount && r.context.fullText == context.fullText
        && r.context.textElements == context.textElements;
}

void WindowContextCoordinator::publish(qint32 pid, const std::optional<QString>& title,
                                       const std::optional<QString>& documentURL, bool hasUsableContext, qint64 windowHash,
                                       qint64 termsHashValue, qint64 stableHash, qint64 stableTermsHashValue, bool cutShort)
{
    const QString key = QStringList{QString::number(pid), orNone(title), orNone(documentURL),
                                    hasUsableContext ? QStringLiteral("1") : QStringLiteral("0"), QString::number(windowHash),
                                    QString::number(termsHashValue)}
                            .join(QLatin1Char('|'));
    if (m_lastPublishedStateKey == key)
        return;
    m_lastPublishedStateKey = key;
    const bool previousCutShort = std::exchange(m_publishedCutShort, cutShort);
    ++m_contextRevisionCounter;
    ContextRevision next;
    next.pid = pid;
    next.windowTitle = title;
    next.documentURL = documentURL;
    next.windowContextHash = windowHash;
    next.contextTermsHash = termsHashValue;
    next.stableContextHash = stableHash;
    next.stableContextTermsHash = stableTermsHashValue;
    next.revision = m_contextRevisionCounter;
    next.hasUsableContext = hasUsableContext;
    std::optional<ContextRevision> previous = std::exchange(m_latestPublished, next);
    if (!onContextStateChange)
        return;
    bool semanticChanged = false;
    if (!previous)
        semanticChanged = next.hasUsableContext || next.stableContextHash != 0 || next.stableContextTermsHash != 0;
    else
        semanticChanged = previous->hasUsableContext != next.hasUsableContext
            || previous->stableContextHash != next.stableContextHash
            || previous->stableContextTermsHash != next.stableContextTermsHash;
    const Reading reading{next.hasUsableContext, next.stableContextHash, next.stableContextTermsHash};
    const bool sameWindow = previous && previous->pid == next.pid && previous->windowTitle == next.windowTitle;
    if (!sameWindow)
        m_recentReadings.clear();
    // A walk that ran out of time or met an element that did not answer (a busy application, a
    // loaded machine) read less of the window than is there; that it differs from a whole reading
    // says nothing about the window. Whole readings are measured against whole readings only: the
    // recent ones hold no reading cut short, so the last of them is the last whole one.
    if (sameWindow && cutShort) {
        if (semanticChanged)
            Logger::debug(QStringLiteral("[WINDOW-CTX] A reading cut short (deadline or an unanswered read) — no change of meaning"));
        semanticChanged = false;
    } else if (sameWindow && previousCutShort) {
        semanticChanged = !m_recentReadings.empty() && m_recentReadings.back() != reading;
    }
    if (semanticChanged && std::find(m_recentReadings.begin(), m_recentReadings.end(), reading) != m_recentReadings.end()) {
        // The window went back to a meaning it was read with a moment ago (an element that comes
        // and goes between readings): what a suggestion was made for has not changed.
        Logger::debug(QStringLiteral("[WINDOW-CTX] Back to an earlier reading of the window — no change of meaning"));
        semanticChanged = false;
    }
    if (!cutShort) {
        m_recentReadings.erase(std::remove(m_recentReadings.begin(), m_recentReadings.end(), reading), m_recentReadings.end());
        m_recentReadings.push_back(reading);
        if (m_recentReadings.size() > 4)
            m_recentReadings.erase(m_recentReadings.begin());
    }
    onContextStateChange(ContextStateChange{pid, title, hasUsableContext, next, deltaSeverity(previous, next), semanticChanged});
}

WindowContextCoordinator::ContextDeltaSeverity WindowContextCoordinator::deltaSeverity(
    const std::optional<ContextRevision>& previous, const ContextRevision& next)
{
    if (!previous || previous->pid != next.pid || previous->windowTitle != next.windowTitle)
        return ContextDeltaSeverity::major;
    if (previous->hasUsableContext == next.hasUsableContext && previous->windowContextHash == next.windowContextHash)
        return previous->contextTermsHash != next.contextTermsHash ? ContextDeltaSeverity::moderate : ContextDeltaSeverity::minor;
    return ContextDeltaSeverity::major;
}

void WindowContextCoordinator::recordLogEntry(const ContextLogEntry& e)
{
    QString title = QStringLiteral("none");
    if (e.windowTitle && !e.windowTitle->isEmpty()) {
        QString t = *e.windowTitle;
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
        t = tx::trimmed(t);
        title = tx::graphemeCount(t) >= 81 ? tx::graphemePrefix(t, 80) + QStringLiteral("...") : t;
    }
    const QString key = QStringList{e.event, orNone(e.bundleID), title, e.profileID, QString::number(e.rawChars),
                                    QString::number(e.outputChars), QString::number(e.termCount),
                                    QString::number(e.keptCount.value_or(-1)), QString::number(e.droppedCount.value_or(-1)),
                                    e.note.value_or(QString())}
                            .join(QLatin1Char('|'));
    if (!m_switches.contextPipelineTraceEnabled && m_lastSummaryKey == key)
        return;
    m_lastSummaryKey = key;
    if (!Logger::debugEnabled.load(std::memory_order_relaxed))
        return;
    QString line = QStringLiteral("[WINDOW-CTX] event=%1 app=%2 bundle=%3 title=%4 profile=%5 chars=%6->%7 nodes=%8 terms=%9")
                       .arg(e.event, e.appName, orNone(e.bundleID), title, e.profileID)
                       .arg(e.rawChars)
                       .arg(e.outputChars)
                       .arg(e.elementCount)
                       .arg(e.termCount);
    line += QStringLiteral(" ms=") + QString::number(e.extractionDuration * 1000.0, 'f', 0);
    if (e.keptCount)
        line += QStringLiteral(" kept=") + QString::number(*e.keptCount);
    if (e.droppedCount)
        line += QStringLiteral(" dropped=") + QString::number(*e.droppedCount);
    if (e.note && !e.note->isEmpty())
        line += QStringLiteral(" note=") + *e.note;
    Logger::debug(line);
}

} // namespace qb::core
