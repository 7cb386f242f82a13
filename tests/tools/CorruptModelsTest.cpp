// The corrupted-model sweep as CI would run it, on a short series: every corrupted copy of the
// bundled model ends in a clear load failure or a working model, and the summary adds up.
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
    const auto summary = QRegularExpression(QStringLiteral(
        R"(16 corrupted copies of stories260K.gguf \(seed 7\): (\d+) clear load failure, (\d+) working model, 0 abort, 0 hang, 0 crash)"))
                             .match(output);
    ASSERT_TRUE(summary.hasMatch());
    EXPECT_EQ(summary.captured(1).toInt() + summary.captured(2).toInt(), 16);
}

} // namespace
} // namespace qb::tools::test
