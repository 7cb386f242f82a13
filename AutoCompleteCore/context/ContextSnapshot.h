#pragma once
// The structured record of one window-text extraction that the profile transformer, the scrape
// processing and the inspector work on: the window's accepted texts as nodes in walk order, each
// with its role, depth, candidate texts, chosen text and provenance. Immutable values, kept in
// memory only; any thread.
//
// JSON form: one object per record with the field names as keys; absent optional fields are left
// out when writing and read as absent when missing or null; a required field that is missing, null
// or of the wrong type fails the whole record; unknown keys are ignored; a rectangle is
// [[x, y], [width, height]].
//
// Node ids are positional ("node-0", "node-1" ...): the same window scraped again after its
// content changed reuses them for other elements, so an id means something only with its snapshot.
#include "Base/Expected.h"

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::core {

struct ContextTextCandidates {
    std::optional<QString> axValue;
    std::optional<QString> axTitle;
    std::optional<QString> axDescription;
    friend bool operator==(const ContextTextCandidates&, const ContextTextCandidates&) = default;
};

struct ContextNodeMetadata {
    QString appName;
    std::optional<QString> bundleID;
    std::int32_t pid = 0;
    std::optional<QString> windowTitle;
    std::int64_t capturedAtEpochMs = 0;
    friend bool operator==(const ContextNodeMetadata&, const ContextNodeMetadata&) = default;
};

struct ContextNode {
    QString id;
    std::optional<QString> parentID;
    QString role;
    std::optional<QString> subrole;
    std::int64_t depth = 0;
    ContextTextCandidates textCandidates;
    std::optional<QString> chosenText; // what the filters test and what enters the prompt
    std::optional<QRectF> bounds;
    std::optional<std::int64_t> childCount;
    ContextNodeMetadata metadata;
    friend bool operator==(const ContextNode&, const ContextNode&) = default;

    QByteArray toJson() const;
    static base::Expected<ContextNode, QString> fromJson(const QByteArray& utf8);
};

struct ContextSnapshot {
    QString appName;
    std::optional<QString> bundleID;
    std::int32_t pid = 0;
    std::optional<QString> windowTitle;
    std::int64_t extractedAtEpochMs = 0;  // when the snapshot was built
    std::int64_t extractionDurationMs = 0; // the walk, rounded half away from zero
    std::int64_t elementCountVisited = 0;
    std::vector<ContextNode> nodes;
    friend bool operator==(const ContextSnapshot&, const ContextSnapshot&) = default;

    QByteArray toJson() const;
    static base::Expected<ContextSnapshot, QString> fromJson(const QByteArray& utf8);
};

} // namespace qb::core
