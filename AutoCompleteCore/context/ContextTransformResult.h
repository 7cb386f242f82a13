#pragma once
// What the profile transformer returns: the prompt text with the ids of the nodes in it, and the
// account of how it got there (every kept and dropped node with the rule that decided, every
// assembly step). A trace alone describes a scrape that went through the base pipeline. Immutable
// values, kept in memory only; any thread.
//
// Invariants of every record the transformer builds: a node occurs at most once in keptNodes and
// droppedNodes together (an adjacent duplicate occurs in neither); selectedNodeIDs is a subset of
// the kept ids; fullText is empty exactly when selectedNodeIDs is.
#include <QString>
#include <QStringList>

#include <vector>

namespace qb::core {

struct ContextTraceItem {
    QString nodeID;
    QString ruleID; // dotted rule id: "keep.profile", "selector.min-depth", "filter.ui-chrome" ...
    QString reason;
    friend bool operator==(const ContextTraceItem&, const ContextTraceItem&) = default;
};

struct ContextAssemblyTraceItem {
    QString step; // "profile.select", "profile.assemble" ...
    QString detail;
    QStringList affectedNodeIDs;
    friend bool operator==(const ContextAssemblyTraceItem&, const ContextAssemblyTraceItem&) = default;
};

struct ContextExtractionTrace {
    QString profileID;
    std::vector<ContextTraceItem> keptNodes;
    std::vector<ContextTraceItem> droppedNodes;
    std::vector<ContextAssemblyTraceItem> assemblySteps;
    friend bool operator==(const ContextExtractionTrace&, const ContextExtractionTrace&) = default;
};

struct ContextTransformResult {
    QString profileID;
    QString fullText;
    QStringList selectedNodeIDs;
    ContextExtractionTrace trace;
    friend bool operator==(const ContextTransformResult&, const ContextTransformResult&) = default;
};

} // namespace qb::core
