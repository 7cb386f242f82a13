// The profile transformer and the base pipeline's snapshot and trace.
#include "AutoCompleteCore/context/ContextProfileTransformer.h"

#include "AutoCompleteCore/context/WindowContextService.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

#include <QSet>

#include <cmath>
#include <limits>

namespace qb::core {

namespace tx = base::text;

namespace {

QString nodeID(std::size_t index)
{
    return QStringLiteral("node-") + QString::number(index);
}

bool isChatMode(const AppContextProfile& profile)
{
    return profile.relevance.windowTitleMode.has_value();
}

// Runs of more than `keep` line feeds become exactly `keep` line feeds.
QString collapseNewlineRuns(const QString& text, std::int64_t keep)
{
    QString out;
    out.reserve(text.size());
    std::int64_t run = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('\n')) {
            if (++run <= keep)
                out += c;
            continue;
        }
        run = 0;
        out += c;
    }
    return out;
}

} // namespace

std::int64_t ContextProfileTransformer::perNodeLimit(std::int64_t budget)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t t = budget > max / 3 ? max : budget < min / 3 ? min : 3 * budget;
    if (t < 10)
        return 1;
    return std::min<std::int64_t>(t / 10, 500);
}

std::int64_t ContextProfileTransformer::budgetOf(const AppContextProfile& profile)
{
    return profile.promptHints.maxWindowContextChars.value_or(defaultBudget);
}

ContextTransformResult ContextProfileTransformer::transform(const ContextSnapshot& snapshot,
                                                            const AppContextProfile& profile, std::int64_t budget) const
{
    Filtered f = filterNodes(snapshot, profile, perNodeLimit(budget));
    return apply(std::move(f.kept), std::move(f.dropped), snapshot, profile, budget);
}

ContextProfileTransformer::Filtered ContextProfileTransformer::filterNodes(const ContextSnapshot& snapshot,
                                                                           const AppContextProfile& profile,
                                                                           std::int64_t limit) const
{
    std::vector<const tx::Regex*> regexes;
    for (const QString& p : profile.filters.dropRegexes)
        if (const tx::Regex& r = tx::cachedRegex(p, tx::regexCaseInsensitive); r.isValid())
            regexes.push_back(&r);
    const QSet<QString> chrome(profile.filters.uiChromeStrings.begin(), profile.filters.uiChromeStrings.end());
    const QSet<QString> include(profile.selectors.includeRoles.begin(), profile.selectors.includeRoles.end());
    const QSet<QString> exclude(profile.selectors.excludeRoles.begin(), profile.selectors.excludeRoles.end());
    const bool chat = isChatMode(profile);
    const auto& sel = profile.selectors;

    Filtered out;
    for (const ContextNode& node : snapshot.nodes) {
        const QString text = tx::trimmed(node.chosenText.value_or(QString()));
        auto drop = [&](const char* rule, const QString& reason) {
            out.dropped.push_back(ContextTraceItem{node.id, QString::fromLatin1(rule), reason});
        };
        if (sel.minNodeDepth && node.depth < *sel.minNodeDepth) {
            drop("selector.min-depth", QStringLiteral("Node depth %1 < min depth %2").arg(node.depth).arg(*sel.minNodeDepth));
            continue;
        }
        if (sel.maxNodeDepth && node.depth > *sel.maxNodeDepth) {
            drop("selector.max-depth", QStringLiteral("Node depth %1 > max depth %2").arg(node.depth).arg(*sel.maxNodeDepth));
            continue;
        }
        if (!exclude.isEmpty() && exclude.contains(node.role)) {
            drop("selector.exclude-role", QStringLiteral("Role excluded: ") + node.role);
            continue;
        }
        if (!include.isEmpty() && !include.contains(node.role)) {
            drop("selector.include-role", QStringLiteral("Role not in include list: ") + node.role);
            continue;
        }
        if (text.isEmpty()) {
            drop("filter.empty-text", QStringLiteral("Node text is empty after trim"));
            continue;
        }
        const qsizetype length = tx::graphemeCount(text);
        if (length < profile.filters.minTextLength) {
            drop("filter.min-length", QStringLiteral("Text length %1 < %2").arg(length).arg(profile.filters.minTextLength));
            continue;
        }
        if (chat && node.depth <= 22 && text.compare(QLatin1String("New"), Qt::CaseInsensitive) == 0) {
            drop("filter.chat-unread-divider", QStringLiteral("Dropped Slack unread divider token at shallow depth"));
            continue;
        }
        if (chrome.contains(text)) {
            drop("filter.ui-chrome", QStringLiteral("Matched UI chrome string"));
            continue;
        }
        if (std::any_of(regexes.begin(), regexes.end(), [&](const tx::Regex* r) { return r->contains(text); })) {
            drop("filter.regex-drop", QStringLiteral("Matched profile drop regex"));
            continue;
        }
        QString normalized = normalizeText(text, profile);
        if (normalized.isEmpty()) {
            drop("normalizer.empty-result", QStringLiteral("Text emptied by normalization"));
            continue;
        }
        if (tx::graphemeCount(normalized) > limit)
            normalized = tx::graphemePrefix(normalized, limit) + QStringLiteral("...");
        out.kept.push_back(Entry{node.id, normalized});
    }
    return out;
}

QString ContextProfileTransformer::normalizeText(const QString& text, const AppContextProfile& profile)
{
    const ProfileNormalizers& n = profile.normalizers;
    QString out = text;
    if (n.stripZeroWidthChars)
        out = WindowContextService::stripInvisibleCharacters(out);
    out = WindowContextService::stripMarkdown(out);
    out = WindowContextService::stripMailSignatures(out);
    out = WindowContextService::stripInlineNoise(out, n.stripChatNoise);
    if (n.collapseWhitespaceRuns)
        out = tx::cachedRegex(QStringLiteral("[\\t ]{2,}")).replaceAll(out, QStringLiteral(" "));
    out = collapseNewlineRuns(out, n.collapseNewlinesMax >= 2 ? n.collapseNewlinesMax : 1);
    return tx::trimmed(out);
}

bool ContextProfileTransformer::isMessageLike(const QString& text)
{
    const QString t = tx::trimmed(text);
    if (t.isEmpty())
        return false;
    const QString l = tx::lowercased(t);
    for (const char* prefix : {"conversation with ", "canvas", "list", "folder", "http://", "https://"})
        if (l.startsWith(QLatin1String(prefix)))
            return false;
    if (tx::graphemeCount(t) >= 18 && t.contains(QLatin1Char(' ')))
        return true;
    if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('?')) || t.contains(QLatin1Char('!')))
        return true;
    return t.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() >= 4;
}

ContextProfileTransformer::Trimmed ContextProfileTransformer::trimLeadingChatNoise(const std::vector<Entry>& entries)
{
    Trimmed out;
    const auto first = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return isMessageLike(e.text); });
    if (first == entries.end() || first == entries.begin()) {
        out.remaining = entries;
        return out;
    }
    for (auto it = entries.begin(); it != first; ++it)
        out.dropped.push_back(ContextTraceItem{it->nodeID, QStringLiteral("filter.chat-leading-noise"),
                                               QStringLiteral("Dropped leading chat chrome before first message-like signal")});
    out.removed = int(first - entries.begin());
    out.remaining.assign(first, entries.end());
    return out;
}

std::vector<ContextProfileTransformer::Entry> ContextProfileTransformer::dedupeAdjacent(const std::vector<Entry>& entries)
{
    std::vector<Entry> out;
    for (const Entry& e : entries)
        if (out.empty() || out.back().text != e.text)
            out.push_back(e);
    return out;
}

ContextProfileTransformer::Assembled ContextProfileTransformer::assembleWithinBudget(const std::vector<Entry>& entries,
                                                                                     std::int64_t budget)
{
    Assembled out;
    std::int64_t total = 0;
    std::size_t first = entries.size();
    while (first > 0) {
        total += std::int64_t(tx::graphemeCount(entries[first - 1].text)) + 1;
        if (total > budget) {
            out.truncated = true;
            break;
        }
        --first;
    }
    QStringList texts;
    for (std::size_t i = first; i < entries.size(); ++i) {
        texts << entries[i].text;
        out.selectedNodeIDs << entries[i].nodeID;
    }
    out.fullText = texts.join(QLatin1Char('\n'));
    return out;
}

ContextTransformResult ContextProfileTransformer::apply(std::vector<Entry> kept, std::vector<ContextTraceItem> dropped,
                                                        const ContextSnapshot& snapshot, const AppContextProfile& profile,
                                                        std::int64_t budget) const
{
    std::vector<ContextAssemblyTraceItem> steps;
    steps.push_back({QStringLiteral("profile.select"),
                     QStringLiteral("Selected %1 of %2 nodes").arg(kept.size()).arg(snapshot.nodes.size()), {}});
    if (isChatMode(profile)) {
        Trimmed t = trimLeadingChatNoise(kept);
        if (t.removed > 0) {
            dropped.insert(dropped.end(), t.dropped.begin(), t.dropped.end());
            steps.push_back({QStringLiteral("profile.chat-trim-leading"),
                             QStringLiteral("Removed %1 leading non-message lines in chat mode").arg(t.removed), {}});
            kept = std::move(t.remaining);
        }
    }
    if (profile.normalizers.dedupeAdjacentDuplicateLines) {
        const std::size_t before = kept.size();
        kept = dedupeAdjacent(kept);
        if (kept.size() < before)
            steps.push_back({QStringLiteral("profile.dedupe-adjacent"),
                             QStringLiteral("Collapsed %1 adjacent duplicate lines").arg(before - kept.size()), {}});
    }
    Assembled assembled = assembleWithinBudget(kept, budget);
    std::vector<ContextTraceItem> keptItems;
    for (const Entry& e : kept)
        keptItems.push_back({e.nodeID, QStringLiteral("keep.profile"), QStringLiteral("Passed profile selectors/filters")});
    steps.push_back({QStringLiteral("profile.assemble"), QStringLiteral("Built profile-aware context text"),
                     assembled.selectedNodeIDs});
    if (assembled.truncated)
        steps.push_back({QStringLiteral("profile.truncate"), QStringLiteral("Truncated to max output chars (%1)").arg(budget), {}});
    ContextTransformResult result;
    result.profileID = profile.id;
    result.fullText = assembled.fullText;
    result.selectedNodeIDs = assembled.selectedNodeIDs;
    result.trace = ContextExtractionTrace{profile.id, std::move(keptItems), std::move(dropped), std::move(steps)};
    return result;
}

ContextSnapshot ContextProfileTransformer::buildBaseSnapshot(const WindowContext& context,
                                                             const std::optional<QString>& bundleID, std::int32_t pid,
                                                             const base::Clock& clock)
{
    const auto builtAt = static_cast<std::int64_t>(clock.wallSeconds() * 1000.0);
    const ContextNodeMetadata metadata{context.appName, bundleID, pid, context.windowTitle, builtAt};
    ContextSnapshot s;
    s.appName = context.appName;
    s.bundleID = bundleID;
    s.pid = pid;
    s.windowTitle = context.windowTitle;
    s.extractedAtEpochMs = builtAt;
    s.extractionDurationMs = static_cast<std::int64_t>(std::round(context.extractionDuration * 1000.0));
    s.elementCountVisited = context.elementCount;
    for (std::size_t i = 0; i < context.textElements.size(); ++i) {
        const WindowTextElement& e = context.textElements[i];
        ContextNode node;
        node.id = nodeID(i);
        node.role = e.role;
        node.subrole = e.subrole;
        node.depth = e.depth;
        node.textCandidates.axValue = e.text;
        node.chosenText = e.text;
        node.metadata = metadata;
        s.nodes.push_back(std::move(node));
    }
    return s;
}

ContextExtractionTrace ContextProfileTransformer::buildBaseTrace(const WindowContext& context, const QString& profileID)
{
    ContextExtractionTrace trace;
    trace.profileID = profileID;
    QStringList ids;
    for (std::size_t i = 0; i < context.textElements.size(); ++i) {
        ids << nodeID(i);
        trace.keptNodes.push_back({nodeID(i), QStringLiteral("base.keep"), QStringLiteral("Kept by base extraction pipeline")});
    }
    trace.assemblySteps.push_back({QStringLiteral("base.buildFullText"),
                                   QStringLiteral("Assembled output using WindowContextService.buildFullText"), ids});
    return trace;
}

} // namespace qb::core
