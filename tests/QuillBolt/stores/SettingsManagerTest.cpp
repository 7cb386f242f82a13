#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/SettingsSnapshot.h"

#include "Base/io/FileOps.h"
#include "Base/log/Logger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

using namespace qb::app;
using qb::base::UserDefaults;
using P = SettingsManager::Property;

namespace {

QStringList g_log;
void captureLog(const QByteArray& utf8) { g_log.append(QString::fromUtf8(utf8)); }

const ModelCatalogFiles kCatalog{"default-model.gguf", {"first.gguf", "default-model.gguf", "second.gguf"}};

class SettingsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        qb::base::Logger::setSinkForTesting(&captureLog);
    }
    void TearDown() override { qb::base::Logger::setSinkForTesting(nullptr); }

    SettingsManager& make()
    {
        settings = std::make_unique<SettingsManager>(defaults, loginItems, dir.filePath("Models"), kCatalog);
        return *settings;
    }
    void touch(const QString& relative)
    {
        QDir().mkpath(QFileInfo(dir.filePath(relative)).absolutePath());
        ASSERT_TRUE(qb::base::io::atomicWrite(dir.filePath(relative), "x"));
    }

    QTemporaryDir dir;
    UserDefaults defaults;
    FakeLoginItemService loginItems;
    std::unique_ptr<SettingsManager> settings;
};

TEST_F(SettingsManagerTest, NewUserReadsEveryDefaultAndOnlyThePolicyIsStored)
{
    auto& s = make();
    EXPECT_TRUE(s.isEnabled());
    EXPECT_TRUE(s.overlayEnabled());
    EXPECT_EQ(s.overlayMode(), "auto");
    EXPECT_EQ(s.suggestionFrequency(), qb::core::SuggestionFrequency::standard);
    EXPECT_EQ(s.suggestionCadence(), qb::core::SuggestionCadence::balanced);
    EXPECT_EQ(s.completionMaxWords(), 4);
    EXPECT_EQ(s.suggestionLanguage(), "auto");
    EXPECT_EQ(s.appLanguage(), "system");
    EXPECT_DOUBLE_EQ(s.ghostTextVisibility(), 0.4);
    EXPECT_EQ(s.acceptAllKeyCode(), 48);
    EXPECT_EQ(s.acceptWordKeyCode(), 124);
    EXPECT_EQ(s.dismissKeyCode(), 53);
    EXPECT_TRUE(s.windowContextEnabled());
    EXPECT_FALSE(s.clipboardContextEnabled());
    EXPECT_TRUE(s.learningRecallSameDay());
    EXPECT_FALSE(s.learningRecentContext());
    EXPECT_EQ(s.inputFieldPolicy(), qb::core::InputFieldPolicy::balanced);
    EXPECT_EQ(s.modelPath(), std::nullopt);
    EXPECT_TRUE(s.suppressedBundleIDs().isEmpty());
    EXPECT_TRUE(s.startAtLogin());
    EXPECT_EQ(loginItems.statusCalls, 0);
    EXPECT_EQ(loginItems.registerCalls, 0);

    EXPECT_EQ(SettingsManager::registeredDefaults().size(), 33);
    EXPECT_EQ(defaults.storedObject("quillbolt.inputFieldPolicy"), QVariant(QString("balanced")));
    for (const QString& key : SettingsManager::registeredDefaults().keys())
        EXPECT_FALSE(defaults.hasStoredValue(key)) << key.toStdString();
}

TEST_F(SettingsManagerTest, ReadRulesResolveBadAndOutOfRangeValues)
{
    struct Case {
        const char* key;
        QVariant stored;
        std::function<QString(const SettingsManager&)> read;
        QString expected;
    };
    auto maxWords = [](const SettingsManager& s) { return QString::number(s.completionMaxWords()); };
    auto visibility = [](const SettingsManager& s) { return QString::number(s.ghostTextVisibility()); };
    auto cadence = [](const SettingsManager& s) { return qb::core::toString(s.suggestionCadence()); };
    auto frequency = [](const SettingsManager& s) { return qb::core::toString(s.suggestionFrequency()); };
    auto policy = [](const SettingsManager& s) { return qb::core::toString(s.inputFieldPolicy()); };
    auto enabled = [](const SettingsManager& s) { return QString::number(s.isEnabled()); };
    auto mode = [](const SettingsManager& s) { return s.overlayMode(); };
    auto suppressed = [](const SettingsManager& s) { return s.suppressedBundleIDs().join(','); };
    const std::vector<Case> cases = {
        {"quillbolt.completionMaxWords", qint64(0), maxWords, "4"},
        {"quillbolt.completionMaxWords", qint64(-3), maxWords, "4"},
        {"quillbolt.completionMaxWords", qint64(25), maxWords, "25"},
        {"quillbolt.completionMaxWords", QString("7"), maxWords, "7"},
        {"quillbolt.ghostTextVisibility", 0.05, visibility, "0.2"},
        {"quillbolt.ghostTextVisibility", 1.7, visibility, "1"},
        {"quillbolt.ghostTextVisibility", QString("junk"), visibility, "0.2"},
        {"quillbolt.suggestionCadence", QString("sometimes"), cadence, "balanced"},
        {"quillbolt.suggestionCadence", QString("relaxed"), cadence, "relaxed"},
        {"quillbolt.suggestionFrequency", QString(""), frequency, "standard"},
        {"quillbolt.suggestionFrequency", qint64(3), frequency, "standard"},
        {"quillbolt.inputFieldPolicy", QString("Everywhere"), policy, "balanced"},
        {"quillbolt.inputFieldPolicy", QString("everywhere"), policy, "everywhere"},
        {"quillbolt.isEnabled", QString("no"), enabled, "0"},
        {"quillbolt.isEnabled", qint64(2), enabled, "1"},
        {"quillbolt.overlayMode", QString("sideways"), mode, "sideways"},
        {"quillbolt.overlayMode", true, mode, "1"},
        {"quillbolt.suppressedBundleIDs", QString("com.a"), suppressed, ""},
    };
    auto& s = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        defaults.set(c.key, c.stored);
        EXPECT_EQ(c.read(s), c.expected);
        // The read leaves the stored value alone.
        EXPECT_EQ(defaults.storedObject(c.key), c.stored);
    }
}

TEST_F(SettingsManagerTest, WritesStoreTheirOwnTypeUnvalidatedAndNotifyOnlyTheirProperty)
{
    auto& s = make();
    int maxWordsChanges = 0, otherChanges = 0;
    auto a = s.observe(P::completionMaxWords, [&] { ++maxWordsChanges; });
    auto b = s.observe(P::isEnabled, [&] { ++otherChanges; });

    s.setCompletionMaxWords(0);
    s.setCompletionMaxWords(0);
    EXPECT_EQ(defaults.storedObject("quillbolt.completionMaxWords"), QVariant(qint64(0)));
    EXPECT_EQ(maxWordsChanges, 2);
    EXPECT_EQ(otherChanges, 0);

    s.setGhostTextVisibility(3.0);
    EXPECT_EQ(defaults.storedObject("quillbolt.ghostTextVisibility"), QVariant(3.0));
    s.setSuggestionCadence(qb::core::SuggestionCadence::relaxed);
    EXPECT_EQ(defaults.storedObject("quillbolt.suggestionCadence"), QVariant(QString("relaxed")));
    s.setIsEnabled(false);
    EXPECT_EQ(defaults.storedObject("quillbolt.isEnabled").typeId(), QMetaType::Bool);
    s.setSuppressedBundleIDs({"com.a", "com.b"});
    EXPECT_EQ(s.suppressedBundleIDs(), QStringList({"com.a", "com.b"}));

    s.setModelPath(QString());
    EXPECT_EQ(s.modelPath(), QString());
    s.setModelPath(std::nullopt);
    EXPECT_FALSE(defaults.hasStoredValue("quillbolt.modelPath"));
    EXPECT_EQ(s.modelPath(), std::nullopt);

    // A write straight to the domain is read, but no observer of the store hears of it.
    defaults.setInteger("quillbolt.completionMaxWords", 9);
    EXPECT_EQ(s.completionMaxWords(), 9);
    EXPECT_EQ(maxWordsChanges, 2);
    EXPECT_EQ(otherChanges, 1);
}

TEST_F(SettingsManagerTest, StartAtLoginFollowsTheServiceAndKeepsTheRealStateOnFailure)
{
    // Before onboarding: the stored intention, the service is not asked.
    defaults.setBool("quillbolt.startAtLogin", false);
    EXPECT_FALSE(make().startAtLogin());
    EXPECT_EQ(loginItems.statusCalls, 0);

    // After onboarding the service's state wins over the key.
    defaults.setBool("quillbolt.hasCompletedOnboarding", true);
    loginItems.enabled = true;
    auto& s = make();
    EXPECT_TRUE(s.startAtLogin());
    EXPECT_EQ(loginItems.statusCalls, 1);

    int changes = 0, cacheChanges = 0;
    auto a = s.observe(P::startAtLogin, [&] { ++changes; });
    auto b = s.observe(P::cachedStartAtLogin, [&] { ++cacheChanges; });
    s.setStartAtLogin(false);
    EXPECT_FALSE(s.startAtLogin());
    EXPECT_FALSE(loginItems.enabled);
    EXPECT_EQ(defaults.storedObject("quillbolt.startAtLogin"), QVariant(false));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(cacheChanges, 1);
    EXPECT_TRUE(g_log.isEmpty());

    loginItems.failRegister = true;
    s.setStartAtLogin(true);
    EXPECT_FALSE(s.startAtLogin());
    EXPECT_EQ(defaults.storedObject("quillbolt.startAtLogin"), QVariant(false));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(cacheChanges, 1); // the cache did not change
    ASSERT_EQ(g_log.size(), 1);
    EXPECT_TRUE(g_log[0].startsWith("[WARN "));
    EXPECT_TRUE(g_log[0].contains("] Failed to register login item: The operation couldn't be completed."));

    // A failing unregister of an item that is still enabled reads true.
    loginItems.failRegister = false;
    s.setStartAtLogin(true);
    loginItems.failUnregister = true;
    s.setStartAtLogin(false);
    EXPECT_TRUE(s.startAtLogin());
    EXPECT_EQ(defaults.storedObject("quillbolt.startAtLogin"), QVariant(true));
}

TEST_F(SettingsManagerTest, InterfaceLanguageSetsOrRemovesTheLanguageList)
{
    auto& s = make();
    s.setAppLanguage("de");
    EXPECT_EQ(s.appLanguage(), "de");
    EXPECT_EQ(defaults.stringListValue("AppleLanguages"), QStringList{"de"});
    s.setAppLanguage("system");
    EXPECT_FALSE(defaults.object("AppleLanguages").isValid());
    EXPECT_EQ(defaults.storedObject("quillbolt.appLanguage"), QVariant(QString("system")));
}

TEST_F(SettingsManagerTest, GhostTextAppearanceAndItsCustomizedTest)
{
    struct Case {
        QVariant mode;
        QVariant visibility;
        bool bold;
        std::optional<QString> hex;
        double readVisibility;
        bool customized;
    };
    const std::vector<Case> cases = {
        {QVariant(), QVariant(), false, std::nullopt, 0.4, false},
        {QString("custom"), QVariant(), false, QString("#123456"), 0.4, true},
        {QString("skyBlue"), QVariant(), false, QString("#56B4E9"), 0.4, true},
        {QString("violet"), QVariant(), false, std::nullopt, 0.4, true},
        {QVariant(), 0.4004, false, std::nullopt, 0.4004, false},
        {QVariant(), 0.402, false, std::nullopt, 0.402, true},
        {QVariant(), 0.2, false, std::nullopt, 0.2, true},
        {QVariant(), 0.1, false, std::nullopt, 0.2, true},
        {QVariant(), 1.5, false, std::nullopt, 1.0, true},
        {QVariant(), QVariant(), true, std::nullopt, 0.4, true},
    };
    auto& s = make();
    defaults.setString("quillbolt.ghostTextCustomColorHex", "#123456");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.toString().toStdString() + " " + c.visibility.toString().toStdString());
        defaults.set("quillbolt.ghostTextColorMode", c.mode);
        defaults.set("quillbolt.ghostTextVisibility", c.visibility);
        defaults.setBool("quillbolt.ghostTextBold", c.bold);
        const auto appearance = s.ghostTextAppearance();
        EXPECT_EQ(appearance.colorHex, c.hex);
        EXPECT_DOUBLE_EQ(appearance.visibility, c.readVisibility);
        EXPECT_EQ(appearance.bold, c.bold);
        EXPECT_EQ(s.isGhostTextAppearanceCustomized(), c.customized);
    }

    s.setGhostTextColorMode("custom");
    int modeChanges = 0;
    auto sub = s.observe(P::ghostTextColorMode, [&] { ++modeChanges; });
    s.resetGhostTextAppearance();
    EXPECT_FALSE(s.isGhostTextAppearanceCustomized());
    EXPECT_EQ(modeChanges, 1);
    EXPECT_EQ(s.ghostTextCustomColorHex(), "#123456");
}

TEST_F(SettingsManagerTest, ModelPathResolutionAndDiscovery)
{
    auto& s = make();
    const QString models = dir.filePath("Models");
    EXPECT_EQ(s.effectiveModelPath(), std::nullopt); // no folder at all

    touch("Models/second.gguf");
    touch("Models/mine.gguf");
    touch("Models/default-model.gguf.download-resume-url");
    touch("Models/DEFAULT-MODEL.gguf");
    EXPECT_EQ(s.discoverDownloadedModel(), models + "/second.gguf");
    touch("Models/first.gguf");
    EXPECT_EQ(s.discoverDownloadedModel(), models + "/first.gguf");
    touch("Models/default-model.gguf");
    EXPECT_EQ(SettingsSnapshot(s).modelPath, models + "/default-model.gguf");

    // A chosen file beats discovery; an empty or vanished choice falls back to it.
    touch("chosen.bin");
    s.setModelPath(dir.filePath("chosen.bin"));
    EXPECT_EQ(s.effectiveModelPath(), dir.filePath("chosen.bin"));
    s.setModelPath(QString());
    EXPECT_EQ(s.resolvedModelPath(), std::nullopt);
    s.setModelPath(dir.filePath("gone.bin"));
    EXPECT_EQ(s.effectiveModelPath(), models + "/default-model.gguf");

    // A leading tilde is the home folder.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    s.setModelPath(QString("~/chosen.bin"));
    EXPECT_EQ(s.resolvedModelPath(), dir.path() + "/chosen.bin");
    qputenv("HOME", home);
}

TEST_F(SettingsManagerTest, SnapshotEquality)
{
    SettingsSnapshot a, b;
    a.overlayEnabled = b.overlayEnabled = true;
    EXPECT_EQ(a, b);
    b.modelPath = "/m/x.gguf";
    EXPECT_NE(a, b);
    a.modelPath = "/m//x.gguf";
    EXPECT_NE(a, b);
    a.modelPath = b.modelPath;
    a.overlayEnabled = false;
    EXPECT_NE(a, b);
}

TEST(LanguageNamesTest, DisplayNamesAndInterfaceLanguages)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"auto", "Automatic"}, {"system", "System"}, {"nb", "Norwegian"},   {"nn", "Norwegian"},
        {"pt-BR", "Portuguese"}, {"de", "German"}, {"qqx", "Qqx"},          {"-fr", "French"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(languageDisplayName(code, QString("en_US")), name) << code.toStdString();
    EXPECT_EQ(languageDisplayName("de", QString("fr_FR")), "Allemand");

    EXPECT_EQ(SettingsManager::availableInterfaceLanguages({"fr", "Base", "en", "de"}),
              QStringList({"de", "en", "fr"}));
}

} // namespace
