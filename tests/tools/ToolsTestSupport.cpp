#include "ToolsTestSupport.h"

#include <QProcess>

#include <algorithm>

#include <gtest/gtest.h>

namespace qb::tools::test {

int runGenerator(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(kGenerator, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text)
{
    const auto len = int32_t(text.size());
    const int32_t n = -llama_tokenize(vocab, text.data(), len, nullptr, 0, false, false);
    std::vector<llama_token> tokens(static_cast<size_t>(std::max(n, 0)));
    if (n > 0)
        llama_tokenize(vocab, text.data(), len, tokens.data(), n, false, false);
    return tokens;
}

namespace {

// llama.cpp logs every model load at length; the tests only need its results.
class QuietLlamaLog : public ::testing::Environment {
public:
    void SetUp() override
    {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_backend_init();
    }
};

[[maybe_unused]] const auto* const kQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLlamaLog);

} // namespace

} // namespace qb::tools::test
