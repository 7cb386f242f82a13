// The corrupted-model sweep as CI would run it, on a short random series and every damaged
// hyper-parameter: each copy of the bundled model, through the command-line tool and through the
// desktop program's load path, ends in a clear failure or a working model, and the summary adds up.
#include "ToolsTestSupport.h"

#include "Base/runtime/ChildProcess.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace qb::tools::test {
namespace {

TEST(CorruptModelsTest, ShortSeededSweepEndsCleanly)
{
    const QString tool = QStringLiteral(QB_TOOLS_DIR "/qb_corrupt_models");
    const auto r = base::runChildProcess(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --count 16 --seed 7 --jobs 2 --model \"$1\" 1>&2"), tool,
         QString::fromStdString(kStoriesModel)},
        std::chrono::minutes(5));
    const QString output = QString::fromUtf8(r.errorOutput);
    SCOPED_TRACE(output.toStdString());
    ASSERT_EQ(r.outcome, base::ChildProcessResult::Outcome::exited);
    EXPECT_EQ(r.exitCode, 0);
    const auto summary =
        QRegularExpression(QStringLiteral(
                               R"((\d+) corrupted copies of stories260K.gguf \(seed 7; 16 random, (\d+) hyper-parameter\), )"
                               R"((\d+) runs \(command-line tool and desktop load path\): (\d+) clear failure, (\d+) working )"
                               R"(model, 0 abort, 0 hang, 0 crash)"))
            .match(output);
    ASSERT_TRUE(summary.hasMatch());
    const int copies = summary.captured(1).toInt();
    EXPECT_GE(summary.captured(2).toInt(), 12); // the stories model's architecture holds a handful of scalars
    EXPECT_EQ(copies, 16 + summary.captured(2).toInt());
    EXPECT_EQ(summary.captured(3).toInt(), 2 * copies);
    EXPECT_EQ(summary.captured(4).toInt() + summary.captured(5).toInt(), 2 * copies);
}

} // namespace
} // namespace qb::tools::test
