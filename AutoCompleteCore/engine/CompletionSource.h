#pragma once
// What the engine controller asks of its completion component: requests with streamed partial
// texts and one final outcome, the pre-encode ahead of a request, the speculative next suggestion
// and cancellation. The production implementation forwards to CompletionPipeline; tests script
// the outcomes. Every operation is called on the main thread and returns at once; callbacks arrive
// later on the main thread, and a request made stale by a newer one or by cancelInFlight may call
// neither of its callbacks.
#include "AutoCompleteCore/models/AutoCompleteContext.h"
#include "AutoCompleteCore/models/ContextRevision.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qb::core {

class CompletionPipeline;

class CompletionSource {
public:
    using PartialCallback = std::function<void(const QString& text)>;
    // (text, abstain reason): a suggestion has text; an abstention has none and usually a reason.
    using CompletionCallback = std::function<void(std::optional<QString> text, std::optional<QString> reason)>;

    virtual ~CompletionSource() = default;

    // A model is loaded and requests can run.
    virtual bool isReady() const = 0;
    // The full route: builds and encodes the prompt, then generates.
    virtual void complete(const AutoCompleteContext& context, PartialCallback onPartial, CompletionCallback completion) = 0;
    // Uses the prompt preEncode prepared for the context while it is still current, else the full route.
    virtual void completeFromPreEncoded(const AutoCompleteContext& context, PartialCallback onPartial,
                                        CompletionCallback completion) = 0;
    virtual void preEncode(const AutoCompleteContext& context) = 0;
    // Abandons every request, pre-encode and speculative run in flight.
    virtual void cancelInFlight() = 0;
    virtual void startSpeculative(const AutoCompleteContext& context, const QString& shownText) = 0;
    // The stored speculative suggestion when it was made for this text and revision; consumed.
    virtual std::optional<QString> takeSpeculative(const QString& textBefore, const ContextRevision& revision) = 0;
    // Forgets the stored speculative suggestion; one still being generated discards itself.
    virtual void discardSpeculative() = 0;
    virtual void countTypeThroughMatch() = 0;
    // A recalled phrase went on screen in place of a model suggestion.
    virtual void setLastShownCompletion(const QString& text) { (void)text; }
    // The learned lexicon, and the applications that opted out of it; both replace what was set.
    virtual void setLexicon(const QStringList& words) { (void)words; }
    virtual void setLexiconOptOutApps(const QSet<QString>& bundleIDs) { (void)bundleIDs; }
    // The user accepted or dismissed a shown suggestion.
    virtual void countAccepted() {}
    virtual void countDismissed() {}
};

// The production source over one pipeline (shared with the engine, which keeps it alive).
std::unique_ptr<CompletionSource> makePipelineCompletionSource(std::shared_ptr<CompletionPipeline> pipeline);

} // namespace qb::core
