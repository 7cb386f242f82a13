#pragma once
// Shared set-up for the completion pipeline tests: fakes for every platform service, a manual main
// loop, a log capture and the tiny real model from the shared models folder.
#include "AutoCompleteCore/engine/CompletionPipeline.h"

#include "Platform/SpellChecker.h"
#include "Platform/fakes/FakeHardwareInfo.h"
#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/fakes/FakeLocaleServices.h"
#include "Platform/fakes/FakeUserAccount.h"

#include "Base/io/Resources.h"
#include "Base/runtime/ManualMainLoop.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qb::core::test {

// The bundled stories model, found the way the program finds it; empty when it is missing.
inline const QString kStoriesModel = base::findResource(base::kBundledModelResource).value_or(QString());

// Every log line written while it lives, from any thread. One at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
};

// A dictionary whose completions can be made to block once, so a test can act while a generation
// is inside the model service's loop.
class GateSpellChecker final : public platform::SpellChecker {
public:
    std::optional<platform::SpellingRange> firstMisspelling(const QString&, const std::optional<QString>&) const override
    {
        return std::nullopt;
    }
    QStringList completions(const QString& partialWord, const std::optional<QString>& language) const override;

    // The next completions() call for `partialWord` (after arm) signals `entered` and waits for
    // release(). Other calls (the load's warm-up asks for "hello") pass.
    void arm(const QString& partialWord);
    bool waitEntered(double seconds);
    void release();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_armed = false;
    QString m_partialWord;
    mutable bool m_entered = false;
    bool m_released = false;
};

struct PipelineHarness {
    base::ManualMainLoop main;
    std::shared_ptr<platform::FakeLanguageRecognizer> recognizer = std::make_shared<platform::FakeLanguageRecognizer>();
    std::shared_ptr<platform::FakeLocaleServices> locale = std::make_shared<platform::FakeLocaleServices>();
    std::shared_ptr<platform::FakeUserAccount> account = std::make_shared<platform::FakeUserAccount>();
    // One physical core, so the model runs one thread: the tiny test models gain nothing from
    // more, and ctest runs many model tests at once.
    std::shared_ptr<platform::FakeHardwareInfo> hardware = [] {
        auto h = std::make_shared<platform::FakeHardwareInfo>();
        h->physicalCores = 1;
        return h;
    }();
    std::shared_ptr<GateSpellChecker> spellChecker = std::make_shared<GateSpellChecker>();

    CompletionPipeline::Services services();
    std::shared_ptr<CompletionPipeline> make(const QString& modelPath,
                                             std::function<void(CompletionPipeline::Options&)> adjust = {});
    // Loads and waits for the outcome on the manual main loop.
    bool load(CompletionPipeline& pipeline);
    // Runs the main loop until `done` or the queue and main are both quiet.
    bool runUntil(const std::function<bool()>& done, double seconds = 60.0) { return main.runUntil(done, seconds); }
    // Waits for every queued job, then runs what they posted.
    void settle(CompletionPipeline& pipeline);
    // Settles, then lets go of the pipeline on this thread. The main loop must outlive every job,
    // so every test ends through this before the harness goes.
    void release(std::shared_ptr<CompletionPipeline>& pipeline);
};

// A context for text typed at the end of a plain text area.
AutoCompleteContext contextFor(const QString& textBefore, const QString& windowTitle = QStringLiteral("Notes"));

} // namespace qb::core::test
