// Model files that throw inside llama.cpp or abort it: the load's completion fires exactly once
// with false, the failure text is stored, the load bookkeeping comes down so the next load runs,
// and a good file at the same path then loads.
#include "PipelineTestSupport.h"
#include "support/DamagedModels.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::core::test {
namespace {

TEST(CompletionPipelineModelSafetyTest, DamagedModelEndsTheLoadAndALaterLoadRuns)
{
    const QString damagedText = QStringLiteral(
        "The model file is damaged or not supported. Re-download it or choose another model in Settings \u2192 Model.");
    const QString genericText =
        QStringLiteral("The model failed to load. Try re-downloading it in Settings \u2192 Model.");
    struct Case {
        const char* name;
        qb::test::ByteChange change;
        bool helperCheck;
        QString expected;
    };
    const Case cases[] = {
        // The throw reaches the pipeline only as the model service's error.
        {"throw in-process", qb::test::kThrowsInSamplerSetUp, false, genericText},
        {"throw seen by the helper", qb::test::kThrowsInSamplerSetUp, true, damagedText},
        {"abort seen by the helper", qb::test::kAbortsInVocabularyLoader, true, damagedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PipelineHarness h;
        QTemporaryDir dir;
        QString problem;
        const QString path =
            qb::test::writeDamagedCopy(kStoriesModel, QDir(dir.path()), QStringLiteral("model.gguf"), c.change, &problem);
        ASSERT_FALSE(path.isEmpty()) << problem.toStdString();
        auto pipeline = h.make(path, [&](CompletionPipeline::Options& o) { o.modelCheck.enabled = c.helperCheck; });

        for (int attempt = 0; attempt < 2; ++attempt) {
            int answers = 0;
            std::optional<bool> loaded;
            pipeline->loadAsync([&](bool ok) {
                ++answers;
                loaded = ok;
            });
            ASSERT_TRUE(h.runUntil([&] { return loaded.has_value(); })) << "attempt " << attempt;
            h.settle(*pipeline);
            EXPECT_EQ(answers, 1);
            EXPECT_EQ(loaded, false);
            EXPECT_EQ(pipeline->modelLoadsInFlight(), 0);
            EXPECT_EQ(pipeline->loadFailureReason(), c.expected);
            EXPECT_FALSE(pipeline->isReady());
        }
        EXPECT_FALSE(log.contains(QStringLiteral("loadAsync skipped")));
        EXPECT_EQ(log.count(QStringLiteral("[LLM] Model load failed: ")), 2);

        // The good file in its place loads.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::copy(kStoriesModel, path));
        EXPECT_TRUE(h.load(*pipeline));
        EXPECT_FALSE(pipeline->loadFailureReason());
        EXPECT_TRUE(pipeline->isReady());
        h.release(pipeline);
    }
}

} // namespace
} // namespace qb::core::test
