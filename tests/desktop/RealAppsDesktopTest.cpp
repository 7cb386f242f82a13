// The engine as the program composes it (engineFactoryOver the Linux desktop the program's factory
// chooses, the bundled model, the program's learning service) on the private desktop, in a case the
// real-applications table (RealAppsTableTest.cpp) does not reach: a field that had the focus before
// the engine started.
#include "Base/defaults/UserDefaults.h"
#include "Base/io/Resources.h"
#include "Base/runtime/NotificationCenter.h"
#include "LlamaLLM/LanguageResolver.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/DesktopEngine.h"
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"
#include "EngineProcessHome.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>

namespace qb::app {
namespace {

using test::DesktopSession;

constexpr double kModelWait = 120;
constexpr double kWait = 30;

class EngineOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ranElsewhere = test::ranInOwnProcess(kModelWait * 3);
        if (ranElsewhere)
            return;
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        model = base::findResource(base::kBundledModelResource).value_or(QString());
        ASSERT_TRUE(QFileInfo(model).isFile()) << "the bundled model is missing from the build tree";
        home.emplace(std::initializer_list<const char*>{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"});
        ASSERT_TRUE(home->isValid());
    }

    void TearDown() override
    {
        if (ranElsewhere)
            return;
        if (handle) {
            bool drained = false;
            handle->shutdown([&drained] { drained = true; });
            EXPECT_TRUE(s().waitFor([&] { return drained; }, kModelWait)) << "the engine did not drain";
            handle.reset();
        }
        factory = nullptr;
        // The store finishes its writes (the engine's last session among them) and hands itself
        // back to this thread before the service goes.
        if (learning && learning->service.store())
            learning->service.store()->close();
        QCoreApplication::processEvents();
        learning.reset();
        QCoreApplication::processEvents();
        notifications.reset();
        home.reset();
    }

    static DesktopSession& s() { return DesktopSession::shared(); }

    // The program's learning service over its store in this test's home, as the program makes it.
    struct Learning {
        explicit Learning(base::MainLoop& loop, base::NotificationCenter& notifications)
            : defaults(base::UserDefaults::standardFilePath()),
              settings(defaults, loginItems, SettingsManager::defaultModelsFolder(), ModelCatalogFiles{}),
              styles(WritingConfigStore::defaultFolder(), {loop, notifications, defaults, settings, {}, {}}),
              service({loop, settings, styles, state, LearningService::defaultStoreLocation(),
                       LearningService::makeStoreFactory(loop, spelling, resolver), {}})
        {
        }
        base::UserDefaults defaults;
        FakeLoginItemService loginItems;
        SettingsManager settings;
        WritingConfigStore styles;
        AppState state;
        platform::Cld2LanguageRecognizer recognizer;
        platform::LinuxLocaleServices locale;
        llm::LanguageResolver resolver{recognizer, locale};
        platform::HunspellSpellChecker spelling;
        LearningService service;
    };

    // Makes the engine as the program does, with its learning service, and waits for the model.
    void compose()
    {
        notifications = std::make_unique<base::NotificationCenter>(s().loop());
        learning = std::make_unique<Learning>(s().loop(), *notifications);
        factory = engineFactoryOver(s().loop(), [this] { return chooseLinuxDesktop(s().loop()); });
        EngineCreation creation;
        creation.modelPath = model;
        creation.modelFormat = llm::ModelFormat::chatml;
        creation.insertsSpaceAfterAcceptedWord = false;
        handle = std::dynamic_pointer_cast<CoreEngineHandle>(factory(creation));
        ASSERT_TRUE(handle) << "no engine for this desktop";
        handle->setLearningProvider(&learning->service);
        learning->service.setCore(handle->learningLink());
        handle->applicationDidFinishLaunching();
        ASSERT_TRUE(s().waitFor([&] { return handle->isModelLoaded(); }, kModelWait))
            << engine().modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
        ASSERT_TRUE(engine().accessibilityService()) << "services did not start";
        ASSERT_TRUE(s().waitFor([&] { return learning->service.isLearningActive(); }, kWait))
            << "the learning store did not open";
    }

    core::Engine& engine() const { return handle->engine(); }
    core::AccessibilityService& ax() const { return *engine().accessibilityService(); }

    bool ranElsewhere = false;
    QString model;
    std::optional<test::TemporaryHome> home;
    std::unique_ptr<base::NotificationCenter> notifications;
    std::unique_ptr<Learning> learning;
    EngineFactory factory;
    std::shared_ptr<CoreEngineHandle> handle;
};

// GTK 4 reports no "showing" state below its windows. A field focused before the engine started
// (no focus event to go by) is found by searching the application's tree all the same.
TEST_F(EngineOnDesktop, AGtk4FieldFocusedBeforeTheEngineStartsIsWatched)
{
    if (ranElsewhere)
        return;
    test::FieldsApp& gtk4 = s().gtk4App();
    ASSERT_TRUE(gtk4.setText(QStringLiteral("single"), QStringLiteral("Once upon a time")));
    ASSERT_TRUE(gtk4.focus(QStringLiteral("single")));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_TRUE(s().waitFor([&] {
        auto* service = engine().accessibilityService();
        return service && service->observedPid() == gtk4.pid() && service->hasCurrentTextField();
    }, kWait)) << "the engine never found the focused GTK 4 field";
    // A read may fail while the application is busy (one that ran out holds the application back
    // for a moment): wait for one that answers.
    std::optional<core::TextFieldInfo> info;
    ASSERT_TRUE(s().waitFor([&] {
        info = ax().currentTextFieldInfo();
        return info && info->textContent;
    }, kWait)) << "the watched field was never read";
    EXPECT_EQ(*info->textContent, QStringLiteral("Once upon a time"));
}

} // namespace
} // namespace qb::app
