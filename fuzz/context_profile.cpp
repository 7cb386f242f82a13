// Context-profile documents (user files) on any bytes: a document that reads writes back to text
// that reads to the same profile and writes the same bytes, and the profile, whatever its patterns,
// bounds and budget, transforms a small window without breaking the result's invariants.
#include "AutoCompleteCore/context/AppContextProfile.h"
#include "AutoCompleteCore/context/ContextProfileTransformer.h"
#include "fuzz/FuzzInput.h"

#include <QSet>

using namespace qb::core;
using qb::fuzz::require;

namespace {

ContextSnapshot window()
{
    ContextSnapshot s;
    const char* texts[] = {"Canvas", "Alice: are you there?", "Close", "  ", "Sent from my iPhone", "12:30", "yes, see you then",
                           "yes, see you then", "**Quarterly** plan\n\n\n\nnext"};
    int i = 0;
    for (const char* t : texts) {
        ContextNode n;
        n.id = QStringLiteral("node-%1").arg(i);
        n.role = i % 3 == 0 ? QStringLiteral("AXStaticText") : QStringLiteral("AXGroup");
        n.depth = 18 + i;
        n.chosenText = QString::fromUtf8(t);
        s.nodes.push_back(n);
        ++i;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto profile = AppContextProfile::fromJson(bytes);
    if (!profile)
        return 0;
    const QByteArray written = profile->toJson();
    const auto again = AppContextProfile::fromJson(written);
    require(bool(again), "a written profile reads");
    require(*again == *profile, "read(write(x)) == x");
    require(again->toJson() == written, "writing is stable");

    const ContextSnapshot s = window();
    const ContextTransformResult r =
        ContextProfileTransformer().transform(s, *profile, ContextProfileTransformer::budgetOf(*profile));
    QSet<QString> kept;
    for (const auto& item : r.trace.keptNodes)
        kept.insert(item.nodeID);
    for (const QString& id : r.selectedNodeIDs)
        require(kept.contains(id), "selected nodes are kept nodes");
    require(r.fullText.isEmpty() == r.selectedNodeIDs.isEmpty(), "text exactly when something is selected");
    require(r.trace.keptNodes.size() + r.trace.droppedNodes.size() <= s.nodes.size(), "every node at most once");
    return 0;
}
