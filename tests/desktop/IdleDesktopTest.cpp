// What the engine does when the user stops, or pauses the program and resumes it, with the engine
// composed as the program composes it (engineFactoryOver the Linux desktop the program chooses, the
// program's learning service; only the completion source answers with the test's text, and counts
// what it is asked) in real applications from Debian on the private desktop:
// - the first phrase typed into a new document, then a pause: a suggestion shows within 2 s of the
//   pause, with no further key;
// - Resume reads the focused field at once: what the user typed while the program was paused is
//   known before any key is typed after Resume;
// - a suggestion on screen and nobody touching anything: no completion is asked for, the
//   suggestion stays as it is, and the process spends next to no processor time.
#include "AutoCompleteCore/engine/CompletionSource.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Base/defaults/UserDefaults.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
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
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace qb::app {
namespace {

using test::DesktopProcess;
using test::DesktopSession;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

constexpr double kModelWait = 120;
constexpr double kWait = 30;

void logSink(const QByteArray& utf8)
{
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    if (!utf8.endsWith('\n'))
        std::fputc('\n', stderr);
}

// What the test offers, and how often anything was asked of the completion source that would be
// model work in the program (a completion, an encoding ahead, a speculative next suggestion).
struct Offer {
    QString text;
    double seconds = 0; // how long an answer takes, as the model's would
    int asked = 0;      // main thread
};

// Every completion is answered with the offered text, later on the main thread, and not at all
// once a newer request or a cancellation made its request stale.
class OfferingCompletions final : public core::CompletionSource {
public:
    OfferingCompletions(base::MainLoop& loop, std::unique_ptr<core::CompletionSource> model, std::shared_ptr<Offer> offer)
        : m_loop(loop), m_model(std::move(model)), m_offer(std::move(offer))
    {
    }
    bool isReady() const override { return m_model->isReady(); }
    void complete(const core::AutoCompleteContext&, PartialCallback, CompletionCallback f) override { answer(f); }
    void completeFromPreEncoded(const core::AutoCompleteContext&, PartialCallback, CompletionCallback f) override { answer(f); }
    void preEncode(const core::AutoCompleteContext&) override { ++m_offer->asked; }
    void cancelInFlight() override { ++m_generation; }
    void startSpeculative(const core::AutoCompleteContext&, const QString&) override { ++m_offer->asked; }
    std::optional<QString> takeSpeculative(const QString&, const core::ContextRevision&) override { return std::nullopt; }
    void discardSpeculative() override {}
    void countTypeThroughMatch() override {}
    void setLastShownCompletion(const QString&) override {}
    void setLexicon(const QStringList&) override {}
    void setLexiconOptOutApps(const QSet<QString>&) override {}
    void countAccepted() override {}
    void countDismissed() override {}

private:
    void answer(const CompletionCallback& f)
    {
        ++m_offer->asked;
        const std::uint64_t generation = ++m_generation;
        auto reply = [this, alive = std::weak_ptr<int>(m_alive), generation, f, text = m_offer->text] {
            if (!alive.expired() && generation == m_generation)
                f(text, std::nullopt);
        };
        if (m_offer->seconds > 0)
            m_loop.postAfter(m_offer->seconds, std::move(reply));
        else
            m_loop.post(std::move(reply));
    }
    base::MainLoop& m_loop;
    std::unique_ptr<core::CompletionSource> m_model;
    std::shared_ptr<Offer> m_offer;
    std::uint64_t m_generation = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};

class OfferingDesktop final : public DesktopForEngines {
public:
    OfferingDesktop(std::shared_ptr<DesktopForEngines> linux, std::shared_ptr<Offer> offer)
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
    std::shared_ptr<Offer> m_offer;
};

double cpuSecondsOfThisProcess()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds by thread name (the threads name themselves after their work), from /proc.
std::map<QString, double> cpuSecondsByThread()
{
    std::map<QString, double> byName;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        byName[QString::fromUtf8(line.mid(open + 1, close - open - 1))] += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
    }
    return byName;
}

class QuietDesktop : public ::testing::TestWithParam<RealApp> {
protected:
    void SetUp() override
    {
        ranElsewhere = test::ranInOwnProcess(600);
        if (ranElsewhere)
            return;
        base::Logger::setSinkForTesting(&logSink);
        base::Logger::debugEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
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
        handle->setLearningProvider(&learning->service);
        learning->service.setCore(handle->learningLink());
        handle->applicationDidFinishLaunching();
        ASSERT_TRUE(s().waitFor([&] { return handle->isModelLoaded(); }, kModelWait))
            << engine().modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
        ASSERT_TRUE(engine().accessibilityService()) << "services did not start";
        ASSERT_TRUE(s().waitFor([&] { return learning->service.isLearningActive(); }, kWait))
            << "the learning store did not open";
    }

    // Starts the application with a new document of its own and waits for its window to settle.
    void launch(const RealApp& app)
    {
        ASSERT_EQ(::access(app.program, X_OK), 0) << app.program << " is missing (run scripts/bootstrap)";
        QString error;
        const auto recipe = realapps::launchRecipe(app, home->filePath(QStringLiteral("app")), &error);
        ASSERT_TRUE(recipe) << error.toStdString();
        application = DesktopProcess::start(recipe->argv, recipe->environment, false, -1, &error);
        ASSERT_TRUE(application) << error.toStdString();
        QRect frame;
        QElapsedTimer unchanged;
        unchanged.start();
        ASSERT_TRUE(s().waitFor([&] {
            const QRect now = realapps::windowOf(pid());
            if (now != frame) {
                frame = now;
                unchanged.restart();
            }
            return !now.isEmpty() && unchanged.elapsed() >= 1000;
        }, app.startSeconds)) << app.name << "'s window never settled";
    }

    // Clicks into the document and waits until the engine watches it and the keyboard is there.
    void clickIntoDocument(const RealApp& app)
    {
        realapps::clickAt(realapps::windowOf(pid()).center());
        ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); }, app.startSeconds))
            << "the engine never watched the document, or the keyboard is elsewhere";
    }

    int pid() const { return application ? int(application->pid()) : 0; }
    core::Engine& engine() const { return handle->engine(); }
    bool watchesFieldOfApp() const
    {
        auto* service = engine().accessibilityService();
        return service && realapps::ofApplication(service->observedPid(), pid()) && service->hasCurrentTextField();
    }
    std::optional<QString> fieldText() const
    {
        if (engine().controller().suggestionController().isInsertingSuggestion())
            return std::nullopt;
        const auto info = engine().accessibilityService()->currentTextFieldInfo();
        return info && info->textContent ? info->textContent : std::nullopt;
    }
    QString suggestion() const { return engine().controller().suggestionController().currentSuggestionText(); }
    // The suggestion's window as the X server has it: the ghost's at the caret, or the bubble's.
    QRect suggestionWindowOnScreen() const
    {
        if (suggestion().isEmpty())
            return {};
        auto* vc = engine().inlineOverlay().viewController();
        if (engine().inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty())
            if (const auto* panel = engine().inlineOverlay().overlayWindow())
                return realapps::mappedFrame(panel->winId());
        if (engine().bubbleOverlay().isPanelVisible())
            if (const auto* bubble = engine().bubbleOverlay().window())
                return realapps::mappedFrame(bubble->winId());
        return {};
    }
    bool suggestionOnScreen() const { return !suggestionWindowOnScreen().isEmpty(); }
    // Whether the engine has a suggestion up at the caret or in the bubble, by its own account.
    bool engineShows() const
    {
        auto* vc = engine().inlineOverlay().viewController();
        return !suggestion().isEmpty()
            && ((engine().inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty())
                || engine().bubbleOverlay().isPanelVisible());
    }

    // The document's text as a separate accessibility client reads it, in a process of its own;
    // nothing when it found no focused text or did not answer.
    std::optional<QString> witnessText() const
    {
        QProcess probe;
        probe.start(QStringLiteral(QB_ATSPI_TEXT_PROBE), {QString::number(pid())});
        if (!probe.waitForFinished(int(kWait * 1000)) || probe.exitCode() != 0)
            return std::nullopt;
        const QByteArray line = probe.readAllStandardOutput().trimmed();
        if (!line.startsWith("text "))
            return std::nullopt;
        return QUrl::fromPercentEncoding(line.mid(5));
    }

    // Types the text as a user does, a key every `keyGap` seconds, and returns when the document
    // holds it; `pause` starts when the last key went out (where the user's pause begins).
    void typeAndPause(const QString& typed, QElapsedTimer& pause, double keyGap = 0)
    {
        const QString before = fieldText().value_or(QString());
        for (qsizetype i = 0; i < typed.size() && keyGap > 0; ++i) {
            s().typeAsUser(typed.mid(i, 1));
            if (i + 1 < typed.size())
                s().waitFor([] { return false; }, keyGap);
        }
        if (keyGap <= 0)
            s().typeAsUser(typed);
        pause.start();
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == before + typed; }, kWait))
            << "the document has " << fieldText().value_or(QStringLiteral("<nothing>")).toStdString();
    }

    bool ranElsewhere = false;
    QString model;
    std::optional<test::TemporaryHome> home;
    std::shared_ptr<Offer> offer = std::make_shared<Offer>(Offer{QStringLiteral(" ran across the yard"), 0, 0});
    std::unique_ptr<base::NotificationCenter> notifications;
    std::unique_ptr<Learning> learning;
    EngineFactory factory;
    std::shared_ptr<CoreEngineHandle> handle;
    std::unique_ptr<DesktopProcess> application;
};

// The first words of a new document, then the user waits: the suggestion comes by itself, within
// 2 s of the last key, as it would in a field the engine reads at once.
class PauseDesktop : public QuietDesktop {};

TEST_P(PauseDesktop, TheFirstPhraseOfANewDocumentBringsASuggestionWithinTwoSecondsOfThePause)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    offer->seconds = 0.4; // the bundled model's answer to a short prompt on a busy machine
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(clickIntoDocument(app));
    // A read may fail while the application is busy: one that answers tells.
    std::optional<QString> text;
    ASSERT_TRUE(s().waitFor([&] { return (text = fieldText()).has_value(); }, kWait)) << "the document was never read";
    ASSERT_TRUE(text->isEmpty()) << "the document is not new: " << text->toStdString();
    QElapsedTimer pause;
    // At a writer's pace: the application's reads of a document it is still setting up lag behind
    // the keys.
    ASSERT_NO_FATAL_FAILURE(typeAndPause(QStringLiteral("The little dog"), pause, 0.12));
    constexpr double kWithin = 2.0;
    const bool shown = s().waitFor([&] { return suggestionOnScreen() && suggestion() == offer->text; }, kWait);
    const double after = double(pause.elapsed()) / 1000;
    std::printf("[ measured ] %s: the first suggestion %.2f s after the pause\n", app.name, after);
    ASSERT_TRUE(shown) << "no suggestion for the first phrase of a new document";
    EXPECT_LE(after, kWithin) << "the suggestion came " << after << " s after the pause";
}

const RealApp kPauseApps[] = {
    {"gedit", "/usr/bin/gedit", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, PauseDesktop, ::testing::ValuesIn(kPauseApps),
                         [](const auto& info) { return std::string(info.param.name); });

// Paused from the tray with a suggestion on screen, the user types on while paused; Resume reads
// the focused field at once, so the engine knows what was typed before the user types again
// (without waiting for a poll that may come seconds later, or for the next key).
class ResumeDesktop : public QuietDesktop {};

TEST_P(ResumeDesktop, ResumeReadsTheFocusedFieldAtOnce)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(clickIntoDocument(app));
    QElapsedTimer typed;
    ASSERT_NO_FATAL_FAILURE(typeAndPause(QStringLiteral("The little dog"), typed));
    ASSERT_TRUE(s().waitFor([&] { return suggestionOnScreen(); }, kWait)) << "no suggestion before the pause";

    const core::AppDelegate& c = engine().controller();
    // Three pauses in a row: a slow first read after Resume came in some of them, not all.
    for (const char* word : {" ran", " across", " the"}) {
        SCOPED_TRACE(word);
        handle->setEngineSuspended(true);
        ASSERT_TRUE(s().waitFor([&] { return !suggestionOnScreen(); }, kWait)) << "the suggestion stayed while paused";
        const QString before = witnessText().value_or(QString());
        s().typeAsUser(QString::fromLatin1(word));
        const QString expected = before + QString::fromLatin1(word);
        ASSERT_TRUE(s().waitFor([&] { return witnessText() == expected; }, kWait)) << "the document never had the word";

        constexpr double kAtOnce = 1.5; // a read takes a tenth of that; the fault took 2.3 s and more
        QElapsedTimer resumed;
        resumed.start();
        handle->setEngineSuspended(false);
        const bool read = s().waitFor([&] { return c.hasActiveTextField() && c.lastObservedTextBefore() == expected; }, kWait);
        const double after = double(resumed.elapsed()) / 1000;
        std::printf("[ measured ] %s: the field read %.2f s after Resume\n", app.name, after);
        ASSERT_TRUE(read) << "the field was never read after Resume";
        EXPECT_LE(after, kAtOnce) << "the field was read " << after << " s after Resume";
    }
}

const RealApp kResumeApps[] = {
    {"gedit", "/usr/bin/gedit", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, ResumeDesktop, ::testing::ValuesIn(kResumeApps),
                         [](const auto& info) { return std::string(info.param.name); });

// A suggestion on screen, then nobody touches anything for QB_IDLE_SECONDS (25 by default; 90 is
// the figure the program is held to): nothing is asked of the completion source, the suggestion
// on screen stays as it is, and this process (the engine, and the test looking once a second)
// uses at most 5% of one processor. Only the engine's poll of the focused field may wake it; a
// loop that never sleeps, or a suggestion made again and again, costs far more.
class IdleDesktop : public QuietDesktop {};

TEST_P(IdleDesktop, ASuggestionOnScreenStaysWhileNothingHappens)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(clickIntoDocument(app));
    // The document's first change renames its window ("*Untitled"), which moves the window's
    // contents: that is over before the words the suggestion follows.
    offer->text = QString();
    QElapsedTimer typed;
    ASSERT_NO_FATAL_FAILURE(typeAndPause(QStringLiteral("Dear Anna,"), typed));
    s().waitFor([] { return false; }, 1.0);
    offer->text = QStringLiteral(" for the lovely letter");
    ASSERT_NO_FATAL_FAILURE(typeAndPause(QStringLiteral(" thank you"), typed));
    ASSERT_TRUE(s().waitFor([&] {
        const core::AppDelegate& c = engine().controller();
        return suggestionOnScreen() && suggestion() == offer->text && !c.isDebounceArmed() && !c.isPostAcceptRetriggerPending();
    }, kWait)) << "no suggestion in " << app.name;
    // The ghost's fade-in and the reads that follow a show end before the quiet period begins.
    s().waitFor([] { return false; }, 2.0);
    ASSERT_TRUE(suggestionOnScreen());

    const double seconds = qEnvironmentVariableIntValue("QB_IDLE_SECONDS") > 0 ? qEnvironmentVariableIntValue("QB_IDLE_SECONDS") : 25;
    const int askedBefore = offer->asked;
    const QRect frameBefore = suggestionWindowOnScreen();
    const double cpuBefore = cpuSecondsOfThisProcess();
    const auto threadsBefore = cpuSecondsByThread();
    int replaced = 0;
    QString onScreen = suggestion();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds * 1000)) {
        // The main thread sleeps in its event loop between the looks, as the program's does: only
        // the program's own timers and events wake it.
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        // The engine's own state each second; the X server is asked only at the end (a
        // connection to it every second would cost this process more than the engine does).
        const QString now = engineShows() ? suggestion() : QString();
        if (now != onScreen) {
            ++replaced;
            std::printf("[ idle ] %.1f s: \"%s\" -> \"%s\"\n", clock.elapsed() / 1000.0, onScreen.toUtf8().constData(),
                        now.toUtf8().constData());
            onScreen = now;
        }
    }
    const double elapsed = double(clock.elapsed()) / 1000;
    const int asked = offer->asked - askedBefore;
    const double cpu = cpuSecondsOfThisProcess() - cpuBefore;
    std::printf("[ measured ] idle %s %.0f s: %d completion requests, %d suggestions replaced or hidden, %.2f CPU seconds\n",
                app.name, elapsed, asked, replaced, cpu);
    for (const auto& [name, after] : cpuSecondsByThread()) {
        const auto before = threadsBefore.find(name);
        const double used = after - (before == threadsBefore.end() ? 0.0 : before->second);
        if (used >= 0.01)
            std::printf("[ measured ]   thread %s: %.2f CPU seconds\n", name.toUtf8().constData(), used);
    }
    EXPECT_EQ(asked, 0) << "model work while nothing happened";
    EXPECT_EQ(replaced, 0) << "the suggestion on screen changed while nothing happened";
    EXPECT_EQ(suggestionWindowOnScreen(), frameBefore) << "the suggestion's window moved or went";
    EXPECT_LE(cpu, 0.05 * elapsed) << "the process kept a processor busy while nothing happened";
}

const RealApp kIdleApps[] = {
    {"mousepad", "/usr/bin/mousepad", Target::document, 60},
    {"gedit", "/usr/bin/gedit", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, IdleDesktop, ::testing::ValuesIn(kIdleApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
