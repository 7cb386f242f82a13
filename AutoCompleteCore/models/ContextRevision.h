#pragma once
// Identity of the context around a field: which window, which window text and terms, which learned
// blocks. Work done ahead of a request (a pre-encoded prompt, a speculative suggestion) is used
// only while the current request's revision equals the one stored with that work.
//
// The window-context coordinator fills `pid` through `hasUsableContext` when it creates a revision
// and decides when a hash is 0; the learning hooks set `writerVoiceHash` and `recentContextHash`
// afterwards (0 when there is no such block). The hashes are process-local and never stored.
#include <QString>

#include <optional>

namespace qb::core {

struct ContextRevision {
    qint32 pid = 0;
    std::optional<QString> windowTitle;
    std::optional<QString> documentURL;
    qint64 windowContextHash = 0;
    qint64 contextTermsHash = 0;
    qint64 stableContextHash = 0;
    qint64 stableContextTermsHash = 0;
    quint64 revision = 0; // the coordinator's revision counter
    bool hasUsableContext = false;
    qint64 writerVoiceHash = 0;
    qint64 recentContextHash = 0;

    // Equal when all eleven fields are equal. Strings compare as text (canonically equivalent
    // texts are equal); optionals are equal when both are absent or both present and equal.
    friend bool operator==(const ContextRevision& a, const ContextRevision& b);
};

} // namespace qb::core
