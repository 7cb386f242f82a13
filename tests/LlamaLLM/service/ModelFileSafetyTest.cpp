// Model files that trip llama.cpp: a throw inside llama.cpp becomes a typed load error and leaves
// nothing half-loaded; a file that aborts llama.cpp is opened only by the checking helper, in a
// child process, and rejected; known digests and the memory of files that loaded skip the helper.
#include "LlamaLLM/LlamaService.h"
#include "LlamaLLM/ModelFileHeader.h"

#include "ServiceTestSupport.h"
#include "support/DamagedModels.h"

#include "Base/io/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <stdexcept>

#include <sys/stat.h>
#include <utime.h>

namespace qb::llm::test {
namespace {

using Kind = LlamaError::Kind;

class ModelFileSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(tinyModelPath().isEmpty()) << "qb_make_test_model did not produce the tiny model";
    }
    QString damaged(qb::test::ByteChange change, const QString& name)
    {
        QString problem;
        const QString path = qb::test::writeDamagedCopy(kStoriesModel, QDir(dir.path()), name, change, &problem);
        EXPECT_FALSE(path.isEmpty()) << problem.toStdString();
        return path;
    }
    static base::Expected<void, LlamaError> load(LlamaService& s)
    {
        return s.inferenceQueue().syncResult([&] { return s.load(); });
    }
    LlamaServiceConfig config(const QString& model)
    {
        LlamaServiceConfig c = testConfig(model);
        c.modelCheck.verifiedFilesPath = dir.filePath(QStringLiteral("verified-models.json"));
        return c;
    }

    QTemporaryDir dir;
    LogCapture log;
};

TEST_F(ModelFileSafetyTest, ThrowInsideLlamaCppIsATypedErrorAndNothingStaysLoaded)
{
    // With the helper check off, the file reaches llama.cpp in this process and its throw from the
    // sampler chain's set-up must come back as the service's error.
    LlamaServiceConfig c = config(damaged(qb::test::kThrowsInSamplerSetUp, QStringLiteral("throws.gguf")));
    c.modelCheck.enabled = false;
    LlamaService s(c);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = load(s);
        ASSERT_FALSE(result) << "attempt " << attempt;
        EXPECT_EQ(result.error().kind, Kind::libraryFailure);
        EXPECT_EQ(result.error().description(), QStringLiteral("Exception during load: unordered_map::at"));
        EXPECT_FALSE(s.isReady());
        EXPECT_EQ(s.contextSize(), 0);
        EXPECT_TRUE(s.vocabularyCaches().empty());
    }
    EXPECT_FALSE(log.contains(QStringLiteral("already-loaded"))) << "the failed load left nothing attached";
    s.inferenceQueue().sync([&] {
        EXPECT_TRUE(s.tokenize(QStringLiteral("hello"), true).empty());
        EXPECT_EQ(s.encodePrompt({1, 2}, 0).error(), LlamaError::notReady());
    });
}

TEST_F(ModelFileSafetyTest, ExceptionDuringGenerationIsATypedErrorAndTheServiceRecovers)
{
    LlamaService s(config(kStoriesModel));
    ASSERT_TRUE(load(s));
    bool throwing = true;
    s.setWordCompletionProvider([&](const QString&) -> QSet<QString> {
        if (throwing)
            throw std::runtime_error("dictionary unavailable");
        return {};
    });
    s.inferenceQueue().sync([&] {
        const auto tokens = s.tokenize(QStringLiteral("Once upon a time, there was a little girl. She went to "), true);
        ASSERT_TRUE(s.encodePrompt(tokens, 0));
        GenerationRequest request;
        request.promptTokenCount = std::int64_t(tokens.size());
        request.isMidWord = true;
        request.partialWord = QStringLiteral("th"); // the prefix constraint asks the provider
        const auto failed = s.generate(request);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(),
                  LlamaError::libraryFailure(QStringLiteral("generate"), QStringLiteral("dictionary unavailable")));
        // Still loaded; what the memory held is forgotten, so the next prompt is encoded in full.
        EXPECT_TRUE(s.isReady());
        EXPECT_TRUE(s.lastEncodedPromptTokens().empty());

        throwing = false;
        ASSERT_TRUE(s.encodePrompt(tokens, 0));
        const auto generated = s.generate(request);
        ASSERT_TRUE(generated) << generated.error().description().toStdString();
        EXPECT_GT(generated->tokenCount, 0);
    });
    EXPECT_TRUE(log.contains(QStringLiteral("Exception during generate: dictionary unavailable")));
}

TEST_F(ModelFileSafetyTest, DamagedFilesAreRejectedByTheHelperAndNeverLoadedHere)
{
    struct Case {
        qb::test::ByteChange change;
        const char* name;
        const char* reason; // in the rejection's detail
    };
    const Case cases[] = {
        // GGML_ASSERT in the vocabulary loader: the helper dies of SIGABRT; in-process this would
        // have ended the test program.
        {qb::test::kAbortsInVocabularyLoader, "aborts.gguf", "signal 6"},
        // The helper builds the sampler chain too, so the throw is seen there first.
        {qb::test::kThrowsInSamplerSetUp, "throws.gguf", "unordered_map::at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const QString path = damaged(c.change, QString::fromLatin1(c.name));
        LlamaService s(config(path));
        const auto result = load(s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::modelFileRejected);
        EXPECT_EQ(result.error().modelPath, path);
        ASSERT_TRUE(result.error().detail);
        EXPECT_TRUE(result.error().detail->contains(QLatin1String(c.reason))) << result.error().detail->toStdString();
        EXPECT_TRUE(result.error().description().startsWith(
            QStringLiteral("The model file is damaged or not supported: ") + path));
        EXPECT_FALSE(s.isReady());
        EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] Checking model file in a helper process")));
        EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] The model file is damaged or not supported")));
        EXPECT_FALSE(log.contains(QStringLiteral("[LOAD] flashAttn="))) << "llama.cpp never opened it here";
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("verified-models.json"))));
    }
}

// Damaged hyper-parameters: llama.cpp asserts on some while it loads the model (a layer count of
// 0 or beyond its maximum) and on others only when it first computes (a negative or NaN
// normalisation epsilon). The helper loads the whole model and runs it, so each is rejected there.
TEST_F(ModelFileSafetyTest, DamagedHyperParametersAreRejectedByTheHelper)
{
    constexpr std::uint32_t u32 = 4, f32 = 6;
    const QByteArray layers = "llama.block_count", epsilon = "llama.attention.layer_norm_rms_epsilon";
    struct Case {
        const char* name;
        QByteArray key;
        std::uint32_t type;
        std::uint32_t bits; // the value's bytes
    };
    const Case cases[] = {
        {"no layers", layers, u32, 0},
        {"too many layers", layers, u32, 0xFFFFFFFFu},
        {"negative epsilon", epsilon, f32, std::bit_cast<std::uint32_t>(-1e-5f)},
        {"NaN epsilon", epsilon, f32, std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        const QString path = qb::test::writeHyperParameterCopy(kStoriesModel, QDir(dir.path()),
                                                               QString::fromLatin1(c.name) + QStringLiteral(".gguf"),
                                                               c.key, c.type, c.bits, &problem);
        ASSERT_FALSE(path.isEmpty()) << problem.toStdString();
        LlamaServiceConfig cfg = config(path);
        cfg.modelCheck.knownGoodDigests.clear();
        LlamaService s(cfg);
        const auto result = load(s);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().kind == Kind::modelFileRejected || result.error().kind == Kind::modelLoadFailed)
            << result.error().description().toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("[LOAD] flashAttn="))) << "llama.cpp never opened it here";
    }
}

// The memory of verified files stays small: a file larger than its limit is no memory at all (it
// is neither read whole nor trusted), and every write keeps only the newest entries of files
// that still exist.
TEST_F(ModelFileSafetyTest, TheMemoryOfVerifiedFilesIsBounded)
{
    const QString tiny = dir.filePath(QStringLiteral("tiny.gguf"));
    ASSERT_TRUE(QFile::copy(tinyModelPath(), tiny));
    const QString memoryPath = dir.filePath(QStringLiteral("verified-models.json"));
    LlamaService first(config(tiny));
    ASSERT_TRUE(load(first));
    QFile memory(memoryPath);
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    const QByteArray tinyEntry = memory.readAll();
    memory.close();
    const auto parsed = base::json::parse(tinyEntry);
    ASSERT_TRUE(parsed);
    const base::json::Json stamp = (*parsed)["files"][0];

    // Oversized: padded with entries of files that do not exist, the real one last.
    base::json::Json files = base::json::Json::array();
    for (int i = 0; files.dump().size() <= std::size_t(ModelFileCheck::kMaxMemoryBytes); ++i)
        files.push_back({{"path", dir.filePath(QStringLiteral("gone-%1.gguf").arg(i)).toStdString()},
                         {"size", 1},
                         {"modifiedNs", 1}});
    files.push_back(stamp);
    ASSERT_TRUE(memory.open(QIODevice::WriteOnly | QIODevice::Truncate));
    memory.write(base::json::write(base::json::Json{{"files", files}}));
    memory.close();
    log.clear();
    LlamaService second(config(tiny));
    ASSERT_TRUE(load(second));
    EXPECT_EQ(log.count(QStringLiteral("[LOAD] Checking model file in a helper process")), 1);

    // Rewritten small: only the file that exists.
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    const auto rewritten = base::json::parse(memory.readAll());
    ASSERT_TRUE(rewritten);
    EXPECT_EQ((*rewritten)["files"].size(), 1u);

    // Many files that exist: the newest kRememberedFiles stay.
    for (int i = 0; i < ModelFileCheck::kRememberedFiles + 5; ++i) {
        const QString other = dir.filePath(QStringLiteral("other-%1.gguf").arg(i));
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        ModelFileCheck::remember(memoryPath, other);
    }
    memory.close();
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    const auto capped = base::json::parse(memory.readAll());
    ASSERT_TRUE(capped);
    EXPECT_EQ((*capped)["files"].size(), std::size_t(ModelFileCheck::kRememberedFiles));
    EXPECT_EQ(QString::fromStdString((*capped)["files"].back()["path"].get<std::string>()),
              QFileInfo(dir.filePath(QStringLiteral("other-%1.gguf").arg(ModelFileCheck::kRememberedFiles + 4)))
                  .canonicalFilePath());
}

TEST_F(ModelFileSafetyTest, KnownDigestsAndFilesThatLoadedBeforeSkipTheHelper)
{
    // The bundled model is a known digest: no helper is needed (none exists at this path).
    {
        LlamaServiceConfig c = config(kStoriesModel);
        c.modelCheck.helperPath = dir.filePath(QStringLiteral("no-such-helper"));
        LlamaService s(c);
        ASSERT_TRUE(load(s));
        EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] Model file verified: known digest 270cba1bd510")));
    }

    // An unknown file is checked once; after it loaded, path, size and time are remembered.
    const QString tiny = dir.filePath(QStringLiteral("tiny.gguf"));
    ASSERT_TRUE(QFile::copy(tinyModelPath(), tiny));
    auto loadCountingChecks = [&](const LlamaServiceConfig& c) {
        log.clear();
        LlamaService s(c);
        const auto loaded = load(s);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().description().toStdString());
        return log.count(QStringLiteral("[LOAD] Checking model file in a helper process"));
    };
    EXPECT_EQ(loadCountingChecks(config(tiny)), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] Model file check passed in ")));
    EXPECT_EQ(loadCountingChecks(config(tiny)), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] Model file verified: loaded before")));

    // A changed modification time is a different file until it loads again.
    const QByteArray native = QFile::encodeName(tiny);
    struct utimbuf times{1000000000, 1000000000};
    ASSERT_EQ(::utime(native.constData(), &times), 0);
    EXPECT_EQ(loadCountingChecks(config(tiny)), 1);
    EXPECT_EQ(loadCountingChecks(config(tiny)), 0);

    // Without a memory every load of an unknown file is checked; a damaged memory is no memory.
    LlamaServiceConfig noMemory = config(tiny);
    noMemory.modelCheck.verifiedFilesPath.clear();
    EXPECT_EQ(loadCountingChecks(noMemory), 1);
    QFile memory(dir.filePath(QStringLiteral("verified-models.json")));
    ASSERT_TRUE(memory.open(QIODevice::WriteOnly | QIODevice::Truncate));
    memory.write("{\"files\": [");
    memory.close();
    EXPECT_EQ(loadCountingChecks(config(tiny)), 1);
    EXPECT_EQ(loadCountingChecks(config(tiny)), 0);
}

// What is not a model file is refused by its type or its header before anything else: nothing is
// hashed (a 3 GiB file of zeros used to be read whole first), no helper runs, a named pipe is never
// opened (opening it for reading would wait for a writer), and each kind says what it is.
TEST_F(ModelFileSafetyTest, NonModelsAreRefusedByTypeOrHeaderBeforeAnyDigest)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe.gguf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.gguf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString zeros = dir.filePath(QStringLiteral("x.gguf"));
    {
        QFile f(zeros);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(3) << 30)); // sparse: nothing is written
    }
    const QString oldVersion = dir.filePath(QStringLiteral("v1.gguf"));
    {
        QFile f(oldVersion);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("GGUF\x01\x00\x00\x00", 8) + QByteArray(64, '\0'));
    }
    struct Case {
        QString path;
        ModelFileShape shape;
        const char* reason;
    };
    const Case cases[] = {
        {folder, ModelFileShape::directory, "it is a folder, not a file"},
        {fifo, ModelFileShape::namedPipe, "it is a named pipe (FIFO), not a file"},
        {QStringLiteral("/dev/null"), ModelFileShape::device, "it is a device, not a file"},
        {zeros, ModelFileShape::notGguf, "it is not a GGUF file: it starts with the bytes 00 00 00 00, not \u201CGGUF\u201D"},
        {oldVersion, ModelFileShape::unsupportedVersion, "it is a GGUF file of version 1; versions 2 and 3 can be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        log.clear();
        EXPECT_EQ(inspectModelFile(c.path).shape, c.shape);
        ModelFileCheckOptions options = config(c.path).modelCheck;
        // Were the check to go on past the header, it would find no helper to run.
        options.helperPath = dir.filePath(QStringLiteral("no-such-helper"));
        std::vector<ModelCheckStep> steps;
        const auto checked = ModelFileCheck(options).check(c.path, [&](ModelCheckStep step, double) { steps.push_back(step); });
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().reason, QString::fromUtf8(c.reason));
        EXPECT_EQ(checked.error().error, LlamaError::modelLoadFailed(c.path, QString::fromUtf8(c.reason)));
        EXPECT_EQ(steps, std::vector<ModelCheckStep>{ModelCheckStep::header}) << "read or checked past the header";
        EXPECT_FALSE(log.contains(QStringLiteral("digest")));
    }

    // The service's load refuses them the same way, with the reason in its log, and never asks llama.cpp.
    log.clear();
    LlamaService s(config(fifo));
    const auto loaded = load(s);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), LlamaError::modelLoadFailed(fifo, QStringLiteral("it is a named pipe (FIFO), not a file")));
    EXPECT_TRUE(log.contains(QStringLiteral("[LOAD] Failed to load model: %1 (it is a named pipe (FIFO), not a file)").arg(fifo)));
    EXPECT_FALSE(log.contains(QStringLiteral("[llama] ")));
}

TEST_F(ModelFileSafetyTest, AHelperThatCannotRunOrHangsRejectsTheFile)
{
    const QString tiny = tinyModelPath();

    // Missing, or executable but not a program the system can start.
    QFile garbage(dir.filePath(QStringLiteral("not-a-program")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(64, '\x7f'));
    garbage.close();
    ASSERT_TRUE(garbage.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    for (const QString& helper : {dir.filePath(QStringLiteral("no-such-helper")), garbage.fileName()}) {
        LlamaServiceConfig c = config(tiny);
        c.modelCheck.helperPath = helper;
        LlamaService s(c);
        const auto unavailable = load(s);
        ASSERT_FALSE(unavailable) << helper.toStdString();
        EXPECT_EQ(unavailable.error().kind, Kind::modelCheckUnavailable);
        EXPECT_FALSE(s.isReady());
    }

    // A helper that never answers is killed at the time limit.
    QFile script(dir.filePath(QStringLiteral("hanging-helper")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 600\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    LlamaServiceConfig hanging = config(tiny);
    hanging.modelCheck.helperPath = script.fileName();
    hanging.modelCheck.timeLimitMs = 200;
    LlamaService s(hanging);
    const auto timedOut = load(s);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().kind, Kind::modelFileRejected);
    EXPECT_EQ(timedOut.error().detail, QStringLiteral("no answer within 200 ms"));
    EXPECT_FALSE(s.isReady());
}

} // namespace
} // namespace qb::llm::test
