// The command-line completion: greedy continuation of the real tiny stories model, and the exit
// codes and messages for bad input.
#include "ToolsTestSupport.h"
#include "tools/completion/CompletionCommand.h"

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace qb::tools::test {
namespace {

struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

CommandRun run(const std::vector<std::string>& args, const std::string& defaultModel = kStoriesModel)
{
    std::ostringstream out, err;
    const int rc = runCompletionCommand(args, out, err, defaultModel);
    return {rc, out.str(), err.str()};
}

TEST(CompletionCommandTest, StoriesModelContinuesGreedily)
{
    if (!std::filesystem::exists(kStoriesModel))
        GTEST_SKIP() << "stories260K.gguf not found at " << kStoriesModel << "; greedy output not checked";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"Once", "upon", "a", "time"}, "Once upon a time, there was a little girl named Lily. She loved to "
                                        "play outside in the p"},
        {{"--tokens", "11", "Once upon a time"}, "Once upon a time, there was a little girl named Lily."},
        {{"--model", kStoriesModel, "--tokens", "3", "Once upon a time"}, "Once upon a time, there was"},
        {{"--tokens", "0", "--", "--verbose", "text"}, "--verbose text"},
    };
    for (const Case& c : cases) {
        const CommandRun r = run(c.args);
        EXPECT_EQ(r.exitCode, kExitOk) << r.err;
        EXPECT_EQ(r.out, c.out + "\n");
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

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--model", missing, "text"}, kExitModelUnavailable, "model file not found: " + missing},
        {{"--model", dir.path().toStdString(), "text"}, kExitModelUnavailable, "model file not found"},
        {{"--model", junkPath, "text"}, kExitModelUnavailable, "could not be loaded: " + junkPath},
        {{}, kExitUsage, "no TEXT given"},
        {{"--tokens", "5"}, kExitUsage, "no TEXT given"},
        {{"--tokens", "-1", "text"}, kExitUsage, "--tokens needs a whole number"},
        {{"--tokens", "3x", "text"}, kExitUsage, "--tokens needs a whole number"},
        {{"--tokens", "99999999999", "text"}, kExitUsage, "--tokens needs a whole number"},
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

TEST(CompletionCommandTest, HelpDescribesTheOutputAndNeedsNoModel)
{
    const CommandRun r = run({"--help"}, "/no/model.gguf");
    EXPECT_EQ(r.exitCode, kExitOk);
    EXPECT_NE(r.out.find("usage: quillbolt [--model PATH] [--tokens N]"), std::string::npos);
    EXPECT_NE(r.out.find("prints TEXT followed by its"), std::string::npos);
    EXPECT_NE(r.out.find("/no/model.gguf"), std::string::npos);
}

} // namespace
} // namespace qb::tools::test
