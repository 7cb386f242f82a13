#include "PipelineTestSupport.h"

#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <llama.h>

#include <chrono>

#include <gtest/gtest.h>

namespace qb::core::test {

namespace {

std::mutex g_logMutex;
QStringList g_lines;

void captureSink(const QByteArray& utf8)
{
    std::lock_guard lock(g_logMutex);
    g_lines.append(QString::fromUtf8(utf8));
}

// llama.cpp's own load log is long; the tests read only the project's lines.
class QuietLlama : public ::testing::Environment {
public:
    void SetUp() override { llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr); }
};

[[maybe_unused]] const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLlama);

} // namespace

LogCapture::LogCapture()
{
    {
        std::lock_guard lock(g_logMutex);
        g_lines.clear();
    }
    base::Logger::debugEnabled = true;
    base::Logger::learningLogEnabled = true;
    base::Logger::setSinkForTesting(captureSink);
}

LogCapture::~LogCapture()
{
    base::Logger::setSinkForTesting(nullptr);
    base::Logger::debugEnabled = false;
    base::Logger::learningLogEnabled = false;
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(g_logMutex);
    return g_lines;
}

bool LogCapture::contains(const QString& fragment) const
{
    return count(fragment) > 0;
}

int LogCapture::count(const QString& fragment) const
{
    int n = 0;
    for (const QString& line : lines())
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

QStringList GateSpellChecker::completions(const QString& partialWord, const std::optional<QString>&) const
{
    std::unique_lock lock(m_mutex);
    if (m_armed && !m_entered && partialWord == m_partialWord) {
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
    }
    return {};
}

void GateSpellChecker::arm(const QString& partialWord)
{
    std::lock_guard lock(m_mutex);
    m_armed = true;
    m_partialWord = partialWord;
    m_entered = false;
    m_released = false;
}

bool GateSpellChecker::waitEntered(double seconds)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_entered; });
}

void GateSpellChecker::release()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_armed = false;
    m_cv.notify_all();
}

CompletionPipeline::Services PipelineHarness::services()
{
    CompletionPipeline::Services s;
    s.mainLoop = &main;
    s.languageRecognizer = recognizer;
    s.localeServices = locale;
    s.userAccount = account;
    s.hardwareInfo = hardware;
    s.spellChecker = spellChecker;
    return s;
}

std::shared_ptr<CompletionPipeline> PipelineHarness::make(const QString& modelPath,
                                                          std::function<void(CompletionPipeline::Options&)> adjust)
{
    CompletionPipeline::Options options;
    options.modelPath = modelPath;
    options.wordBudget = 4;
    options.format = llm::ModelFormat::chatml;
    if (adjust)
        adjust(options);
    return CompletionPipeline::create(options, services());
}

bool PipelineHarness::load(CompletionPipeline& pipeline)
{
    std::optional<bool> outcome;
    pipeline.loadAsync([&](bool ok) { outcome = ok; });
    main.runUntil([&] { return outcome.has_value(); }, 60.0);
    return outcome.value_or(false);
}

void PipelineHarness::settle(CompletionPipeline& pipeline)
{
    do {
        pipeline.inferenceQueue().drain();
    } while (main.runUntilIdle() > 0);
}

void PipelineHarness::release(std::shared_ptr<CompletionPipeline>& pipeline)
{
    if (!pipeline)
        return;
    settle(*pipeline);
    pipeline.reset();
    main.runUntilIdle();
}

AutoCompleteContext contextFor(const QString& textBefore, const QString& windowTitle)
{
    TextFieldInfo field;
    field.applicationName = QStringLiteral("Notes");
    field.pid = 42;
    field.bundleID = QStringLiteral("org.example.notes");
    field.role = QStringLiteral("AXTextArea");
    field.textContent = textBefore;
    field.cursorPosition = base::text::graphemeCount(textBefore);
    field.isMultiline = true;
    field.windowTitle = windowTitle;
    auto context = AutoCompleteContext::make(field, 10);
    EXPECT_TRUE(context.has_value());
    context->bundleID = field.bundleID;
    return *context;
}

} // namespace qb::core::test
