#pragma once
// Plain functions behind the context inspector window, with no widgets in them so the tests can
// call them directly. They turn the last window reading into table rows (each marked with the
// rule that decided it), label texts and the preview pane, keep the user's chosen rows valid when
// the window is read again, and build a starting profile from those rows. Pure functions: callable
// from any thread.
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

// Key for the window a choice of rows belongs to; when the key changes, the choice is emptied.
QString selectionScopeKey(const ContextSnapshot& snapshot);
// One row per element, in reading order. An element the trace both kept and dropped shows as
// dropped.
std::vector<ContextInspectorRow> buildRows(const ContextSnapshot& snapshot, const ContextExtractionTrace& trace);
// The chosen ids that still match a row.
QSet<QString> restrictSelection(const QSet<QString>& selected, const std::vector<ContextInspectorRow>& rows);

QString appLabel(const ContextInspectorData& data);
QString windowLabel(const ContextInspectorData& data);
QString summaryLabel(const ContextInspectorData& data, qsizetype selectedCount);
// The summary line with its count of chosen rows replaced.
QString withSelectedCount(const QString& summary, qsizetype selectedCount);
// Text for the preview pane: the chosen rows' texts, or the model's text (a placeholder when it
// is empty) if no row is chosen; the visible terms are appended in both cases.
QString outputPreview(const std::vector<ContextInspectorRow>& rows, const QSet<QString>& selected,
                      const QString& baselineOutputText, const QStringList& visibleTerms);
// Text of one cell; a column name it does not know gets the element's text.
QString cellText(const ContextInspectorRow& row, const QString& column, bool selected);

// Letters and digits of `text`, lower-cased runs joined by one dash each, usable in a file name;
// "app" when nothing is left.
QString draftSlug(const QString& text);
// A starting profile for this application: keeps elements with the chosen rows' roles from the
// least deep chosen row downwards; in all else the same as the default profile.
AppContextProfile makeDraftProfile(const ContextSnapshot& snapshot, const std::vector<ContextInspectorRow>& selectedRows);

} // namespace ContextInspectorModel

} // namespace qb::core
