// A model loaded at the program's start before its model service exists: the service takes it only
// for the file and settings it was loaded with, a file not verified before is never loaded early,
// and a load nobody takes is freed.
#include "LlamaLLM/EarlyModelLoad.h"
#include "LlamaLLM/LlamaService.h"

#include "ServiceTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace qb::llm::test {
namespace {

using Tokens = std::vector<LlamaService::Token>;

const QString kTakenLine = QStringLiteral("(model and context from the early load)");

class EarlyModelLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(tinyModelPath().isEmpty()) << "qb_make_test_model did not produce the tiny model";
    }
    // No load outlives its test: one still running when the process ends would be cut off with
    // what it had allocated.
    void TearDown() override
    {
        EarlyModelLoad::discard();
        EarlyModelLoad::waitUntilFreed();
    }

    // The tiny model, remembered as verified.
    LlamaServiceConfig verified(const QString& model)
    {
        LlamaServiceConfig c = testConfig(model);
        c.modelCheck.verifiedFilesPath = dir.filePath(QStringLiteral("verified-models.json"));
        ModelFileCheck::remember(c.modelCheck.verifiedFilesPath, model);
        return c;
    }
    // Loads the service and generates greedily from a fixed text: what it generated and how many
    // tokens that took.
    static QString loadAndGenerate(LlamaService& s)
    {
        return s.inferenceQueue().syncResult([&] {
            QString out;
            const auto loaded = s.load();
            EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().description().toStdString());
            if (!loaded)
                return out;
            const Tokens prompt = s.tokenize(QStringLiteral("Once upon a time there was"), true);
            EXPECT_TRUE(s.encodePrompt(prompt, 0));
            GenerationRequest request;
            request.promptTokenCount = std::int64_t(prompt.size());
            const auto result = s.generate(request);
            EXPECT_TRUE(result);
            if (result)
                out = QString::number(result->tokenCount) + QLatin1Char('|') + result->text;
            return out;
        });
    }

    QTemporaryDir dir;
    LogCapture log;
};

TEST_F(EarlyModelLoadTest, TheServiceTakesOnlyALoadOfItsOwnFileAndSettings)
{
    const LlamaServiceConfig service = verified(tinyModelPath());
    // What a service that loads by itself generates.
    QString expected;
    {
        LlamaService s(service);
        expected = loadAndGenerate(s);
        ASSERT_FALSE(expected.isEmpty());
    }
    const QString copy = dir.filePath(QStringLiteral("copy.gguf"));
    ASSERT_TRUE(QFile::copy(tinyModelPath(), copy));
    struct Case {
        const char* name;
        std::function<void(LlamaServiceConfig&)> early; // how the early load differs
        bool taken;
    };
    const Case cases[] = {
        {"the same file and settings", [](LlamaServiceConfig&) {}, true},
        {"another thread count", [](LlamaServiceConfig& c) { c.nThreads = 2; }, false},
        {"another context size", [](LlamaServiceConfig& c) { c.nCtx = 2048; }, false},
        {"another micro-batch", [](LlamaServiceConfig& c) { c.nUBatch = 128; }, false},
        {"another file", [&](LlamaServiceConfig& c) { c.modelPath = copy; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LlamaServiceConfig early = service;
        k.early(early);
        ModelFileCheck::remember(early.modelCheck.verifiedFilesPath, early.modelPath);
        ASSERT_TRUE(EarlyModelLoad::begin(early));
        EXPECT_FALSE(EarlyModelLoad::begin(service)) << "one early load at a time";
        log.clear();
        LlamaService s(service);
        // Whichever model it holds, the service generates what a service that loaded by itself does.
        EXPECT_EQ(loadAndGenerate(s), expected);
        EXPECT_EQ(log.contains(kTakenLine), k.taken);
        EXPECT_EQ(log.contains(QStringLiteral("The early load was of other settings; freed")), !k.taken);
        EXPECT_FALSE(EarlyModelLoad::isHeld()) << "a load the service did not take is freed, not kept";
    }
}

TEST_F(EarlyModelLoadTest, AFileNotVerifiedBeforeIsNotLoadedEarly)
{
    LlamaServiceConfig c = testConfig(tinyModelPath());
    c.modelCheck.verifiedFilesPath = dir.filePath(QStringLiteral("verified-models.json"));
    EXPECT_FALSE(EarlyModelLoad::begin(c));
    EXPECT_FALSE(EarlyModelLoad::isHeld());
    // Once remembered as verified, it is.
    ModelFileCheck::remember(c.modelCheck.verifiedFilesPath, c.modelPath);
    EXPECT_TRUE(EarlyModelLoad::begin(c));
    EarlyModelLoad::discard();
    // Another file of the same bytes is not the file that was verified.
    const QString copy = dir.filePath(QStringLiteral("copy.gguf"));
    ASSERT_TRUE(QFile::copy(c.modelPath, copy));
    c.modelPath = copy;
    EXPECT_FALSE(EarlyModelLoad::begin(c));
}

TEST_F(EarlyModelLoadTest, ADiscardedLoadIsNotTaken)
{
    const LlamaServiceConfig c = verified(tinyModelPath());
    ASSERT_TRUE(EarlyModelLoad::begin(c));
    EarlyModelLoad::discard();
    EXPECT_FALSE(EarlyModelLoad::isHeld());
    LlamaService s(c);
    EXPECT_FALSE(loadAndGenerate(s).isEmpty());
    EXPECT_FALSE(log.contains(kTakenLine));
}

// A load nobody takes is freed without its caller waiting for it: the program's main thread
// discards it while it may still be loading.
TEST_F(EarlyModelLoadTest, DiscardingALoadStillRunningDoesNotWaitForIt)
{
    const LlamaServiceConfig c = verified(tinyModelPath());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished = false;
    // The load's thread is held at its end until the test lets it go.
    ASSERT_TRUE(EarlyModelLoad::begin(c, [released, &finished] {
        released.wait();
        finished = true;
    }));
    std::future<void> discarding = std::async(std::launch::async, [] { EarlyModelLoad::discard(); });
    const bool returned = discarding.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "discard() waited for the load";
    EXPECT_FALSE(finished.load()) << "discard() returned only after the load had ended";
    release.set_value();
    EXPECT_FALSE(EarlyModelLoad::isHeld());
    // The process's end waits for it.
    EarlyModelLoad::waitUntilFreed();
    EXPECT_TRUE(finished.load());
}

} // namespace
} // namespace qb::llm::test
