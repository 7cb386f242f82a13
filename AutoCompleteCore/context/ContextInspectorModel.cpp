// The inspector's rows, labels, preview and draft profile.
#include "AutoCompleteCore/context/ContextInspectorModel.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Regex.h"

#include <QHash>

#include <algorithm>

namespace qb::core::ContextInspectorModel {

namespace tx = base::text;

QString selectionScopeKey(const ContextSnapshot& snapshot)
{
    return snapshot.bundleID.value_or(QStringLiteral("unknown-bundle")) + QStringLiteral("::")
        + snapshot.windowTitle.value_or(QStringLiteral("none"));
}

std::vector<ContextInspectorRow> buildRows(const ContextSnapshot& snapshot, const ContextExtractionTrace& trace)
{
    QHash<QString, ContextTraceItem> dropped;
    QHash<QString, ContextTraceItem> kept;
    for (const ContextTraceItem& item : trace.droppedNodes)
        dropped.insert(item.nodeID, item);
    for (const ContextTraceItem& item : trace.keptNodes)
        kept.insert(item.nodeID, item);
    std::vector<ContextInspectorRow> rows;
    rows.reserve(snapshot.nodes.size());
    for (const ContextNode& node : snapshot.nodes) {
        ContextInspectorRow row{node.id, node.depth, node.role, node.subrole,
                                node.chosenText ? *node.chosenText : node.textCandidates.axValue.value_or(QString()), {}, {}};
        if (const auto it = dropped.constFind(node.id); it != dropped.cend()) {
            row.status = QStringLiteral("DROP ") + it->ruleID;
            row.reason = it->reason;
        } else if (const auto k = kept.constFind(node.id); k != kept.cend()) {
            row.status = QStringLiteral("KEEP ") + k->ruleID;
            row.reason = k->reason;
        } else {
            row.status = QStringLiteral("UNMATCHED");
            row.reason = QStringLiteral("No trace item for this node");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QSet<QString> restrictSelection(const QSet<QString>& selected, const std::vector<ContextInspectorRow>& rows)
{
    QSet<QString> out;
    for (const ContextInspectorRow& row : rows)
        if (selected.contains(row.id))
            out.insert(row.id);
    return out;
}

QString appLabel(const ContextInspectorData& data)
{
    return QStringLiteral("App: ") + data.appName + QStringLiteral(" (") + data.bundleID.value_or(QStringLiteral("unknown-bundle"))
        + QLatin1Char(')');
}

QString windowLabel(const ContextInspectorData& data)
{
    return QStringLiteral("Window: ") + data.windowTitle.value_or(QStringLiteral("none"));
}

QString summaryLabel(const ContextInspectorData& data, qsizetype selectedCount)
{
    return QStringLiteral("Profile: %1 | nodes: %2 | kept: %3 | dropped: %4 | selected: %5")
        .arg(data.profileID)
        .arg(data.extractedCount)
        .arg(data.keptCount)
        .arg(data.droppedCount)
        .arg(selectedCount);
}

QString withSelectedCount(const QString& summary, qsizetype selectedCount)
{
    return tx::cachedRegex(QStringLiteral("selected: \\d+"))
        .replaceAll(summary, QStringLiteral("selected: ") + QString::number(selectedCount));
}

QString outputPreview(const std::vector<ContextInspectorRow>& rows, const QSet<QString>& selected,
                      const QString& baselineOutputText, const QStringList& visibleTerms)
{
    const QString termsBlock = visibleTerms.isEmpty()
        ? QString()
        : QStringLiteral("\n\nVisible terms:\n") + visibleTerms.join(QStringLiteral(", "));
    if (selected.isEmpty())
        return (baselineOutputText.isEmpty() ? QStringLiteral("(No extracted text for this snapshot)") : baselineOutputText)
            + termsBlock;
    QStringList texts;
    for (const ContextInspectorRow& row : rows)
        if (selected.contains(row.id) && !tx::trimmed(row.text).isEmpty())
            texts << row.text;
    if (texts.isEmpty())
        return QStringLiteral("(Selection contains no text)");
    return texts.join(QLatin1Char('\n')) + termsBlock;
}

QString cellText(const ContextInspectorRow& row, const QString& column, bool selected)
{
    if (column == QLatin1String("depth"))
        return (selected ? QStringLiteral("✓ ") : QString()) + QString::number(row.depth);
    if (column == QLatin1String("role"))
        return row.subrole && !row.subrole->isEmpty() ? row.role + QStringLiteral(" / ") + *row.subrole : row.role;
    if (column == QLatin1String("status"))
        return (selected ? QStringLiteral("[SELECTED] ") : QString()) + row.status + QStringLiteral(" - ") + row.reason;
    return row.text;
}

QString draftSlug(const QString& text)
{
    QString out;
    bool dash = false;
    for (char32_t c : tx::lowercased(text).toUcs4()) {
        if (tx::isLetter(c) || tx::isNumber(c)) {
            out += QString::fromUcs4(&c, 1);
            dash = false;
        } else if (!dash) {
            out += QLatin1Char('-');
            dash = true;
        }
    }
    while (out.startsWith(QLatin1Char('-')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('-')))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("app") : out;
}

AppContextProfile makeDraftProfile(const ContextSnapshot& snapshot, const std::vector<ContextInspectorRow>& selectedRows)
{
    const AppContextProfile& base = AppContextProfile::defaultProfile();
    QStringList roles;
    std::optional<std::int64_t> minDepth;
    for (const ContextInspectorRow& row : selectedRows) {
        if (!roles.contains(row.role))
            roles << row.role;
        minDepth = minDepth ? std::min(*minDepth, row.depth) : row.depth;
    }
    std::sort(roles.begin(), roles.end());
    AppContextProfile p;
    p.id = draftSlug(snapshot.bundleID.value_or(snapshot.appName)) + QStringLiteral("-inspector-draft");
    p.displayName = snapshot.appName + QStringLiteral(" Inspector Draft");
    p.version = 1;
    if (snapshot.bundleID)
        p.bundleIDs = QStringList{*snapshot.bundleID};
    p.appNames = QStringList{snapshot.appName};
    p.selectors = ProfileSelectors{roles, {}, minDepth, std::nullopt};
    p.filters = base.filters;
    p.normalizers = base.normalizers;
    p.relevance = ProfileRelevance{};
    p.promptHints.maxWindowContextChars = base.promptHints.maxWindowContextChars.value_or(3000);
    return p;
}

} // namespace qb::core::ContextInspectorModel
