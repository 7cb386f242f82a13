#include "QuillBolt/settings/ModelTab.h"

#include "Base/defaults/UserDefaults.h"
#include "Base/io/Resources.h"
#include "Base/runtime/ManualMainLoop.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "support/DamagedModels.h"
#include "support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

// The status cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qb::app;
using H = ModelScreenHealth;

namespace {

const ModelOption& gemma3() { return modelCatalog()[0]; }
const ModelOption& gemma4() { return modelCatalog()[1]; }
const ModelOption& qwen() { return modelCatalog()[2]; }

qb::llm::HardwareProfile arm16()
{
    qb::llm::HardwareProfile p;
    p.architecture = qb::llm::HardwareProfile::CPUArchitecture::arm64;
    p.physicalMemoryBytes = 16ull << 30;
    return p;
}

class ModelTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelDownloadManager::Dependencies d;
        d.modelsFolder = models;
        d.settings = &settings;
        ModelTabModel::Dependencies deps;
        deps.settings = &settings;
        deps.loop = &loop;
        deps.profile = arm16();
        deps.language = {[](const QString& setting) { return setting == "auto" ? QString("en") : setting; },
                         [](const QString& code) { return code == "de" ? QString("German") : code; }};
        deps.modelsFolder = models;
        deps.downloader = std::make_unique<ModelDownloadManager>(std::move(d));
        deps.fileDigest = [this](const QString& path, std::function<void(std::optional<QString>)> answer) {
            digests.push_back({path, std::move(answer)});
        };
        model = std::make_unique<ModelTabModel>(std::move(deps));
    }
    QString place(const QString& name, const QString& folder = {})
    {
        const QString where = folder.isEmpty() ? models : folder;
        QDir().mkpath(where);
        QFile f(QDir(where).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    }
    // A model that loads and runs: a copy of the bundled one.
    QString placeModel(const QString& name, const QString& folder = {})
    {
        const QString path = place(name, folder);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(bundledModel(), path));
        return path;
    }
    static QString bundledModel()
    {
        return qb::base::findResource(qb::base::kBundledModelResource).value_or(QString());
    }
    // Chooses `path` as "Browse…" does and waits for its check to end.
    void choose(const QString& path)
    {
        model->chooseModelFile(path);
        ASSERT_TRUE(qb::test::waitFor([&] { return !model->fileCheckProgress(); }, 120000)) << "the check never ended";
    }
    ModelDownloadManager& downloader() { return model->downloader(); }

    QTemporaryDir dir;
    QString models = dir.filePath("Models");
    qb::base::ManualMainLoop loop;
    qb::base::UserDefaults defaults;
    FakeLoginItemService loginItems;
    SettingsManager settings{defaults, loginItems, models, catalogFiles()};
    std::unique_ptr<ModelTabModel> model;
    // The digests asked for, answered by the test.
    std::vector<std::pair<QString, std::function<void(std::optional<QString>)>>> digests;
};

TEST_F(ModelTabTest, StatusFollowsTheEngineAsTheHostReportsIt)
{
    struct Case {
        const char* name;
        ModelScreenStatus status;
        QString text;
        StatusColor color;
        bool errorCallout;
    };
    const Case cases[] = {
        {"nothing at all", {}, "Not loaded", StatusColor::orange, false},
        {"an error", {.modelError = "No model is loaded."}, "Not loaded", StatusColor::red, true},
        {"an empty error", {.modelError = ""}, "Not loaded", StatusColor::orange, false},
        {"ready", {.isModelLoaded = true, .health = H::healthy}, "Ready", StatusColor::green, false},
        {"paused, resident", {.isModelLoaded = true, .health = H::pausedModelResident}, "Ready (paused)", StatusColor::gray, false},
        {"paused, unloaded", {.health = H::pausedModelUnloaded}, "Unloaded (paused)", StatusColor::gray, false},
        {"loading while paused", {.isModelLoading = true, .health = H::modelLoading}, "Loading...", StatusColor::orange, false},
        {"low memory", {.health = H::lowMemory}, "Unloaded (low memory)", StatusColor::gray, false},
        {"sleeping", {.health = H::modelSleeping}, "Sleeping — wakes when you type", StatusColor::gray, false},
        {"accessibility revoked, loaded", {.isModelLoaded = true, .health = H::accessibilityRevoked}, "Ready", StatusColor::green, false},
        {"accessibility revoked, error", {.modelError = "x", .health = H::accessibilityRevoked}, "Not loaded", StatusColor::red, true},
        {"a refused custom file beside a loaded model",
         {.isModelLoaded = true, .modelError = "not instruction-tuned", .health = H::healthy}, "Ready", StatusColor::green, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setStatus(c.status);
        EXPECT_EQ(model->statusText(), c.text);
        EXPECT_EQ(model->statusColor(), c.color);
        EXPECT_EQ(model->currentModelError().has_value(), c.errorCallout);
    }
    model->setStatus({});
    EXPECT_EQ(model->nameText(), "None");
    EXPECT_EQ(model->sizeText(), "—");
}

TEST_F(ModelTabTest, CatalogueFilesAnywhereAreNamedAndSelectedByTheirFileName)
{
    EXPECT_EQ(model->selectedModelID(), gemma3().id); // recommended for this machine
    const QString elsewhere = place(qwen().fileName, dir.filePath("elsewhere"));
    {   // 1.13 MiB under the catalogue's name: its own size, and not the catalogue's file once hashed
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1184890, 'q'));
    }
    model->setStatus({.isModelLoaded = true, .modelName = "Qwen3-1.7B-Q8_0", .loadedModelPath = elsewhere,
                      .modelSize = "1.8 GB on disk", .health = H::healthy});
    EXPECT_EQ(model->sizeText(), "1.18 MB");
    ASSERT_EQ(digests.size(), 1u);
    EXPECT_EQ(digests[0].first, elsewhere);
    digests[0].second(QString(64, 'a'));
    EXPECT_EQ(model->sizeText(), QString("1.18 MB \u2014 not the catalog\u2019s %1 file").arg(qwen().name));
    model->shown(); // the same file as it was: not hashed again
    EXPECT_EQ(digests.size(), 1u);
    model->shown();
    EXPECT_EQ(model->selectedModelID(), qwen().id);

    const QString custom = place("my-own-model.gguf", dir.filePath("elsewhere"));
    model->setStatus({.isModelLoaded = true, .modelName = "my-own-model", .loadedModelPath = custom,
                      .modelSize = "812 MB", .health = H::healthy});
    model->shown();
    EXPECT_EQ(model->sizeText(), "812 MB");
    EXPECT_EQ(model->selectedModelID(), qwen().id);
}

TEST_F(ModelTabTest, PickingAnotherModelStopsOrClearsTheDownload)
{
    const std::pair<DownloadState, DownloadState> cases[] = {
        {DownloadState::downloading(0.3), DownloadState::idle()},
        {DownloadState::completed("/m/x.gguf"), DownloadState::idle()},
        {DownloadState::failed("boom"), DownloadState::idle()},
        {DownloadState::idle(), DownloadState::idle()},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before.description().toStdString());
        downloader().setState(before);
        model->setSelectedModelID(model->selectedModelID()); // the same entry: nothing
        EXPECT_EQ(downloader().state(), before);
        model->setSelectedModelID(model->selectedModelID() == qwen().id ? gemma3().id : qwen().id);
        EXPECT_EQ(downloader().state(), after);
    }
}

TEST_F(ModelTabTest, TheDownloadBlockFollowsTheDownloaderAndTheDisk)
{
    EXPECT_EQ(model->block(), ModelTabModel::Block::downloadButton);
    EXPECT_EQ(model->downloadButtonText(), "Download Gemma 3 4B IT");

    downloader().setState(DownloadState::downloading(0.427));
    EXPECT_EQ(model->block(), ModelTabModel::Block::progress);
    EXPECT_EQ(model->progressPercent(), "42%");
    downloader().setState(DownloadState::downloading(0.999));
    EXPECT_EQ(model->progressPercent(), "99%");

    // Retry with no remembered URL shows the idle block again.
    downloader().setState(DownloadState::failed("Download failed: server returned HTTP 404"));
    EXPECT_EQ(model->block(), ModelTabModel::Block::failure);
    model->retry();
    EXPECT_EQ(model->block(), ModelTabModel::Block::downloadButton);

    // A file on disk: the card, "Downloaded" until "Use This Model" makes it the one in use.
    const QString path = place(gemma3().fileName);
    place(qwen().fileName);
    settings.setModelPath(QDir(models).filePath(qwen().fileName));
    EXPECT_EQ(model->block(), ModelTabModel::Block::modelCard);
    EXPECT_FALSE(model->selectedModelIsActive());
    model->useThisModel();
    EXPECT_EQ(settings.modelPath(), path);
    EXPECT_TRUE(model->selectedModelIsActive());
}

TEST_F(ModelTabTest, AFinishedDownloadGivesWayToTheCardThreeSecondsAfterItsModelIsActive)
{
    const QString path = place(gemma3().fileName);
    using K = ModelTabModel::Completion::Kind;
    struct Case {
        const char* name;
        ModelScreenStatus status;
        K kind;
        QString text;
    };
    const Case cases[] = {
        {"loading", {.isModelLoading = true, .health = H::modelLoading}, K::loading, "Download complete — loading model…"},
        {"paused", {.isEngineSuspendedByUser = true, .health = H::pausedModelUnloaded}, K::paused,
         "Downloaded — loads when QuillBolt resumes"},
        {"load failed", {.modelError = "The model could not be loaded."}, K::error, "The model could not be loaded."},
    };
    downloader().setState(DownloadState::completed(path));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setStatus(c.status);
        EXPECT_EQ(model->completion().kind, c.kind);
        EXPECT_EQ(model->completion().text, c.text);
        loop.advance(10);
        EXPECT_TRUE(downloader().state().isCompleted()); // no return while the model is not active
    }
    model->setStatus({.isModelLoaded = true, .modelName = "gemma-3-4b-it-Q4_K_M", .loadedModelPath = path,
                      .health = H::healthy});
    EXPECT_EQ(model->completion().kind, K::active);
    EXPECT_EQ(model->completion().text, "Download complete — model active");
    loop.advance(2.9);
    EXPECT_TRUE(downloader().state().isCompleted());
    loop.advance(0.1);
    EXPECT_TRUE(downloader().state().isIdle());
    EXPECT_EQ(model->block(), ModelTabModel::Block::modelCard);
    EXPECT_TRUE(model->selectedModelIsActive());
}

TEST_F(ModelTabTest, OnlyAnEnglishFirstModelGetsALanguageNote)
{
    settings.setSuggestionLanguage("de");
    EXPECT_EQ(model->languageNote(), std::nullopt); // Gemma 3: strong
    model->setSelectedModelID(qwen().id);
    EXPECT_EQ(model->languageNote(),
              (LanguageNote{"Qwen 3 1.7B is English-first and weakest for German. We recommend Gemma 3 4B for writing in German.",
                            true}));
    settings.setSuggestionLanguage("auto");
    EXPECT_EQ(model->languageNote(), std::nullopt);

    EXPECT_EQ(model->fitWarning(), std::nullopt);
    model->setSelectedModelID(gemma4().id);
    EXPECT_TRUE(model->fitWarning().has_value());
    EXPECT_NE(model->selectedModelID(), model->recommendedID());
}

TEST_F(ModelTabTest, TheCustomModelSectionShowsTheConfiguredFile)
{
    EXPECT_EQ(model->customFileName(), std::nullopt);
    EXPECT_FALSE(model->removeVisible());
    // A file refused by its name, stored before choices were checked.
    const QString custom = place("my-own-model.gguf", dir.filePath("elsewhere"));
    settings.setModelPath(custom);
    EXPECT_EQ(model->customFileName(), "my-own-model.gguf");
    EXPECT_TRUE(model->removeVisible());
    // Refused by its name: the warning says what the name was searched for and how to go on.
    const QString kept = "QuillBolt works best with instruction-tuned models, so it kept gemma-3-4b-it-Q4_K_M running.";
    model->setStatus({.isModelLoaded = true, .modelError = kept, .health = H::healthy});
    const QString warning = model->customModelWarning().value_or(QString());
    EXPECT_TRUE(warning.startsWith(kept + "\n\n")) << warning.toStdString();
    for (const char* said : {"file name", "\u201C-it\u201D", "\u201Cinstruct\u201D", "\u201C-chat\u201D",
                             "\u201Cmy-own-model.gguf\u201D", "rename the file"})
        EXPECT_TRUE(warning.contains(QString::fromUtf8(said))) << said;
    EXPECT_EQ(model->currentModelError(), std::nullopt); // the loaded model is fine
    model->setStatus({.modelError = "Selected model is not instruction-tuned. Select an IT model to enable suggestions.",
                      .health = H::modelNotLoaded});
    EXPECT_TRUE(model->currentModelError().value_or(QString()).contains("rename the file"));
    // A name that passes: the host's text alone (its trouble lies elsewhere).
    const QString named = placeModel("my-own-model-instruct.gguf", dir.filePath("elsewhere"));
    choose(named);
    ASSERT_EQ(settings.modelPath(), named);
    model->setStatus({.isModelLoaded = true, .modelError = "The model could not be loaded.", .health = H::healthy});
    EXPECT_EQ(model->customModelWarning(), "The model could not be loaded.");
    QFile::remove(named);
    settings.setModelPath(custom);

    QFile::remove(custom);
    EXPECT_EQ(model->customFileName(), std::nullopt); // a vanished file is not resolved
    model->removeCustomModel();
    EXPECT_EQ(settings.modelPath(), std::nullopt);
}

// A chosen file that cannot serve is not stored: the model in use stays chosen and the tab says
// why; the next good choice is stored and the reason goes.
TEST_F(ModelTabTest, ARefusedFileIsNotStoredAndTheTabSaysWhy)
{
    const QString working = placeModel("working-model-instruct.gguf", dir.filePath("elsewhere"));
    choose(working);
    ASSERT_EQ(settings.modelPath(), working);
    ASSERT_EQ(model->refusedFileReason(), std::nullopt);

    const QString notGguf = place("notes-instruct.gguf", dir.filePath("elsewhere"));
    const struct {
        QString path;
        const char* said;
    } refused[] = {
        {placeModel("plain-base-model.gguf", dir.filePath("elsewhere")), "rename the file"},
        {notGguf, "not a GGUF model file"},
        {dir.filePath("elsewhere/missing-instruct.gguf"), "cannot be read"},
    };
    for (const auto& r : refused) {
        model->chooseModelFile(r.path);
        EXPECT_EQ(settings.modelPath(), working) << r.path.toStdString();
        EXPECT_TRUE(model->refusedFileReason().value_or(QString()).contains(QString::fromUtf8(r.said)))
            << r.path.toStdString();
    }
    ModelTab tab(*model, {});
    tab.refresh();
    bool shown = false;
    for (auto* label : tab.findChildren<QLabel*>())
        shown |= label->isVisibleTo(&tab) && label->text().contains("cannot be read");
    EXPECT_TRUE(shown) << "the reason is not on the tab";

    const QString next = placeModel("next-model-instruct.gguf", dir.filePath("elsewhere"));
    choose(next);
    EXPECT_EQ(settings.modelPath(), next);
    EXPECT_EQ(model->refusedFileReason(), std::nullopt);
}

// A file that looks like a model (a GGUF file with an instruction-tuned name) is checked by the
// program's model check, in a child process, before it replaces the model in use: while that runs
// the tab says so; a damaged file is refused with the check's whole reason and the model in use
// stays chosen; a file that passed is remembered as verified, so the engine does not check it again.
TEST_F(ModelTabTest, AChosenFileIsCheckedBeforeItReplacesTheModelInUse)
{
    const QString memory = dir.filePath("cache/verified-models.json");
    // The test's model has fresh dependencies: the memory must be the one its checks write.
    ModelTabModel::Dependencies deps;
    ModelDownloadManager::Dependencies d;
    d.modelsFolder = models;
    d.settings = &settings;
    deps.settings = &settings;
    deps.loop = &loop;
    deps.profile = arm16();
    deps.language = {[](const QString&) { return QString("en"); }, [](const QString& code) { return code; }};
    deps.modelsFolder = models;
    deps.downloader = std::make_unique<ModelDownloadManager>(std::move(d));
    deps.fileDigest = [](const QString&, std::function<void(std::optional<QString>)>) {};
    deps.fileCheck.check.verifiedFilesPath = memory;
    model = std::make_unique<ModelTabModel>(std::move(deps));
    qb::llm::ModelFileCheckOptions memoryOnly;
    memoryOnly.verifiedFilesPath = memory;
    const qb::llm::ModelFileCheck remembered(memoryOnly);

    const QString own = dir.filePath("own");
    const QString working = placeModel("working-instruct.gguf", own);
    choose(working);
    ASSERT_EQ(settings.modelPath(), working);
    EXPECT_TRUE(remembered.passesWithoutCheck(working)) << "a file that passed is not remembered";
    model->setStatus({.isModelLoaded = true, .modelName = "working-instruct", .loadedModelPath = working,
                      .health = H::healthy});

    const QString truncated = own + "/truncated-instruct.gguf";
    {
        QFile in(bundledModel()), out(truncated);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.read(in.size() / 2));
    }
    struct Case {
        QString path;
        const char* said; // in the reason
    };
    const Case cases[] = {
        // llama.cpp's vocabulary loader aborts on it: only a child process may try.
        {qb::test::writeDamagedCopy(bundledModel(), QDir(own), "aborts-instruct.gguf", qb::test::kAbortsInVocabularyLoader),
         "signal 6"},
        {qb::test::writeDamagedCopy(bundledModel(), QDir(own), "throws-instruct.gguf", qb::test::kThrowsInSamplerSetUp),
         "unordered_map::at"},
        {truncated, "could not be opened as a model. llama.cpp said: "},
    };
    ModelTab tab(*model, {});
    tab.resize(560, 720);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_FALSE(c.path.isEmpty());
        model->chooseModelFile(c.path);
        const auto checking = model->fileCheckProgress();
        ASSERT_TRUE(checking.has_value()) << "refused or taken without the model check";
        EXPECT_TRUE(checking->startsWith("Checking \u201C" + QFileInfo(c.path).fileName() + "\u201D")) << checking->toStdString();
        tab.refresh();
        auto* line = tab.findChild<QLabel*>("checkingChosenFile");
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisibleTo(&tab) && line->text().contains(*checking)) << "the tab does not say what it does";
        EXPECT_EQ(settings.modelPath(), working) << "replaced before the check ended";

        ASSERT_TRUE(qb::test::waitFor([&] { return !model->fileCheckProgress(); }, 120000)) << "the check never ended";
        EXPECT_EQ(settings.modelPath(), working);
        const QString reason = model->refusedFileReason().value_or(QString());
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.said))) << reason.toStdString();
        EXPECT_TRUE(reason.endsWith("QuillBolt keeps using \u201Cworking-instruct.gguf\u201D.")) << reason.toStdString();
        EXPECT_FALSE(remembered.passesWithoutCheck(c.path));
        tab.refresh();
        bool shown = false;
        for (auto* label : tab.findChildren<QLabel*>())
            shown |= label->isVisibleTo(&tab) && label->text() == reason;
        EXPECT_TRUE(shown) << "the whole reason is not on the tab";
        EXPECT_FALSE(line->isVisibleTo(&tab));
    }
}

// The widget in the four download states, rendered offscreen for a look by eye (saved to /tmp).
TEST_F(ModelTabTest, RendersIdleDownloadingFailedAndDownloaded)
{
    settings.setSuggestionLanguage("de");
    std::optional<QString> chosen = dir.filePath("chosen-instruct.gguf");
    ModelTab tab(*model, [&](QWidget*, const QString&, std::function<void(std::optional<QString>)> answer) {
        answer(chosen);
    });
    tab.resize(560, 720);
    tab.show();

    const auto shot = [&](const char* state) {
        tab.refresh();
        const QImage image = tab.grab().toImage();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral("/tmp/quillbolt-model-tab-%1.png").arg(state)));
    };
    const auto visibleButton = [&](const QString& text) {
        for (auto* b : tab.findChildren<QPushButton*>())
            if (b->text() == text && b->isVisibleTo(&tab))
                return true;
        return false;
    };

    model->setStatus({.modelError = "No model is loaded. Open Settings → Model to download or select one."});
    shot("idle");
    EXPECT_TRUE(visibleButton("Download Gemma 3 4B IT"));
    EXPECT_FALSE(visibleButton("Remove"));

    auto* picker = tab.findChild<QComboBox*>();
    picker->setCurrentIndex(2); // Qwen: the German note warns
    EXPECT_EQ(model->selectedModelID(), qwen().id);
    downloader().setSelectedModel(qwen());
    downloader().setState(DownloadState::downloading(0.427));
    shot("downloading");
    EXPECT_TRUE(visibleButton("Cancel"));

    downloader().setState(DownloadState::failed("Download failed: server returned HTTP 404"));
    shot("failed");
    EXPECT_TRUE(visibleButton("Retry"));

    const QString path = place(qwen().fileName);
    settings.setModelPath(path);
    model->setStatus({.isModelLoaded = true, .modelName = "Qwen3-1.7B-Q8_0", .loadedModelPath = path,
                      .health = H::healthy});
    downloader().setState(DownloadState::idle());
    shot("downloaded");
    EXPECT_FALSE(visibleButton("Use This Model")); // the active card
    EXPECT_TRUE(visibleButton("Remove"));

    placeModel("chosen-instruct.gguf", dir.path());
    for (auto* b : tab.findChildren<QPushButton*>())
        if (b->text() == "Browse…")
            b->click();
    EXPECT_TRUE(qb::test::waitFor([&] { return settings.modelPath() == chosen; }, 120000));
}

} // namespace
