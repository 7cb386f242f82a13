#pragma once
// The program's desktop with one change for desktop tests: every completion request is answered
// with the test's text (an empty text: nothing to suggest) instead of the model's, later on the
// main thread, and not at all once a newer request or a cancellation made it stale.
#include "AutoCompleteCore/engine/CompletionSource.h"
#include "QuillBolt/host/DesktopEngine.h"

#include <QString>

#include <memory>

namespace qb::test {

class OfferingCompletions final : public core::CompletionSource {
public:
    OfferingCompletions(base::MainLoop& loop, std::unique_ptr<core::CompletionSource> model, std::shared_ptr<QString> offered)
        : m_loop(loop), m_model(std::move(model)), m_offered(std::move(offered))
    {
    }
    bool isReady() const override { return m_model->isReady(); }
    void complete(const core::AutoCompleteContext&, PartialCallback, CompletionCallback f) override { answer(f); }
    void completeFromPreEncoded(const core::AutoCompleteContext&, PartialCallback, CompletionCallback f) override { answer(f); }
    void preEncode(const core::AutoCompleteContext&) override {}
    void cancelInFlight() override { ++m_generation; }
    void startSpeculative(const core::AutoCompleteContext&, const QString&) override {}
    std::optional<QString> takeSpeculative(const QString&, const core::ContextRevision&) override { return std::nullopt; }
    void discardSpeculative() override {}
    void countTypeThroughMatch() override {}
    void setLastShownCompletion(const QString&) override {}
    void setLexicon(const QStringList&) override {}
    void setLexiconOptOutApps(const QSet<QString>&) override {}
    void countAccepted() override {}
    void countDismissed() override {}

private:
    void answer(const CompletionCallback& f)
    {
        const std::uint64_t generation = ++m_generation;
        m_loop.post([this, alive = std::weak_ptr<int>(m_alive), generation, f, text = *m_offered] {
            if (!alive.expired() && generation == m_generation)
                f(text, std::nullopt);
        });
    }
    base::MainLoop& m_loop;
    std::unique_ptr<core::CompletionSource> m_model;
    std::shared_ptr<QString> m_offered;
    std::uint64_t m_generation = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};

class OfferingDesktop final : public app::DesktopForEngines {
public:
    OfferingDesktop(std::shared_ptr<app::DesktopForEngines> linux, std::shared_ptr<QString> offered)
        : m_linux(std::move(linux)), m_offered(std::move(offered))
    {
    }
    core::Engine::Platform platformFor(base::MainLoop& loop) override
    {
        core::Engine::Platform p = m_linux->platformFor(loop);
        p.completionSource = [&loop, offered = m_offered](std::shared_ptr<core::CompletionPipeline> pipeline) {
            return std::make_unique<OfferingCompletions>(loop, core::makePipelineCompletionSource(std::move(pipeline)), offered);
        };
        return p;
    }

private:
    std::shared_ptr<app::DesktopForEngines> m_linux;
    std::shared_ptr<QString> m_offered;
};

} // namespace qb::test
