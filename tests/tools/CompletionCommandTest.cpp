// The command-line completion: a suggestion or an abstention from the pipeline on the real tiny
// stories model, and the exit codes and messages for bad input.
#include "ToolsTestSupport.h"
#include "support/DamagedModels.h"
#include "tools/completion/CompletionCommand.h"

#include "Base/log/Logger.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <QByteArrayList>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qb::tools::test {
namespace {

struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

CommandRun run(const std::vector<std::string>& args, const std::string& defaultModel = kStoriesModel)
{
    // The memory of verified model files goes to a folder of the test's own, not the user's cache.
    static QTemporaryDir memoryDir;
    std::ostringstream out, err;
    const int rc = runCompletionCommand(args, out, err, defaultModel,
                                        memoryDir.filePath(QStringLiteral("verified-models.json")).toStdString());
    return {rc, out.str(), err.str()};
}

std::mutex g_logMutex;
QByteArrayList g_logLines;
void captureLog(const QByteArray& line)
{
    std::lock_guard lock(g_logMutex);
    g_logLines.append(line);
}

TEST(CompletionCommandTest, StoriesModelAnswersThroughThePipeline)
{
    ASSERT_TRUE(std::filesystem::exists(kStoriesModel)) << "the bundled model share/quillbolt/models/stories260K.gguf is missing from the build tree";
    // The model samples, so the line is either a suggestion or an abstention with its reason.
    base::Logger::setSinkForTesting(&captureLog);
    const CommandRun r = run({"--words", "3", "Once", "upon", "a", "time,", "there", "was", "a"});
    base::Logger::setSinkForTesting(nullptr);
    SCOPED_TRACE(r.err);
    {
        // Its one request does not wait behind a warm-up encode.
        std::lock_guard lock(g_logMutex);
        EXPECT_TRUE(std::none_of(g_logLines.begin(), g_logLines.end(),
                                 [](const QByteArray& l) { return l.contains("Warmup encode"); }));
        const auto loaded = std::find_if(g_logLines.begin(), g_logLines.end(),
                                         [](const QByteArray& l) { return l.contains("[LLM] Model loaded successfully"); });
        EXPECT_NE(loaded, g_logLines.end());
        // The word list the first token is validated against loads beside the model, not beside
        // the prompt's encode.
        EXPECT_NE(std::find_if(g_logLines.begin(), loaded,
                               [](const QByteArray& l) { return l.contains("Word list loading beside the model"); }),
                  loaded);
    }
    ASSERT_TRUE(r.exitCode == kExitOk || r.exitCode == kExitAbstained);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    EXPECT_EQ(r.out.rfind("abstained: ", 0) == 0, r.exitCode == kExitAbstained);

    // A gate answers without model output: the reason is printed.
    const CommandRun colon = run({"--model", kStoriesModel, "--format", "chatml", "Dear", "team:"});
    EXPECT_EQ(colon.exitCode, kExitAbstained);
    EXPECT_EQ(colon.out, "abstained: colon-boundary\n");
}

// --show-prompt-tokens lists the prompt the pipeline encoded, every token of it; without it the
// writer's text stays out of the log.
TEST(CompletionCommandTest, PromptTokensAreListedOnlyWhenAsked)
{
    // After a whole word, so that no gate answers before the prompt is encoded.
    const std::vector<std::string> text{"--verbose", "--words", "3", "Once upon a time, there was a little "};
    for (const bool asked : {true, false}) {
        QStringList lines;
        std::mutex linesMutex;
        llm::LlamaServiceLog::setHandler([&](const QString& line) {
            std::lock_guard lock(linesMutex);
            lines << line;
        });
        std::vector<std::string> args = text;
        if (asked)
            args.insert(args.begin(), "--show-prompt-tokens");
        const CommandRun r = run(args);
        llm::LlamaServiceLog::setHandler(nullptr);
        SCOPED_TRACE(asked ? "asked" : "not asked");
        ASSERT_TRUE(r.exitCode == kExitOk || r.exitCode == kExitAbstained) << r.err;
        std::lock_guard lock(linesMutex);
        const QStringList encoded = lines.filter(QStringLiteral("[ENCODE] Full encode: "));
        const QStringList listed = lines.filter(QStringLiteral("[ENCODE] Prompt tokens: "));
        ASSERT_EQ(encoded.size(), 1);
        if (!asked) {
            EXPECT_TRUE(listed.isEmpty());
            continue;
        }
        ASSERT_EQ(listed.size(), 1);
        const QStringList ids = listed.front().section(QStringLiteral("Prompt tokens: "), 1).split(u' ');
        EXPECT_EQ(QString::number(ids.size()), encoded.front().section(u' ', 3, 3)) << encoded.front().toStdString();
    }
}

TEST(CompletionCommandTest, BadInputGivesItsExitCodeAndAMessage)
{
    QTemporaryDir dir;
    QFile junk(dir.filePath("junk.gguf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a model");
    junk.close();
    const std::string junkPath = junk.fileName().toStdString();
    const std::string missing = dir.filePath("missing.gguf").toStdString();
    const std::string fifo = dir.filePath("pipe.gguf").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--model", missing, "text"}, kExitModelUnavailable, "model file not found: " + missing},
        {{"--model", dir.path().toStdString(), "text"}, kExitModelUnavailable, "it is a folder, not a file"},
        // Never opened: reading a named pipe would wait for a writer.
        {{"--model", fifo, "text"}, kExitModelUnavailable, "not a model file: " + fifo + ": it is a named pipe"},
        {{"--model", "/dev/null", "text"}, kExitModelUnavailable, "it is a device, not a file"},
        {{"--model", junkPath, "text"}, kExitModelUnavailable, "could not be opened"},
        {{}, kExitUsage, "no TEXT given"},
        {{"--words", "5"}, kExitUsage, "no TEXT given"},
        {{"--words", "0", "text"}, kExitUsage, "--words needs a whole number"},
        {{"--words", "3x", "text"}, kExitUsage, "--words needs a whole number"},
        {{"--words", "99999999999", "text"}, kExitUsage, "--words needs a whole number"},
        {{"--format", "alpaca", "text"}, kExitUsage, "--format needs gemmaInstruct"},
        {{"text", "--model"}, kExitUsage, "--model needs a value"},
        {{"--temperature", "1", "text"}, kExitUsage, "unknown option --temperature"},
    };
    for (const Case& c : cases) {
        const CommandRun r = run(c.args, missing);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CompletionCommandTest, DamagedModelIsReportedAsALoadFailureAtOnce)
{
    // Both files used to leave the command waiting for a load that never answered (the throw) or
    // ended the process (the abort); each is now an answered load failure with its reason.
    QTemporaryDir dir;
    for (const auto& change : {qb::test::kThrowsInSamplerSetUp, qb::test::kAbortsInVocabularyLoader}) {
        QString problem;
        const QString path = qb::test::writeDamagedCopy(QString::fromStdString(kStoriesModel), QDir(dir.path()),
                                                        QStringLiteral("damaged-%1.gguf").arg(change.offset), change,
                                                        &problem);
        ASSERT_FALSE(path.isEmpty()) << problem.toStdString();
        const CommandRun r = run({"--model", path.toStdString(), "Once", "upon", "a", "time"});
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.exitCode, kExitModelUnavailable);
        EXPECT_NE(r.err.find("quillbolt-complete: The model file is damaged or not supported."), std::string::npos);
        EXPECT_EQ(r.err.find("did not load in time"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CompletionCommandTest, HelpDescribesTheOutputAndNeedsNoModel)
{
    const CommandRun r = run({"--help"}, "/no/model.gguf");
    EXPECT_EQ(r.exitCode, kExitOk);
    EXPECT_NE(r.out.find("usage: quillbolt-complete [--model PATH] [--format NAME] [--words N]"), std::string::npos);
    EXPECT_NE(r.out.find("abstained: "), std::string::npos);
    EXPECT_NE(r.out.find("/no/model.gguf"), std::string::npos);
}

} // namespace
} // namespace qb::tools::test
