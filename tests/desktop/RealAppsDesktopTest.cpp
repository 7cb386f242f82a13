// The engine as the program composes it (engineFactoryOver the Linux desktop the program's factory
// chooses, the bundled model, the program's learning service) in applications nobody here wrote,
// installed from Debian: mousepad, gedit and a Firefox page with a textarea, a text input and a
// password input. One compact scenario for each: click into the text area, type as a user through
// XTest, see the ghost at the caret the application reports and on its baseline in the field's own
// font, accept with Tab (the document read back holds exactly the typed text and the suggestion),
// dismiss a second one with Escape (it stays dismissed while the user does nothing), type a key
// with nothing shown (it arrives once), accept a suggestion with accents and a dash (it lands as
// shown), and in the browser a password field that shows nothing and of which nothing is learned.
// Only the completion source differs from the program's: it asks the model, except while the test
// has a suggestion of its own to offer. A screenshot of each ghost is kept in $QB_SHOTS_DIR when
// that is set.
#include "AutoCompleteCore/engine/CompletionSource.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Base/defaults/UserDefaults.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "LlamaLLM/LanguageResolver.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/FontconfigFontCatalog.h"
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
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>
#include <cmath>
#include <unistd.h>
#include <cstdio>
#include <vector>

namespace qb::app {
namespace {

using test::DesktopProcess;
using test::DesktopSession;

constexpr double kModelWait = 120;
constexpr double kWait = 30;
// How long a dismissed suggestion must stay away while the user does nothing.
constexpr double kIdleAfterDismiss = 10;

struct Usage {
    core::UsageEventKind kind;
    QString text;
};

std::atomic<int> g_heldForConfirmation{0};
// The texts the engine decided to show nothing for, as its log names them.
std::mutex g_refusedMutex;
QStringList g_refusedTexts;
void countingLogSink(const QByteArray& utf8)
{
    if (utf8.contains("pause-cadence surface (truth-"))
        ++g_heldForConfirmation;
    if (const qsizetype at = utf8.indexOf("Overlay \xE2\x9C\x97 "); at >= 0) {
        const qsizetype from = utf8.indexOf(" text=\"", at);
        const qsizetype to = from < 0 ? -1 : utf8.indexOf("\" hex=", from);
        if (to > from) {
            std::lock_guard lock(g_refusedMutex);
            g_refusedTexts << QString::fromUtf8(utf8.mid(from + 7, to - from - 7));
        }
    }
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    if (!utf8.endsWith('\n'))
        std::fputc('\n', stderr);
}

// --- the completion source ---------------------------------------------------------------------------

// What the test offers instead of the model while `offered` is set: every request is answered
// with it. Empty: the model answers.
struct OfferedSuggestion {
    std::optional<QString> offered;
};

// The program's completion source over the pipeline, answering from the test's offer while there
// is one. An answer comes later on the main thread, and not at all once a newer request or a
// cancellation made its request stale.
class OfferingCompletions final : public core::CompletionSource {
public:
    OfferingCompletions(base::MainLoop& loop, std::unique_ptr<core::CompletionSource> model,
                        std::shared_ptr<OfferedSuggestion> offer)
        : m_loop(loop), m_model(std::move(model)), m_offer(std::move(offer))
    {
    }
    bool isReady() const override { return m_model->isReady(); }
    void complete(const core::AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        if (!answerFromOffer(f))
            m_model->complete(c, std::move(p), std::move(f));
    }
    void completeFromPreEncoded(const core::AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        if (!answerFromOffer(f))
            m_model->completeFromPreEncoded(c, std::move(p), std::move(f));
    }
    void preEncode(const core::AutoCompleteContext& c) override { m_model->preEncode(c); }
    void cancelInFlight() override
    {
        ++m_generation;
        m_model->cancelInFlight();
    }
    void startSpeculative(const core::AutoCompleteContext& c, const QString& shown) override
    {
        if (!m_offer->offered)
            m_model->startSpeculative(c, shown);
    }
    std::optional<QString> takeSpeculative(const QString& before, const core::ContextRevision& revision) override
    {
        return m_offer->offered ? std::nullopt : m_model->takeSpeculative(before, revision);
    }
    void discardSpeculative() override { m_model->discardSpeculative(); }
    void countTypeThroughMatch() override { m_model->countTypeThroughMatch(); }
    void setLastShownCompletion(const QString& text) override { m_model->setLastShownCompletion(text); }
    void setLexicon(const QStringList& words) override { m_model->setLexicon(words); }
    void setLexiconOptOutApps(const QSet<QString>& ids) override { m_model->setLexiconOptOutApps(ids); }
    void countAccepted() override { m_model->countAccepted(); }
    void countDismissed() override { m_model->countDismissed(); }

private:
    bool answerFromOffer(const CompletionCallback& f)
    {
        const std::uint64_t generation = ++m_generation;
        if (!m_offer->offered)
            return false;
        m_model->cancelInFlight();
        m_loop.post([this, alive = std::weak_ptr<int>(m_alive), generation, f, text = *m_offer->offered] {
            if (!alive.expired() && generation == m_generation)
                f(text, std::nullopt);
        });
        return true;
    }

    base::MainLoop& m_loop;
    std::unique_ptr<core::CompletionSource> m_model;
    std::shared_ptr<OfferedSuggestion> m_offer;
    std::uint64_t m_generation = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};

// The Linux desktop the program chooses, with the offering completion source in each engine.
class OfferingDesktop final : public DesktopForEngines {
public:
    OfferingDesktop(std::shared_ptr<DesktopForEngines> linux, std::shared_ptr<OfferedSuggestion> offer)
        : m_linux(std::move(linux)), m_offer(std::move(offer))
    {
    }
    core::Engine::Platform platformFor(base::MainLoop& loop) override
    {
        core::Engine::Platform p = m_linux->platformFor(loop);
        p.completionSource = [&loop, offer = m_offer](std::shared_ptr<core::CompletionPipeline> pipeline) {
            return std::make_unique<OfferingCompletions>(loop, core::makePipelineCompletionSource(std::move(pipeline)), offer);
        };
        return p;
    }

private:
    std::shared_ptr<DesktopForEngines> m_linux;
    std::shared_ptr<OfferedSuggestion> m_offer;
};

// --- X11 helpers ---------------------------------------------------------------------------------

using test::realapps::clickAt;
using test::realapps::inputFocusIn;
using test::realapps::mappedFrame;
using test::realapps::windowOf;

// --- the applications --------------------------------------------------------------------------------

struct RealApp {
    const char* name;
    const char* program;
    bool browser;
};

const RealApp kApps[] = {
    {"mousepad", "/usr/bin/mousepad", false},
    {"gedit", "/usr/bin/gedit", false},
    {"firefox", "/usr/bin/firefox-esr", true},
};

// The browser's page: a textarea, a text input and a password input at fixed places below the
// textarea's top-left corner.
constexpr int kPasswordTop = 290, kPageLeft = 20, kPageTop = 20, kAreaWidth = 600;
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Fields</title><style>
body { margin: 0; }
textarea, input { position: absolute; left: 20px; width: 600px; font: 16px "DejaVu Sans"; }
#story { top: 20px; height: 200px; }
#line { top: 240px; }
#secret { top: 290px; }
</style></head><body>
<textarea id="story" autofocus></textarea><input id="line" type="text"><input id="secret" type="password">
</body></html>
)";

// Preferences of a fresh profile: no first-run pages, no network, accessibility always on, no
// spelling marks over the text.
const char* kUserPrefs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.formfill.enable", false);
user_pref("signon.rememberSignons", false);
user_pref("layout.spellcheckDefault", 0);
user_pref("accessibility.force_disabled", -1);
user_pref("ui.caretBlinkTime", 0);
)";

class EngineOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ranElsewhere = test::ranInOwnProcess(kModelWait * 3);
        if (ranElsewhere)
            return;
        base::Logger::setSinkForTesting(&countingLogSink);
        base::Logger::debugEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
        base::Logger::insertDiagEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
        base::Logger::learningLogEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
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
        application.reset();
        home.reset();
        base::Logger::setSinkForTesting(nullptr);
        base::Logger::debugEnabled = false;
        base::Logger::insertDiagEnabled = false;
        base::Logger::learningLogEnabled = false;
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
        factory = engineFactoryOver(s().loop(), [this]() -> DesktopForEnginesChoice {
            auto linux = chooseLinuxDesktop(s().loop());
            if (!linux.desktop)
                return linux;
            return {std::make_shared<OfferingDesktop>(std::move(linux.desktop), offer), QString()};
        });
        EngineCreation creation;
        creation.modelPath = model;
        creation.modelFormat = llm::ModelFormat::chatml;
        creation.insertsSpaceAfterAcceptedWord = false;
        handle = std::dynamic_pointer_cast<CoreEngineHandle>(factory(creation));
        ASSERT_TRUE(handle) << "no engine for this desktop";
        handle->setRecordUsage([this](core::UsageEventKind kind, const QString& text, const std::optional<QString>&,
                                      const std::optional<QString>&) { usage.push_back({kind, text}); });
        handle->setLearningProvider(&learning->service);
        learning->service.setCore(handle->learningLink());
        handle->applicationDidFinishLaunching();
        ASSERT_TRUE(s().waitFor([&] { return handle->isModelLoaded(); }, kModelWait))
            << engine().modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
        ASSERT_TRUE(engine().accessibilityService()) << "services did not start";
        ASSERT_TRUE(s().waitFor([&] { return learning->service.isLearningActive(); }, kWait))
            << "the learning store did not open";
    }

    // Starts the application on the private desktop with a document (or page) of its own and
    // waits for its window.
    void launch(const RealApp& app)
    {
        ASSERT_EQ(::access(app.program, X_OK), 0) << app.program << " is missing (run scripts/bootstrap)";
        QStringList argv{QString::fromLatin1(app.program)};
        QStringList environment{QStringLiteral("GDK_BACKEND=x11"), QStringLiteral("NO_AT_BRIDGE="),
                                QStringLiteral("GTK_A11Y="), QStringLiteral("GNOME_ACCESSIBILITY=1")};
        if (QLatin1String(app.name) == QLatin1String("mousepad")) {
            argv << QStringLiteral("--disable-server");
        } else if (QLatin1String(app.name) == QLatin1String("gedit")) {
            argv << QStringLiteral("--standalone");
        } else {
            const QString profile = home->filePath(QStringLiteral("profile"));
            ASSERT_TRUE(QDir().mkpath(profile));
            QFile prefs(profile + QStringLiteral("/user.js"));
            ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
            prefs.write(kUserPrefs);
            prefs.close();
            QFile page(home->filePath(QStringLiteral("fields.html")));
            ASSERT_TRUE(page.open(QIODevice::WriteOnly));
            page.write(kPage);
            page.close();
            argv << QStringLiteral("--no-remote") << QStringLiteral("--new-instance") << QStringLiteral("--profile") << profile
                 << QStringLiteral("file://") + page.fileName();
            environment << QStringLiteral("MOZ_CRASHREPORTER_DISABLE=1") << QStringLiteral("MOZ_ACCESSIBILITY=1");
        }
        QString error;
        application = DesktopProcess::start(argv, environment, false, -1, &error);
        ASSERT_TRUE(application) << error.toStdString();
        ASSERT_TRUE(s().waitFor([&] { return !windowOf(int(application->pid())).isEmpty(); }, kModelWait))
            << app.name << " never showed a window";
        // The application places and sizes its window after showing it; a window that moves
        // under the first words hides their suggestion until the next key.
        QRect frame;
        QElapsedTimer unchanged;
        unchanged.start();
        ASSERT_TRUE(s().waitFor([&] {
            const QRect now = windowOf(int(application->pid()));
            if (now != frame) {
                frame = now;
                unchanged.restart();
            }
            return unchanged.elapsed() >= 1000;
        }, kWait)) << app.name << "'s window never settled";
    }

    int pid() const { return application ? int(application->pid()) : 0; }
    core::Engine& engine() const { return handle->engine(); }
    core::AccessibilityService& ax() const { return *engine().accessibilityService(); }

    bool watchesFieldOfApp() const
    {
        auto* service = engine().accessibilityService();
        return service && service->observedPid() == pid() && service->hasCurrentTextField();
    }

    // The field as read over AT-SPI2, once no insertion of the engine's is under way (its own reads
    // of the field run meanwhile).
    std::optional<QString> fieldText() const
    {
        if (engine().controller().suggestionController().isInsertingSuggestion())
            return std::nullopt;
        const auto info = engine().accessibilityService()->currentTextFieldInfo();
        return info && info->textContent ? info->textContent : std::nullopt;
    }

    // The field read back: a read may fail while the application is busy, so this waits for one
    // that succeeds; nothing when none did.
    std::optional<QString> readBack() const
    {
        std::optional<QString> text;
        s().waitFor([&] { return (text = fieldText()).has_value(); }, kWait);
        return text;
    }

    bool ghostVisible() const
    {
        auto* vc = engine().inlineOverlay().viewController();
        return engine().inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty();
    }
    QString suggestion() const { return engine().controller().suggestionController().currentSuggestionText(); }
    std::int64_t shown() const { return engine().completionMetricsSummary()->completionsShown; }

    void typeInto(const QString& typed)
    {
        const auto before = readBack();
        ASSERT_TRUE(before) << "the field cannot be read";
        s().typeAsUser(typed);
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == *before + typed; }, kWait))
            << "the field has " << fieldText().value_or(QStringLiteral("<nothing>")).toStdString();
    }

    bool waitForGhostOr(const std::function<bool()>& giveUp)
    {
        const core::AppDelegate& c = engine().controller();
        const auto settled = [&] { return ghostVisible() && !c.isDebounceArmed() && !c.isPostAcceptRetriggerPending(); };
        s().waitFor([&] { return settled() || giveUp(); }, kModelWait);
        return settled();
    }

    bool typeUntilSuggestion(const QStringList& words)
    {
        const core::AppDelegate& c = engine().controller();
        for (const QString& word : words) {
            const int held = g_heldForConfirmation.load();
            {
                std::lock_guard lock(g_refusedMutex);
                g_refusedTexts.clear();
            }
            typeInto(word);
            if (::testing::Test::HasFatalFailure())
                return false;
            const QString now = readBack().value_or(QString());
            // Held for confirmation, or nothing to show for the text now in the field: the user
            // types on.
            const auto refusedNow = [&] {
                std::lock_guard lock(g_refusedMutex);
                return !now.isEmpty() && g_refusedTexts.contains(now);
            };
            if (waitForGhostOr([&] { return (g_heldForConfirmation.load() > held || refusedNow()) && !c.isDebounceArmed(); }))
                return true;
        }
        return false;
    }

    void screenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("QB_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    bool ranElsewhere = false;
    QString model;
    std::optional<test::TemporaryHome> home;
    std::unique_ptr<base::NotificationCenter> notifications;
    std::unique_ptr<Learning> learning;
    std::shared_ptr<OfferedSuggestion> offer = std::make_shared<OfferedSuggestion>();
    EngineFactory factory;
    std::shared_ptr<CoreEngineHandle> handle;
    std::unique_ptr<DesktopProcess> application;
    std::vector<Usage> usage;
};

class RealAppsDesktop : public EngineOnDesktop, public ::testing::WithParamInterface<RealApp> {};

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
    const auto info = ax().currentTextFieldInfo();
    ASSERT_TRUE(info && info->textContent);
    EXPECT_EQ(*info->textContent, QStringLiteral("Once upon a time"));
}

TEST_P(RealAppsDesktop, TypeSeeAcceptDismissAndTypeUntouched)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    QElapsedTimer clock;
    clock.start();
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(launch(app));
    const qint64 started = clock.elapsed();

    // Click into the text area: the document's middle, or the page's textarea once the engine
    // watches the focused one.
    if (app.browser) {
        std::optional<QRectF> area;
        ASSERT_TRUE(s().waitFor([&] {
            const auto info = watchesFieldOfApp() ? ax().currentTextFieldInfo() : std::nullopt;
            area = info ? info->textAreaBounds : std::nullopt;
            // Early in the page's life the browser reports the textarea somewhere else: the frame
            // counts once it is where the page puts it.
            const QRect window = windowOf(pid());
            return area && std::abs(area->left() - window.left() - kPageLeft) <= 4 && std::abs(area->width() - kAreaWidth) <= 12;
        }, kModelWait)) << "the textarea was never watched where the page puts it";
        // The browser takes keys a while after its page shows: the scenario begins once a key
        // typed into the textarea arrives there (and is taken back).
        bool takesKeys = false;
        for (int attempt = 0; attempt < 20 && !takesKeys; ++attempt) {
            clickAt(area->center().toPoint());
            s().typeAsUser(QStringLiteral("x"));
            takesKeys = s().waitFor([&] { return !fieldText().value_or(QString()).isEmpty(); }, 2);
        }
        ASSERT_TRUE(takesKeys) << "the browser never took a key";
        for (int attempt = 0; attempt < 40 && !readBack().value_or(QString()).isEmpty(); ++attempt) {
            s().pressKeyAsUser(XK_BackSpace);
            s().waitFor([&] { return fieldText() && fieldText()->isEmpty(); }, 0.5);
        }
        ASSERT_EQ(readBack(), QString()) << "the textarea could not be emptied";
    } else {
        clickAt(windowOf(pid()).center());
    }
    ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && inputFocusIn(pid()); }, kWait))
        << "the engine never watched the document, or the keyboard is elsewhere";
    const QRectF area = ax().currentTextFieldInfo()->textAreaBounds.value_or(QRectF());

    // Typing brings a ghost at the caret the application reports, on its baseline, in the face
    // fontconfig gives the family the application reports.
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
        << "no suggestion in " << app.name;
    const QString shownText = suggestion();
    // One read can run out on a busy machine; the caret is read until a read answers.
    auto caret = ax().currentCursorBounds();
    s().waitFor([&] { return (caret = ax().currentCursorBounds()).has_value(); }, kWait);
    ASSERT_TRUE(caret) << "no caret over AT-SPI";
    const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
    ASSERT_TRUE(panel);
    const QRect frame = mappedFrame(panel->winId());
    ASSERT_FALSE(frame.isEmpty()) << "the overlay window is not mapped";
    const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
    EXPECT_NEAR(frame.left() + ghost->currentFirstLineIndent, caret->first.right(), 3);
    const QFontMetricsF metrics(ghost->currentFont);
    const double ghostBaseline =
        frame.top() + ghost->subpixelOrigin.y() + ghost->verticalOffset() + ghost->lineRect(0).top() + metrics.ascent();
    EXPECT_NEAR(ghostBaseline, caret->first.bottom() - metrics.descent(), 3)
        << "caret " << caret->first.top() << "+" << caret->first.height() << ", ghost top " << frame.top();
    if (const auto info = ax().currentTextFieldInfo(); info && info->fontInfo) {
        const auto face = platform::FontconfigFontCatalog().font(info->fontInfo->fontName, 12);
        ASSERT_TRUE(face) << "fontconfig has no face for " << info->fontInfo->fontName.toStdString();
        EXPECT_EQ(QFontInfo(ghost->currentFont).family(), *face->familyName) << "reported " << info->fontInfo->fontName.toStdString();
    }
    screenshot(QString::fromLatin1(app.name));

    // Tab inserts exactly the suggestion.
    const auto typed = readBack();
    ASSERT_TRUE(typed);
    s().pressKeyAsUser(XK_Tab);
    ASSERT_TRUE(s().waitFor([&] { return !usage.empty(); }, kWait)) << "Tab accepted nothing";
    EXPECT_EQ(usage.front().kind, core::UsageEventKind::fullAccept);
    const QString accepted = usage.front().text;
    EXPECT_TRUE(accepted.startsWith(shownText)) << accepted.toStdString();
    EXPECT_TRUE(s().waitFor([&] { return fieldText() == *typed + accepted; }, kWait))
        << "read back: " << fieldText().value_or(QString()).toStdString() << " accepted: " << accepted.toStdString();

    // A second suggestion, dismissed with Escape, stays away while the user does nothing.
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral(" She"), QStringLiteral(" was"), QStringLiteral(" very")}))
        << "no second suggestion";
    const auto before = readBack();
    ASSERT_TRUE(before);
    s().pressKeyAsUser(XK_Escape);
    ASSERT_TRUE(s().waitFor([&] { return !ghostVisible(); }, kWait)) << "Escape left the suggestion on screen";
    // A request sent just before the Escape (a window-context refresh) may still answer; what it
    // brings must not show, and nothing may ask again.
    const auto admittedAfterDismiss = engine().controller().completionRequestsAdmitted();
    EXPECT_FALSE(s().waitFor([&] { return ghostVisible() || engine().controller().completionRequestsAdmitted() > admittedAfterDismiss; },
                             kIdleAfterDismiss))
        << "a dismissed suggestion came back with nothing typed: " << suggestion().toStdString();
    EXPECT_EQ(readBack(), before) << "Escape reached the document";

    // A key typed while nothing shows reaches the application, once.
    ASSERT_FALSE(ghostVisible());
    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("s")));
    EXPECT_EQ(readBack(), *before + QStringLiteral("s"));

    // A suggestion with accents and a dash lands as shown.
    const QString accented = QStringLiteral(" caf\u00e9 \u2014 na\u00efve");
    offer->offered = accented;
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral(" and"), QStringLiteral(" then"), QStringLiteral(" so")})
                && suggestion() == accented)
        << "the offered suggestion is not on screen: " << suggestion().toStdString();
    screenshot(QString::fromLatin1(app.name) + QStringLiteral("-accents"));
    const auto beforeAccented = readBack();
    ASSERT_TRUE(beforeAccented);
    const auto acceptsBefore = usage.size();
    s().pressKeyAsUser(XK_Tab);
    ASSERT_TRUE(s().waitFor([&] { return usage.size() > acceptsBefore; }, kWait)) << "Tab accepted nothing";
    offer->offered.reset();
    EXPECT_EQ(usage.back().text, accented);
    EXPECT_TRUE(s().waitFor([&] { return fieldText() == *beforeAccented + accented; }, kWait))
        << "read back: " << fieldText().value_or(QString()).toStdString();

    if (app.browser) {
        // The password field shows nothing, whatever is typed there, and nothing typed there is
        // learned. The textarea's session is, once the focus leaves it: learning works here.
        const QPoint password(int(area.left()) + 100, int(area.top()) - kPageTop + kPasswordTop + 10);
        clickAt(password);
        ASSERT_TRUE(s().waitFor([&] { return !watchesFieldOfApp(); }, kWait)) << "the password field is watched";
        const auto& store = learning->service.store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(s().waitFor([&] { return !store->compositionCounts().isEmpty(); }, kWait))
            << "what was typed in the textarea was not learned";
        const auto shownBefore = shown();
        s().typeAsUser(QStringLiteral("Quokka zephyr marmalade"));
        EXPECT_FALSE(s().waitFor([&] { return ghostVisible() || shown() > shownBefore; }, 3)) << "a suggestion in a password field";
        // Back in the textarea, whatever the password field's session held has gone to the store,
        // whose reads queue behind its writes.
        clickAt(area.center().toPoint());
        ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText(); }, kWait)) << "the textarea is not watched again";
        for (const QString& word : {QStringLiteral("quokka"), QStringLiteral("zephyr"), QStringLiteral("marmalade")}) {
            EXPECT_TRUE(store->searchCompositions({word}, std::nullopt, std::nullopt, 5).isEmpty()) << word.toStdString();
            EXPECT_TRUE(store->phrases(word, true, 5).empty()) << word.toStdString();
            EXPECT_FALSE(store->allWords().contains(word)) << word.toStdString();
        }
    }
    std::printf("[ measured ] %s: %.1f s from launch to the end of the scenario (%.1f s to start)\n", app.name,
                double(clock.elapsed()) / 1000, double(started) / 1000);
}

INSTANTIATE_TEST_SUITE_P(Apps, RealAppsDesktop, ::testing::ValuesIn(kApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
