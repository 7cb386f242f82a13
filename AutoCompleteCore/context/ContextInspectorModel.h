#pragma once
// What the context inspector shows, kept apart from its widgets so it can be tested alone: a
// table of what the last walk of the window read (with the rule that kept or dropped each
// element), the header texts, a preview of the text handed to the model, the picks that survive
// a fresh walk, and a profile drafted from those picks. No state; safe from any thread.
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

// Names the window the picks were made in; picks made under another name are cleared.
QString selectionScopeKey(const ContextSnapshot& snapshot);
// The table's rows in the walk's order. Where the trace lists an element under both outcomes, the
// drop wins.
std::vector<ContextInspectorRow> buildRows(const ContextSnapshot& snapshot, const ContextExtractionTrace& trace);
// Drops the picks that no longer name a row.
QSet<QString> restrictSelection(const QSet<QString>& selected, const std::vector<ContextInspectorRow>& rows);

QString appLabel(const ContextInspectorData& data);
QString windowLabel(const ContextInspectorData& data);
QString summaryLabel(const ContextInspectorData& data, qsizetype selectedCount);
// Rewrites the pick count inside an existing summary line.
QString withSelectedCount(const QString& summary, qsizetype selectedCount);
// The preview pane: with nothing picked, the transformed text (or a placeholder); with picks,
// their texts. The visible terms follow either way.
QString outputPreview(const std::vector<ContextInspectorRow>& rows, const QSet<QString>& selected,
                      const QString& baselineOutputText, const QStringList& visibleTerms);
// One table cell; unknown column names show the element's text.
QString cellText(const ContextInspectorRow& row, const QString& column, bool selected);

// A file-name-safe identifier made from `text` (letters and digits joined by single dashes);
// "app" for text with none.
QString draftSlug(const QString& text);
// A profile to start from for this application: it keeps the picked rows' roles at and below the
// shallowest picked depth and otherwise behaves like the default profile.
AppContextProfile makeDraftProfile(const ContextSnapshot& snapshot, const std::vector<ContextInspectorRow>& selectedRows);

} // namespace ContextInspectorModel

} // namespace qb::core
