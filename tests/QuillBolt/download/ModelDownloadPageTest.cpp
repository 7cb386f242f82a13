#include "QuillBolt/download/ModelDownloadPage.h"

#include "Base/defaults/UserDefaults.h"
#include "Base/io/Resources.h"
#include "Base/runtime/ManualMainLoop.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "support/DamagedModels.h"
#include "support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace qb::app;

namespace {

const ModelOption& gemma3() { return modelCatalog()[0]; }
const ModelOption& gemma4() { return modelCatalog()[1]; }
const ModelOption& qwen() { return modelCatalog()[2]; }

qb::llm::HardwareProfile machine(bool arm)
{
    qb::llm::HardwareProfile p;
    p.architecture = arm ? qb::llm::HardwareProfile::CPUArchitecture::arm64 : qb::llm::HardwareProfile::CPUArchitecture::x86_64;
    p.physicalMemoryBytes = 16ull << 30;
    return p;
}

class ModelDownloadPageTest : public ::testing::Test {
protected:
    ModelDownloadPageModel& make(bool arm = true)
    {
        ModelDownloadManager::Dependencies d;
        d.modelsFolder = models;
        d.settings = &settings;
        ModelDownloadPageModel::Dependencies deps;
        deps.settings = &settings;
        deps.notifications = &center;
        deps.profile = machine(arm);
        deps.language = {[](const QString& setting) { return setting == "auto" ? QString("en") : setting; },
                         [](const QString& code) { return code == "de" ? QString("German") : code; }};
        deps.modelsFolder = models;
        deps.downloader = std::make_unique<ModelDownloadManager>(std::move(d));
        deps.setModelReady = [this](bool ready) { modelReady = ready; };
        deps.onAutoAdvance = [this] { ++advances; };
        deps.fileCheck.check.verifiedFilesPath = memory;
        model = std::make_unique<ModelDownloadPageModel>(std::move(deps));
        return *model;
    }
    QString place(const QString& name, const QString& folder = {})
    {
        const QString where = folder.isEmpty() ? models : folder;
        QDir().mkpath(where);
        QFile f(QDir(where).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    }
    void postCompletion(const QVariant& object)
    {
        center.post(kModelDownloadCompletedNotification, {{kNotificationObjectKey, object}});
        loop.runUntilIdle();
    }

    QTemporaryDir dir;
    QString models = dir.filePath("Models");
    QString memory = dir.filePath("cache/verified-models.json");
    qb::base::ManualMainLoop loop;
    qb::base::NotificationCenter center{loop};
    qb::base::UserDefaults defaults;
    FakeLoginItemService loginItems;
    SettingsManager settings{defaults, loginItems, models, catalogFiles()};
    std::unique_ptr<ModelDownloadPageModel> model;
    std::optional<bool> modelReady;
    int advances = 0;
};

TEST_F(ModelDownloadPageTest, AFirstRunOffersTheRecommendedModel)
{
    auto& m = make();
    m.appeared();
    EXPECT_EQ(m.selectedModelID(), gemma3().id);
    EXPECT_EQ(m.block(), ModelDownloadPageModel::Block::downloadButton);
    EXPECT_EQ(m.downloadButtonText(), "Download 2.49 GB Model");
    EXPECT_EQ(modelReady, false);
    EXPECT_EQ(settings.modelPath(), std::nullopt);
}

TEST_F(ModelDownloadPageTest, AModelOnDiskIsSelectedAndMadeTheConfiguredOne)
{
    const QString path = place(qwen().fileName);
    settings.setModelPath(path);
    auto& m = make();
    m.appeared();
    EXPECT_EQ(m.selectedModelID(), qwen().id);
    EXPECT_EQ(m.block(), ModelDownloadPageModel::Block::alreadyDownloaded);
    EXPECT_EQ(modelReady, true);

    // Selecting a card whose file is absent leaves the path alone; one in the folder takes it over.
    m.setSelectedModelID(gemma4().id);
    EXPECT_EQ(modelReady, false);
    EXPECT_EQ(settings.modelPath(), path);
    const QString gemmaPath = place(gemma3().fileName);
    m.setSelectedModelID(gemma3().id);
    EXPECT_EQ(modelReady, true);
    EXPECT_EQ(settings.modelPath(), gemmaPath);

    // A copy elsewhere under the catalogue name counts as in use.
    const QString copy = place(gemma4().fileName, dir.filePath("elsewhere"));
    settings.setModelPath(copy);
    m.setSelectedModelID(gemma4().id);
    EXPECT_EQ(modelReady, true);
    EXPECT_EQ(settings.modelPath(), copy);
}

// Both the downloader's completion and the notification arrive; the host is called once.
TEST_F(ModelDownloadPageTest, AFinishedDownloadOfTheSelectedModelAdvancesOnce)
{
    auto& m = make();
    m.appeared();
    const QString path = QDir(models).filePath(gemma3().fileName);
    m.downloader().setState(DownloadState::downloading(0.5));
    m.downloader().setState(DownloadState::completed(path));
    postCompletion(path);
    EXPECT_EQ(advances, 1);
    EXPECT_EQ(modelReady, true);
    EXPECT_EQ(settings.modelPath(), path);
    EXPECT_EQ(m.block(), ModelDownloadPageModel::Block::complete);

    // A failure clears the guard: the next success advances again.
    m.downloader().setState(DownloadState::failed("x"));
    m.downloader().setState(DownloadState::completed(path));
    EXPECT_EQ(advances, 2);

    // Another model's completion (the Model tab's) is configured but does not advance.
    const QString other = QDir(models).filePath(qwen().fileName);
    m.downloader().setState(DownloadState::failed("x"));
    postCompletion(other);
    EXPECT_EQ(settings.modelPath(), other);
    EXPECT_EQ(modelReady, false);
    EXPECT_EQ(advances, 2);
    postCompletion(42); // not a path
    EXPECT_EQ(settings.modelPath(), other);
}

TEST_F(ModelDownloadPageTest, BadgesAndNotesFollowTheMachineTheSelectionAndTheLanguage)
{
    auto& m = make(/*arm=*/true);
    const auto badges = [&] {
        QStringList out;
        for (const auto& c : model->cards())
            out << QStringLiteral("%1%2%3").arg(c.recommended ? "R" : "-", c.fitWarning ? "S" : "-", c.selected ? "*" : "-");
        return out.join(' ');
    };
    EXPECT_EQ(badges(), "R-* --- ---");
    m.setSelectedModelID(gemma4().id);
    EXPECT_EQ(badges(), "R-- -S* ---");

    settings.setSuggestionLanguage("de");
    m.setSelectedModelID(gemma3().id);
    EXPECT_EQ(m.languageNote(),
              (LanguageNote{"Writing in German? Gemma 3 4B handles it best — we suggest keeping the recommended model.", false}));
    m.setSelectedModelID(qwen().id);
    EXPECT_EQ(m.languageNote(),
              (LanguageNote{"Qwen 3 1.7B is English-first and weakest for German. We recommend Gemma 3 4B for writing in German.",
                            true}));
    settings.setSuggestionLanguage("en");
    EXPECT_EQ(m.languageNote(), std::nullopt);

    auto& intel = make(/*arm=*/false);
    EXPECT_EQ(badges(), "--- --- R-*");
    intel.setSelectedModelID(gemma3().id);
    EXPECT_EQ(badges(), "-S* --- R--");

    intel.downloader().setState(DownloadState::downloading(0.1));
    EXPECT_FALSE(intel.cardsEnabled());
}

// The page in the four download states, rendered offscreen for a look by eye (saved to /tmp).
// A file of the user's own that passes its name and header is checked by the program's model check
// in a child process before it becomes the model: the page says what runs meanwhile; a file that
// passes becomes the model and is remembered as verified; a damaged one is refused with the whole
// reason, and the model chosen before stays chosen and ready.
TEST_F(ModelDownloadPageTest, AChosenFileIsCheckedBeforeItBecomesTheModel)
{
    auto& m = make();
    ModelDownloadPage page(m);
    page.resize(620, 640);
    m.appeared();
    const QString bundled = qb::base::findResource(qb::base::kBundledModelResource).value_or(QString());
    const QString own = dir.filePath("own");
    QDir().mkpath(own);
    const QString working = own + "/working-instruct.gguf";
    ASSERT_TRUE(QFile::copy(bundled, working));
    const QString damaged =
        qb::test::writeDamagedCopy(bundled, QDir(own), "damaged-instruct.gguf", qb::test::kAbortsInVocabularyLoader);
    ASSERT_FALSE(damaged.isEmpty());
    qb::llm::ModelFileCheckOptions memoryOnly;
    memoryOnly.verifiedFilesPath = memory;
    const qb::llm::ModelFileCheck remembered(memoryOnly);
    const auto checkEnds = [&] {
        return qb::test::waitFor([&] { return !m.fileCheckProgress(); }, 120000);
    };

    m.chooseModelFile(working);
    ASSERT_TRUE(checkEnds());
    ASSERT_EQ(settings.modelPath(), working);
    EXPECT_EQ(modelReady, true);
    EXPECT_EQ(m.chosenFileProblem(), std::nullopt);
    EXPECT_TRUE(remembered.passesWithoutCheck(working));
    EXPECT_TRUE(page.ownFileStatus()->text().contains("Using working-instruct.gguf"));

    m.chooseModelFile(damaged);
    const auto checking = m.fileCheckProgress();
    ASSERT_TRUE(checking.has_value()) << "refused or taken without the model check";
    EXPECT_TRUE(page.ownFileStatus()->isVisibleTo(&page));
    EXPECT_TRUE(page.ownFileStatus()->text().contains(*checking));
    EXPECT_TRUE(page.ownFileStatus()->text().contains("Checking \u201Cdamaged-instruct.gguf\u201D"));
    EXPECT_EQ(settings.modelPath(), working) << "replaced before the check ended";

    ASSERT_TRUE(checkEnds());
    EXPECT_EQ(settings.modelPath(), working);
    EXPECT_EQ(modelReady, true);
    EXPECT_FALSE(remembered.passesWithoutCheck(damaged));
    const QString problem = m.chosenFileProblem().value_or(QString());
    for (const char* said : {"\u201Cdamaged-instruct.gguf\u201D is damaged or not supported", "signal 6",
                             "QuillBolt keeps using \u201Cworking-instruct.gguf\u201D."})
        EXPECT_TRUE(problem.contains(QString::fromUtf8(said))) << said << " not in: " << problem.toStdString();
    EXPECT_TRUE(page.ownFileStatus()->text().contains(problem));
}

TEST_F(ModelDownloadPageTest, RendersIdleDownloadingFailedAndDownloaded)
{
    settings.setSuggestionLanguage("de");
    auto& m = make();
    ModelDownloadPage page(m);
    page.resize(620, 640);
    page.show();
    const auto shot = [&](const char* state) {
        page.refresh();
        const QImage image = page.grab().toImage();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral("/tmp/quillbolt-model-page-%1.png").arg(state)));
    };
    const auto visible = [&](const QString& text) {
        for (auto* b : page.findChildren<QPushButton*>())
            if (b->text() == text && b->isVisibleTo(&page))
                return true;
        for (auto* l : page.findChildren<QLabel*>())
            if (l->text().contains(text) && l->isVisibleTo(&page))
                return true;
        return false;
    };

    m.setSelectedModelID(gemma4().id);
    shot("idle");
    EXPECT_TRUE(visible("Download 5.15 GB Model"));
    EXPECT_TRUE(visible("May be slow"));

    m.downloader().setState(DownloadState::downloading(0.427));
    shot("downloading");
    EXPECT_TRUE(visible("42%"));
    EXPECT_TRUE(visible("Cancel Download"));

    m.downloader().setState(DownloadState::failed("Download incomplete — please try again."));
    shot("failed");
    EXPECT_TRUE(visible("Retry Download"));

    place(gemma4().fileName);
    m.downloader().setState(DownloadState::completed(QDir(models).filePath(gemma4().fileName)));
    m.downloader().setState(DownloadState::idle());
    shot("downloaded");
    EXPECT_TRUE(visible("Model already downloaded"));
}

} // namespace
