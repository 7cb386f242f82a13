// The note of a model load under way: written before the engine loads a model, gone once the load
// has ended either way or the program quits; found at start, it keeps that model from loading
// until a model is chosen in the settings, and says why.
#include "HostFixture.h"

#include "Base/io/FileOps.h"
#include "QuillBolt/host/ModelLoadMarker.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace qb::app::testing {
namespace {

class ModelLoadMarkerTest : public HostFixture {
protected:
    ModelLoadMarkerTest() { loadMarkerPath = dir.filePath("data/model-load-in-progress"); }
    bool markerNames(const QString& path) const
    {
        const auto bytes = base::io::readFile(loadMarkerPath);
        return bytes && QString::fromUtf8(*bytes) == path;
    }
};

TEST_F(ModelLoadMarkerTest, ALoadIsNotedUntilItEndsEitherWay)
{
    const QString path = modelFile("a-it.gguf");
    settings.setModelPath(path);
    launch();
    EXPECT_TRUE(markerNames(path));
    modelLoads();
    EXPECT_FALSE(QFile::exists(loadMarkerPath));

    // A reload after an idle unload is a load too; a typed failure ends it.
    host->unloadModel(ModelUnloadTrigger::idle);
    engine().finishUnloads();
    engine().onDemand();
    EXPECT_TRUE(markerNames(path));
    engine().outcome = llm::ModelLoadOutcome::failed(QStringLiteral("bad file"));
    loop.advance(0.5);
    EXPECT_FALSE(QFile::exists(loadMarkerPath));

    // Quitting while a load is under way removes the note once the model's work has stopped.
    host->unloadModel(ModelUnloadTrigger::idle);
    engine().finishUnloads();
    engine().onDemand();
    ASSERT_TRUE(markerNames(path));
    host->applicationWillTerminate();
    EXPECT_FALSE(QFile::exists(loadMarkerPath));
}

TEST_F(ModelLoadMarkerTest, AModelTheLastRunDiedLoadingWaitsUntilAModelIsChosen)
{
    const QString path = modelFile("a-it.gguf");
    settings.setModelPath(path);
    QDir().mkpath(dir.filePath("data"));
    ASSERT_TRUE(base::io::atomicWrite(loadMarkerPath, path.toUtf8()));

    launch();
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engine().creation.modelPath, std::nullopt);
    EXPECT_EQ(state.modelError(), QuillBoltAppDelegate::crashedLoadText.arg("a-it.gguf"));
    EXPECT_TRUE(markerNames(path)); // still there: the next start holds back too
    // Other restarts keep holding it back.
    settings.setSuggestionFrequency(core::SuggestionFrequency::more);
    loop.advance(1.0);
    EXPECT_EQ(engines.size(), 1u);

    // Choosing it again (the same path) is the user's go-ahead.
    settings.setModelPath(path);
    loop.advance(1.0);
    ASSERT_TRUE(engines.front()->shutDown);
    engines.front()->shutdownCompletion();
    settle();
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engine().creation.modelPath, path);
    EXPECT_TRUE(markerNames(path));
    modelLoads();
    EXPECT_EQ(state.modelError(), std::nullopt);
    EXPECT_FALSE(QFile::exists(loadMarkerPath));
}

TEST_F(ModelLoadMarkerTest, ANoteForAnotherModelHoldsNothingBack)
{
    const QString path = modelFile("a-it.gguf");
    settings.setModelPath(path);
    QDir().mkpath(dir.filePath("data"));
    ASSERT_TRUE(base::io::atomicWrite(loadMarkerPath, modelFile("b-it.gguf").toUtf8()));
    launch();
    EXPECT_EQ(engine().creation.modelPath, path);
    EXPECT_TRUE(markerNames(path));
}

// A note that need outlive only the process (not flushed to disk) is the same note: written
// whole over the one before, in the owner's hands only, gone when the load ends, and nothing else
// left in its folder.
TEST(ModelLoadMarkerNote, ANoteForTheProcessOnlyIsWrittenWholeAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("notes/model-load-in-progress.early");
    {
        ModelLoadMarker note(path, QString(), ModelLoadMarker::Outlives::processCrash);
        note.loadStarting(QStringLiteral("/models/first-it.gguf"));
        EXPECT_TRUE(note.isLoadUnderWay());
    }
    ModelLoadMarker note(path, QString(), ModelLoadMarker::Outlives::processCrash);
    EXPECT_EQ(note.leftBehind(), QStringLiteral("/models/first-it.gguf"));
    note.loadStarting(QStringLiteral("/models/second-it.gguf"));
    const auto written = base::io::readFile(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, QByteArray("/models/second-it.gguf"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(QDir(dir.filePath("notes")).entryList(QDir::Files | QDir::Hidden), QStringList{"model-load-in-progress.early"});
    note.loadEnded();
    EXPECT_TRUE(QDir(dir.filePath("notes")).isEmpty(QDir::Files | QDir::Hidden));
}

} // namespace
} // namespace qb::app::testing
