#include "AutoCompleteCore/models/ContextRevision.h"

#include "Base/text/Canonical.h"

namespace qb::core {

namespace {

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || base::text::canonicallyEqual(*a, *b);
}

} // namespace

bool operator==(const ContextRevision& a, const ContextRevision& b)
{
    // Cheap integer fields first; the strings need normalisation.
    return a.pid == b.pid && a.windowContextHash == b.windowContextHash
        && a.contextTermsHash == b.contextTermsHash && a.stableContextHash == b.stableContextHash
        && a.stableContextTermsHash == b.stableContextTermsHash && a.revision == b.revision
        && a.hasUsableContext == b.hasUsableContext && a.writerVoiceHash == b.writerVoiceHash
        && a.recentContextHash == b.recentContextHash && sameText(a.windowTitle, b.windowTitle)
        && sameText(a.documentURL, b.documentURL);
}

} // namespace qb::core
