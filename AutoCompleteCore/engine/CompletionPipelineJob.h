#pragma once
// How a job on the inference queue holds its completion pipeline: weakly until it runs, strongly
// while it runs, and never as the last owner on the inference thread. When the job object dies
// (on the worker, after the job ran) a strong reference it took is posted to the main loop and
// released there, so the pipeline, and with it the model service and its queue, is always
// destroyed on the main thread.
//
// Copyable because queued work is a std::function; a copy starts without a strong reference.
#include "Base/log/Logger.h"
#include "Base/runtime/MainLoop.h"

#include <QString>

#include <exception>
#include <memory>

namespace qb::core {

class CompletionPipeline;

class PipelineJob {
public:
    PipelineJob(std::weak_ptr<CompletionPipeline> pipeline, base::MainLoop* mainLoop)
        : m_weak(std::move(pipeline)), m_mainLoop(mainLoop)
    {
    }
    PipelineJob(const PipelineJob& other) : m_weak(other.m_weak), m_mainLoop(other.m_mainLoop) {}
    PipelineJob(PipelineJob&& other) noexcept = default;
    PipelineJob& operator=(const PipelineJob&) = delete;
    PipelineJob& operator=(PipelineJob&&) = delete;
    ~PipelineJob()
    {
        if (m_strong)
            m_mainLoop->post([held = std::move(m_strong)]() mutable { held.reset(); });
    }

    // The pipeline for the rest of the job, or null when it is gone. Inference queue.
    CompletionPipeline* lock()
    {
        if (!m_strong)
            m_strong = m_weak.lock();
        return m_strong.get();
    }
    base::MainLoop* mainLoop() const { return m_mainLoop; }

private:
    std::weak_ptr<CompletionPipeline> m_weak;
    std::shared_ptr<CompletionPipeline> m_strong;
    base::MainLoop* m_mainLoop;
};

// Runs one job body so that no exception crosses the inference queue. The model service turns
// llama.cpp's throws into typed errors itself, so whatever arrives here is a fault of the
// pipeline's own code or an allocation failure: it is logged with the job's name and
// `onFailure(what)` runs, which answers a caller still waiting for this job (and must not throw).
// A body that answered its caller must not throw afterwards; the callers' bodies answer last.
template <class Body, class OnFailure>
void runContained(const QString& jobName, Body&& body, OnFailure&& onFailure)
{
    QString what;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        what = QString::fromUtf8(e.what());
    } catch (...) {
        what = QStringLiteral("unknown exception");
    }
    base::Logger::error(QStringLiteral("[LLM] %1 job failed: %2").arg(jobName, what));
    onFailure(what);
}

} // namespace qb::core
