#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/engine/CompletionSource.h"

namespace qb::core {

namespace {

class PipelineCompletionSource final : public CompletionSource {
public:
    explicit PipelineCompletionSource(std::shared_ptr<CompletionPipeline> pipeline) : m_pipeline(std::move(pipeline)) {}

    bool isReady() const override { return m_pipeline->isReady(); }
    void complete(const AutoCompleteContext& context, PartialCallback onPartial, CompletionCallback completion) override
    {
        m_pipeline->requestCompletion(context, std::move(onPartial), std::move(completion));
    }
    void completeFromPreEncoded(const AutoCompleteContext& context, PartialCallback onPartial,
                                CompletionCallback completion) override
    {
        m_pipeline->generateFromPreEncoded(context, std::move(onPartial), std::move(completion));
    }
    void preEncode(const AutoCompleteContext& context) override { m_pipeline->preEncode(context); }
    void cancelInFlight() override { m_pipeline->cancelInFlight(); }
    void startSpeculative(const AutoCompleteContext& context, const QString& shownText) override
    {
        m_pipeline->startSpeculative(context, shownText);
    }
    std::optional<QString> takeSpeculative(const QString& textBefore, const ContextRevision& revision) override
    {
        return m_pipeline->takeSpeculative(textBefore, revision);
    }
    void discardSpeculative() override { m_pipeline->discardSpeculative(); }
    void countTypeThroughMatch() override { m_pipeline->metrics().typeThroughMatches.fetch_add(1); }
    void setLastShownCompletion(const QString& text) override { m_pipeline->setLastShownCompletion(text); }
    void setLexicon(const QStringList& words) override { m_pipeline->updateLexicon(QSet<QString>(words.begin(), words.end())); }
    void setLexiconOptOutApps(const QSet<QString>& bundleIDs) override { m_pipeline->updateLexiconOptOutApps(bundleIDs); }
    void countAccepted() override { m_pipeline->metrics().accepted.fetch_add(1); }
    void countDismissed() override { m_pipeline->metrics().dismissed.fetch_add(1); }

private:
    std::shared_ptr<CompletionPipeline> m_pipeline;
};

} // namespace

std::unique_ptr<CompletionSource> makePipelineCompletionSource(std::shared_ptr<CompletionPipeline> pipeline)
{
    if (!pipeline)
        return nullptr;
    return std::make_unique<PipelineCompletionSource>(std::move(pipeline));
}

} // namespace qb::core
