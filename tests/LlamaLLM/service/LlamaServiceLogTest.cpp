// Capture of llama.cpp's log: levels forwarded or dropped, the last error with its continuation
// lines, and the typed error texts.
#include "LlamaLLM/LlamaServiceLog.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

constexpr int kInfo = 2, kWarn = 3, kError = 4, kCont = 5, kDebug = 1;

TEST(LlamaServiceLog, LevelsAndErrorCapture)
{
    LogCapture log;
    LlamaServiceLog::clearLastLlamaError();
    LlamaServiceLog::handleLlamaLog(kInfo, "loading model\n");
    LlamaServiceLog::handleLlamaLog(kDebug, "tensor x");
    LlamaServiceLog::handleLlamaLog(kCont, ".");
    LlamaServiceLog::handleLlamaLog(kWarn, "  low memory \n");
    LlamaServiceLog::handleLlamaLog(kError, "failed to allocate\n");
    LlamaServiceLog::handleLlamaLog(kCont, "   \n"); // empty after trimming: dropped
    LlamaServiceLog::handleLlamaLog(kCont, "buffer of 12 MiB\n");
    LlamaServiceLog::handleLlamaLog(kError, nullptr);
    EXPECT_EQ(log.lines(), (QStringList{"[llama] low memory", "[llama] failed to allocate", "[llama] buffer of 12 MiB"}));
    EXPECT_EQ(LlamaServiceLog::lastLlamaError(), QStringLiteral("failed to allocate buffer of 12 MiB"));

    LlamaServiceLog::handleLlamaLog(kError, std::string(250, 'a').c_str());
    LlamaServiceLog::handleLlamaLog(kCont, std::string(100, 'b').c_str());
    const QString cut = *LlamaServiceLog::lastLlamaError();
    EXPECT_EQ(cut.size(), 300);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(" ") + QString(49, u'b')));

    LlamaServiceLog::handleLlamaLog(kCont, "x"); // continuation of an error with no error kept
    LlamaServiceLog::clearLastLlamaError();
    LlamaServiceLog::handleLlamaLog(kCont, "orphan");
    EXPECT_EQ(LlamaServiceLog::lastLlamaError(), QStringLiteral(" orphan"));
}

TEST(LlamaServiceLog, ErrorDescriptions)
{
    const std::pair<LlamaError, const char*> cases[] = {
        {LlamaError::modelLoadFailed("/m.gguf"), "Failed to load model: /m.gguf"},
        {LlamaError::contextCreationFailed(std::nullopt), "Failed to create llama context"},
        {LlamaError::contextCreationFailed(QStringLiteral("no memory")), "Failed to create llama context: no memory"},
        {LlamaError::decodeFailed(-2), "llama_decode failed with code -2"},
        {LlamaError::encodeCancelled(300), "Encode cancelled (superseded) after 300 tokens"},
        {LlamaError::notReady(), "LlamaService not loaded"},
        {LlamaError::emptyPrompt(), "Empty prompt"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.description(), QString::fromUtf8(text));
}

} // namespace
} // namespace qb::llm::test
