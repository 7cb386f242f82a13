#pragma once
// The program's desktop with one change for desktop tests: while the test has a text to offer,
// every completion request is answered with it (an empty text: nothing to suggest) instead of the
// model's, later on the main thread, and not at all once a newer request or a cancellation made it
// stale. With nothing offered the model answers, as in the program.
#include "AutoCompleteCore/engine/CompletionSource.h"
#include "QuillBolt/host/DesktopEngine.h"

#include <QString>

#include <memory>
#include <optional>

namespace qb::test {

// What the test offers instead of the model; no offer: the model answers.
struct OfferedSuggestion {
    std::optional<QString> offered;
    double seconds = 0; // how long an offered answer takes, as the model's would
    // What was asked that would be model work in the program: completions, encodings ahead,
    // speculative next suggestions (main thread).
    int asked = 0;
};

class OfferingCompletions final : public core::CompletionSource {
public:
    OfferingCompletions(base::MainLoop& loop, std::unique_ptr<core::CompletionSource> model,
                        std::shared_ptr<OfferedSuggestion> offer)
        : m_loop(loop), m_model(std::move(model)), m_offer(std::move(offer))
    {
    }
    bool isReady() const override { return m_model->isReady(); }
    void complete(const core::AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        ++m_offer->asked;
        if (!answerFromOffer(f))
            m_model->complete(c, std::move(p), std::move(f));
    }
    void completeFromPreEncoded(const core::AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        ++m_offer->asked;
        if (!answerFromOffer(f))
            m_model->completeFromPreEncoded(c, std::move(p), std::move(f));
    }
    void preEncode(const core::AutoCompleteContext& c) override
    {
        ++m_offer->asked;
        if (!m_offer->offered)
            m_model->preEncode(c);
    }
    void cancelInFlight() override
    {
        ++m_generation;
        m_model->cancelInFlight();
    }
    void startSpeculative(const core::AutoCompleteContext& c, const QString& shown) override
    {
        ++m_offer->asked;
        if (!m_offer->offered)
            m_model->startSpeculative(c, shown);
    }
    std::optional<QString> takeSpeculative(const QString& before, const core::ContextRevision& revision) override
    {
        return m_offer->offered ? std::nullopt : m_model->takeSpeculative(before, revision);
    }
    void discardSpeculative() override { m_model->discardSpeculative(); }
    void countTypeThroughMatch() override { m_model->countTypeThroughMatch(); }
    void setLastShownCompletion(const QString& text) override { m_model->setLastShownCompletion(text); }
    void setLexicon(const QStringList& words) override { m_model->setLexicon(words); }
    void setLexiconOptOutApps(const QSet<QString>& ids) override { m_model->setLexiconOptOutApps(ids); }
    void countAccepted() override { m_model->countAccepted(); }
    void countDismissed() override { m_model->countDismissed(); }

private:
    bool answerFromOffer(const CompletionCallback& f)
    {
        const std::uint64_t generation = ++m_generation;
        if (!m_offer->offered)
            return false;
        m_model->cancelInFlight();
        auto reply = [this, alive = std::weak_ptr<int>(m_alive), generation, f, text = *m_offer->offered] {
            if (!alive.expired() && generation == m_generation)
                f(text, std::nullopt);
        };
        if (m_offer->seconds > 0)
            m_loop.postAfter(m_offer->seconds, std::move(reply));
        else
            m_loop.post(std::move(reply));
        return true;
    }

    base::MainLoop& m_loop;
    std::unique_ptr<core::CompletionSource> m_model;
    std::shared_ptr<OfferedSuggestion> m_offer;
    std::uint64_t m_generation = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};

// The Linux desktop the program chooses, with the offering completion source in each engine.
class OfferingDesktop final : public app::DesktopForEngines {
public:
    OfferingDesktop(std::shared_ptr<app::DesktopForEngines> linux, std::shared_ptr<OfferedSuggestion> offer)
        : m_linux(std::move(linux)), m_offer(std::move(offer))
    {
    }
    core::Engine::Platform platformFor(base::MainLoop& loop) override
    {
        core::Engine::Platform p = m_linux->platformFor(loop);
        p.completionSource = [&loop, offer = m_offer](std::shared_ptr<core::CompletionPipeline> pipeline) {
            return std::make_unique<OfferingCompletions>(loop, core::makePipelineCompletionSource(std::move(pipeline)), offer);
        };
        return p;
    }

private:
    std::shared_ptr<app::DesktopForEngines> m_linux;
    std::shared_ptr<OfferedSuggestion> m_offer;
};

} // namespace qb::test
