#pragma once
// What the output filters, repairs and post-processing read of a completion context. Built from
// an AutoCompleteContext by `from`; the strings share the context's data (no copy). A plain value.
#include <QString>
#include <QStringList>

#include <optional>

namespace qb::core {

class AutoCompleteContext;

struct OutputContext {
    QString textBefore;                   // all text before the caret
    QString linePrefix;                   // the caret's line before the caret
    std::optional<QString> windowContext; // visible text of the focused window
    QStringList contextTerms;             // salient terms of the window context

    static OutputContext from(const AutoCompleteContext& context);
};

} // namespace qb::core
