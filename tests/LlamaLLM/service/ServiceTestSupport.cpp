#include "ServiceTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::llm::test {

LogCapture::LogCapture()
{
    LlamaServiceLog::setHandler([this](const QString& line) {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    });
}

LogCapture::~LogCapture() { LlamaServiceLog::setHandler(nullptr); }

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString& fragment) const { return count(fragment) > 0; }

int LogCapture::count(const QString& fragment) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const QString& line : m_lines)
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

llama_model_ptr loadVocabulary(const std::string& name)
{
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    const std::string path = kVocabDir + "/ggml-vocab-" + name + ".gguf";
    return llama_model_ptr(llama_model_load_from_file(path.c_str(), params));
}

QString tinyModelPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString out = dir.filePath(QStringLiteral("tiny.gguf"));
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QB_TOOLS_DIR "/qb_make_test_model"),
                      {QStringLiteral("--shape"), QStringLiteral("tiny"), QStringLiteral("--seed"), QStringLiteral("3"),
                       QStringLiteral("--out"), out});
        const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        return ok ? out : QString();
    }();
    return path;
}

LlamaServiceConfig testConfig(const QString& modelPath)
{
    LlamaServiceConfig c;
    c.modelPath = modelPath;
    c.nGpuLayers = 0;
    c.nCtx = 4096;
    c.nBatch = 512;
    c.nUBatch = 256;
    c.nThreads = 1; // tiny test models; ctest runs many model tests at once
    c.flashAttention = false;
    c.temperature = 0;
    c.minP = 0.05f;
    c.maxTokens = 12;
    c.maxWords = 100;
    c.maxWordsAfterComma = 100;
    c.stopAtSentence = false;
    c.confidenceStopGap = 0;
    return c;
}

namespace {

// llama.cpp prints every model load at length before a service installs its own log capture.
class QuietLlamaLog : public ::testing::Environment {
public:
    void SetUp() override { llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr); }
};

[[maybe_unused]] const auto* const kQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLlamaLog);

} // namespace

} // namespace qb::llm::test
