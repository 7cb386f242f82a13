#pragma once
// The data behind the context inspector window, with no widgets in it: one line per element the
// window walk found and why it stayed in or was left out, the labels at the top, the text the
// prompt would get, the selection carried over when the window is walked again, and a starting
// profile built from what the developer picked. Pure functions; any thread.
#include "AutoCompleteCore/context/AppContextProfile.h"
#include "AutoCompleteCore/context/ContextSnapshot.h"
#include "AutoCompleteCore/context/ContextTransformResult.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::core {

struct ContextInspectorRow {
    QString id;
    std::int64_t depth = 0;
    QString role;
    std::optional<QString> subrole;
    QString text;
    QString status; // "DROP <rule>", "KEEP <rule>" or "UNMATCHED"
    QString reason;
    friend bool operator==(const ContextInspectorRow&, const ContextInspectorRow&) = default;
};

struct ContextInspectorData {
    QString appName;
    std::optional<QString> bundleID;
    std::optional<QString> windowTitle;
    QString profileID;
    std::int64_t extractedCount = 0;
    std::int64_t keptCount = 0;
    std::int64_t droppedCount = 0;
    QString outputText;
    QStringList visibleTerms;
    std::vector<ContextInspectorRow> rows;
    QSet<QString> selectedNodeIDs;
};

namespace ContextInspectorModel {

// A key for the window a selection belongs to (application and title, with a placeholder for a
// missing one): a new walk of the same window keeps what was picked.
QString selectionScopeKey(const ContextSnapshot& snapshot);
// One row per node, in node order; a node both dropped and kept shows as dropped.
std::vector<ContextInspectorRow> buildRows(const ContextSnapshot& snapshot, const ContextExtractionTrace& trace);
// `selected` restricted to the ids of `rows`.
QSet<QString> restrictSelection(const QSet<QString>& selected, const std::vector<ContextInspectorRow>& rows);

QString appLabel(const ContextInspectorData& data);
QString windowLabel(const ContextInspectorData& data);
QString summaryLabel(const ContextInspectorData& data, qsizetype selectedCount);
// The summary with every "selected: <n>" replaced by the new count.
QString withSelectedCount(const QString& summary, qsizetype selectedCount);
// What the preview shows: the output text (or a placeholder) without a selection, else the
// selected rows' texts; both followed by the visible terms.
QString outputPreview(const std::vector<ContextInspectorRow>& rows, const QSet<QString>& selected,
                      const QString& baselineOutputText, const QStringList& visibleTerms);
// The text of one cell by column identifier ("depth", "role", "status", anything else: "text").
QString cellText(const ContextInspectorRow& row, const QString& column, bool selected);

// Lower case, every run of characters that are neither letters nor numbers becomes one "-", no
// leading or trailing "-"; "app" when nothing is left.
QString draftSlug(const QString& text);
// A draft profile for the snapshot's application that keeps the selected rows' roles from their
// smallest depth on, with the default profile's filters and normalizers.
AppContextProfile makeDraftProfile(const ContextSnapshot& snapshot, const std::vector<ContextInspectorRow>& selectedRows);

} // namespace ContextInspectorModel

} // namespace qb::core
