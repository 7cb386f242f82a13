#include "QuillBolt/download/ModelCatalog.h"

#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/fakes/FakeLocaleServices.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qb::app;
using qb::llm::HardwareProfile;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

HardwareProfile profile(HardwareProfile::CPUArchitecture arch, std::uint64_t memory)
{
    HardwareProfile p;
    p.architecture = arch;
    p.physicalMemoryBytes = memory;
    return p;
}
const HardwareProfile kX86 = profile(HardwareProfile::CPUArchitecture::x86_64, 64 * GiB);
const HardwareProfile kArm16 = profile(HardwareProfile::CPUArchitecture::arm64, 16 * GiB);
const HardwareProfile kArm24 = profile(HardwareProfile::CPUArchitecture::arm64, 24 * GiB);
const HardwareProfile kArmJustUnder24 = profile(HardwareProfile::CPUArchitecture::arm64, 24 * GiB - 1);

TEST(ModelCatalogTest, HoldsTheThreePinnedFiles)
{
    const auto& c = modelCatalog();
    ASSERT_EQ(c.size(), 3u);
    const struct {
        const char* id; const char* name; const char* size; const char* file; qb::llm::ModelFormat format;
        MultilingualStrength strength; const char* url; const char* sha;
    } expected[] = {
        {"gemma3-4b-it", "Gemma 3 4B IT", "2.49 GB", "gemma-3-4b-it-Q4_K_M.gguf", qb::llm::ModelFormat::gemmaInstruct,
         MultilingualStrength::strong,
         "https://huggingface.co/ggml-org/gemma-3-4b-it-GGUF/resolve/d0976223747697cb51e056d85c532013931fe52e/gemma-3-4b-it-Q4_K_M.gguf",
         "882e8d2db44dc554fb0ea5077cb7e4bc49e7342a1f0da57901c0802ea21a0863"},
        {"gemma4-e4b-it", "Gemma 4 E4B IT", "5.15 GB", "gemma-4-E4B_q4_0-it.gguf", qb::llm::ModelFormat::gemma4Turn,
         MultilingualStrength::strong,
         "https://huggingface.co/google/gemma-4-E4B-it-qat-q4_0-gguf/resolve/7edc6763a77bbca236126a361613b834c5ea0f7a/gemma-4-E4B_q4_0-it.gguf",
         "e8b6a059ba86947a44ace84d6e5679795bc41862c25c30513142588f0e9dba1d"},
        {"qwen3-1.7b-instruct", "Qwen 3 1.7B Instruct", "1.71 GB", "Qwen3-1.7B-Q8_0.gguf", qb::llm::ModelFormat::chatml,
         MultilingualStrength::weak,
         "https://huggingface.co/Qwen/Qwen3-1.7B-GGUF/resolve/90862c4b9d2787eaed51d12237eafdfe7c5f6077/Qwen3-1.7B-Q8_0.gguf",
         "061b54daade076b5d3362dac252678d17da8c68f07560be70818cace6590cb1a"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(c[i].id, expected[i].id);
        EXPECT_EQ(c[i].name, expected[i].name);
        EXPECT_EQ(c[i].size, expected[i].size);
        EXPECT_EQ(c[i].fileName, expected[i].file);
        EXPECT_EQ(c[i].modelFormat, expected[i].format);
        EXPECT_EQ(c[i].multilingualStrength, expected[i].strength);
        EXPECT_EQ(c[i].downloadURL.toString(), expected[i].url);
        EXPECT_EQ(c[i].sha256, expected[i].sha);
        EXPECT_FALSE(c[i].description.isEmpty());
    }
    EXPECT_EQ(defaultOption().id, "gemma3-4b-it");
    EXPECT_EQ(catalogDigests().size(), 3);
    EXPECT_EQ(catalogFiles().defaultFileName, "gemma-3-4b-it-Q4_K_M.gguf");
}

TEST(ModelCatalogTest, RecommendationAndFitWarningsFollowTheMachine)
{
    const struct {
        const char* name;
        HardwareProfile profile;
        const char* recommended;
        const char* multilingual;
        bool warns[3]; // per catalogue entry
    } cases[] = {
        {"x86-64", kX86, "qwen3-1.7b-instruct", "gemma3-4b-it", {true, true, false}},
        {"arm64 16 GiB", kArm16, "gemma3-4b-it", "gemma3-4b-it", {false, true, false}},
        {"arm64 just under 24 GiB", kArmJustUnder24, "gemma3-4b-it", "gemma3-4b-it", {false, true, false}},
        {"arm64 24 GiB", kArm24, "gemma4-e4b-it", "gemma4-e4b-it", {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recommendedModelID(c.profile).id, c.recommended);
        EXPECT_FALSE(recommendedModelID(c.profile).sentence.isEmpty());
        EXPECT_EQ(recommendedOption(c.profile).id, c.recommended);
        EXPECT_EQ(recommendedMultilingualOption(c.profile).id, c.multilingual);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(modelFitWarning(modelCatalog()[i], c.profile).has_value(), c.warns[i]) << i;
    }
    EXPECT_NE(recommendedModelID(kX86).sentence, recommendedModelID(kArm16).sentence);
    EXPECT_NE(*modelFitWarning(modelCatalog()[0], kX86), *modelFitWarning(modelCatalog()[1], kArm16));

    // A catalogue without the recommended id falls back to its first entry; one without a strong
    // entry recommends the recommended entry for other languages too.
    std::vector<ModelOption> weakOnly{modelCatalog()[2]};
    weakOnly[0].id = "other";
    EXPECT_EQ(recommendedOption(kX86, weakOnly).id, "other");
    EXPECT_EQ(recommendedMultilingualOption(kX86, weakOnly).id, "other");
}

TEST(ModelCatalogTest, FilesAreMatchedByTheirExactName)
{
    EXPECT_EQ(catalogEntry("/anywhere/else/Qwen3-1.7B-Q8_0.gguf")->id, "qwen3-1.7b-instruct");
    EXPECT_EQ(catalogEntry("Qwen3-1.7B-Q8_0.gguf")->id, "qwen3-1.7b-instruct");
    EXPECT_EQ(catalogEntry("/m/qwen3-1.7b-q8_0.gguf"), std::nullopt);
    EXPECT_EQ(catalogEntry("/m/Qwen3-1.7B-Q8_0.gguf/"), std::nullopt);

    EXPECT_EQ(modelCatalog()[0].shortName(), "Gemma 3 4B");
    EXPECT_EQ(modelCatalog()[2].shortName(), "Qwen 3 1.7B");
    ModelOption plain = modelCatalog()[0];
    plain.name = "Plain";
    EXPECT_EQ(plain.shortName(), "Plain");

    ModelOption other = modelCatalog()[0];
    other.description = "different";
    EXPECT_NE(other, modelCatalog()[0]);
    EXPECT_NE(qHash(other), qHash(modelCatalog()[0]));
}

TEST(ModelCatalogTest, DownloadedMeansAnythingExistsUnderTheFileName)
{
    QTemporaryDir dir;
    const ModelOption& qwen = modelCatalog()[2];
    const ModelOption& gemma = modelCatalog()[0];
    EXPECT_EQ(downloadedPath(qwen, dir.path()), std::nullopt);
    QFile empty(dir.filePath(qwen.fileName));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_EQ(downloadedPath(qwen, dir.path()), dir.filePath(qwen.fileName));
    ASSERT_TRUE(QDir(dir.path()).mkdir(gemma.fileName));
    EXPECT_EQ(downloadedPath(gemma, dir.path()), dir.filePath(gemma.fileName));
    EXPECT_TRUE(modelsDirectory().endsWith("/QuillBolt/Models"));
}

} // namespace

// The language the model screens judge their note by is the one the rest of the program resolves:
// the C and POSIX locales (which ICU names "en_US_POSIX") are English, a region-qualified
// identifier its base language.
TEST(ModelLanguageServicesTest, TheAutomaticLanguageIsTheResolversSystemLanguage)
{
    struct Case {
        QStringList preferred;
        std::optional<QString> regional;
        QString current;
        QString setting;
        QString code;
    };
    const Case cases[] = {
        {{}, std::nullopt, "en_US_POSIX", "auto", "en"},
        {{}, std::nullopt, "en_GB", "auto", "en"},
        {{}, std::nullopt, "de_AT", "auto", "de"},
        {{"pt-BR"}, std::nullopt, "en_US_POSIX", "auto", "pt"},
        {{}, QString("fr_CA"), "en_US_POSIX", "auto", "fr"},
        {{}, std::nullopt, "en_US_POSIX", "pt-BR", "pt"},
        {{}, std::nullopt, "de_DE", "en", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.toStdString() + " / " + c.setting.toStdString());
        qb::platform::FakeLanguageRecognizer recognizer;
        qb::platform::FakeLocaleServices locale;
        locale.preferred = c.preferred;
        locale.regional = c.regional;
        locale.current = c.current;
        const qb::llm::LanguageResolver resolver(recognizer, locale);
        const LanguageServices services = modelLanguageServices(resolver);
        EXPECT_EQ(services.resolveCode(c.setting), c.code);
    }
}
