#include "Soak.h"

#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Base/io/Resources.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/MainThreadWatchdog.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "SoakLog.h"
#include "SoakWindows.h"
#include "StallStacks.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>

#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace soak {

using qb::test::realapps::Target;
namespace realapps = qb::test::realapps;

namespace {

const RealApp kApps[] = {
    {"mousepad", "/usr/bin/mousepad", Target::document, 60},
    {"gedit", "/usr/bin/gedit", Target::document, 60},
    {"firefox", "/usr/bin/firefox-esr", Target::textarea, 120},
};
constexpr int kKilledApp = 1; // gedit

// What the stories are made of: the bundled model's own kind of text.
const char* kSentences[] = {
    "Once upon a time there was a little girl named Lily.",
    "She loved to play in the park with her friends.",
    "One day she saw a big red ball under a tree.",
    "Tom was a happy boy who liked to run and jump.",
    "The dog barked at the cat and the cat ran away.",
    "Mom said they could go to the beach after lunch.",
    "The sun was bright and the sky was very blue.",
    "He found a shiny stone and put it in his pocket.",
    "They sat by the river and ate their apples together.",
    "The little bird sang a sweet song in the morning.",
    "She wanted to help her friend find the lost toy.",
    "At night they looked at the stars and made a wish.",
};

} // namespace

bool Soak::suggestionOnScreen() const
{
    qb::core::Engine* e = engine();
    if (!e)
        return false;
    auto* vc = e->inlineOverlay().viewController();
    const bool ghost = e->inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty();
    const bool bubble = e->bubbleOverlay().isPanelVisible()
        && !e->controller().suggestionController().currentSuggestionText().isEmpty();
    return (ghost || bubble) && !e->controller().isDebounceArmed();
}

bool Soak::watches(const RunningApp& app) const
{
    qb::core::Engine* e = engine();
    auto* ax = e ? e->accessibilityService() : nullptr;
    return ax && realapps::ofApplication(ax->observedPid(), app.pid()) && ax->hasCurrentTextField();
}

void Soak::sample()
{
    qb::core::Engine* e = engine();
    const auto summary = e ? e->completionMetricsSummary() : std::nullopt;
    if (!summary)
        return;
    const std::int64_t shown = summary->completionsShown;
    if (e != m_countedEngine || shown < m_lastShown) { // a new engine counts from zero
        m_countedEngine = e;
        m_lastShown = 0;
    }
    std::int64_t recalls = 0;
    {
        std::lock_guard lock(g_logMutex);
        recalls = g_recallsPainted;
    }
    const std::int64_t recalled = recalls - m_lastRecalls;
    m_lastRecalls = recalls;
    m_totalRecalls += recalled;
    const std::int64_t added = shown - m_lastShown + recalled;
    m_lastShown = shown;
    if (added <= 0)
        return;
    m_totalShown += added;
    m_shownPerMinute[int(runSeconds() / 60)] += int(added);
    m_lastShownAt = runSeconds();
    for (Restart& r : m_restarts)
        if (!r.nextSuggestionAt)
            r.nextSuggestionAt = runSeconds();
}

bool Soak::launch(RunningApp& app)
{
    QString error;
    const auto recipe = realapps::launchRecipe(*app.app, m_home + QStringLiteral("/") + QLatin1String(app.app->name), &error);
    if (!recipe) {
        m_failures << QStringLiteral("%1: %2").arg(QLatin1String(app.app->name), error);
        return false;
    }
    // Starting a program forks this process, which holds the model: the driver's time, not the
    // program's (a user's applications are not started from inside the program).
    driverBlocks([&] { app.process = DesktopProcess::start(recipe->argv, recipe->environment, false, -1, &error); });
    if (!app.process || !waitUntil([&] { return !offMain([&] { return realapps::windowOf(app.pid()); }).isEmpty(); }, app.app->startSeconds)) {
        m_failures << QStringLiteral("%1 never showed a window %2").arg(QLatin1String(app.app->name), error);
        return false;
    }
    // The window settles (placed, sized, its text focused) before the user types.
    QRect frame;
    QElapsedTimer unchanged;
    unchanged.start();
    waitUntil([&] {
        const QRect now = offMain([&] { return realapps::windowOf(app.pid()); });
        if (now != frame) {
            frame = now;
            unchanged.restart();
        }
        return unchanged.elapsed() >= 1500;
    }, app.app->startSeconds);
    app.wordsSinceCleared = 0;
    return true;
}

bool Soak::focus(RunningApp& app)
{
    ++m_switches;
    for (int attempt = 0; attempt < 3; ++attempt) {
        offMain([&] { return activate(app.pid()); });
        if (waitUntil([&] { return watches(app) && offMain([&] { return realapps::inputFocusIn(app.pid()); }); }, 5)) {
            for (Restart& r : m_restarts)
                if (!r.watchingAt)
                    r.watchingAt = runSeconds();
            return true;
        }
        // A document that lost its keyboard focus gets it back from a click into its middle.
        if (!realapps::isBrowser(*app.app))
            offMain([&] {
                realapps::clickAt(realapps::windowOf(app.pid()).center());
                return true;
            });
    }
    ++m_unwatchedSwitches;
    step(QStringLiteral("the engine does not watch %1's text after the switch; typing anyway").arg(QLatin1String(app.app->name)));
    return false;
}

void Soak::typeSentence(RunningApp& app, std::mt19937& random)
{
    if (app.wordsSinceCleared > 250) {
        // A fresh page now and then, so the documents stay the size people write.
        offMain([&] {
            s().pressChordAsUser({XK_Control_L}, XK_a);
            s().pressKeyAsUser(XK_BackSpace);
            return true;
        });
        spin(0.3);
        app.wordsSinceCleared = 0;
    }
    const QString sentence = QString::fromLatin1(kSentences[random() % std::size(kSentences)]);
    for (const QString& word : sentence.split(u' ')) {
        offMain([&] {
            s().typeAsUser(word + QLatin1Char(' '));
            return true;
        });
        ++m_words;
        ++app.wordsSinceCleared;
        spin(0.12);
    }
    // The user stops after the sentence: a suggestion may show.
    for (Restart& r : m_restarts)
        if (r.watchingAt && !r.pausedAt)
            r.pausedAt = runSeconds();
    if (!waitUntil([&] { return suggestionOnScreen(); }, 2.0))
        return;
    spin(0.3); // read it
    if (!suggestionOnScreen())
        return;
    const unsigned choice = random() % 10;
    if (choice < 5) {
        offMain([&] {
            s().pressKeyAsUser(XK_Tab);
            return true;
        });
        ++m_accepts;
        spin(0.4);
    } else if (choice < 8) {
        offMain([&] {
            s().pressKeyAsUser(XK_Escape);
            return true;
        });
        ++m_dismissals;
        spin(0.2);
    } else {
        ++m_typedOver;
    }
}

bool Soak::trayAction(const QString& title)
{
    m_program->shell().tray().refresh();
    std::function<QAction*(QMenu&)> find = [&](QMenu& menu) -> QAction* {
        for (QAction* a : menu.actions()) {
            if (a->menu())
                if (QAction* inner = find(*a->menu()))
                    return inner;
            if (a->text().remove(u'&').startsWith(title))
                return a;
        }
        return nullptr;
    };
    QAction* action = find(m_program->shell().tray().menu());
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    return true;
}

void Soak::restartBus(int which)
{
    step(QStringLiteral("restarting the accessibility bus (%1 of %2)").arg(which).arg(m_busRestarts > 0 ? m_busRestarts : 2));
    const double started = runSeconds();
    bool back = false;
    driverBlocks([&] { back = s().restartAccessibilityBus(); });
    if (!back) {
        m_failures << QStringLiteral("the accessibility bus did not come back (restart %1)").arg(which);
        return;
    }
    const double answered = runSeconds();
    step(QStringLiteral("the new accessibility bus answers"));
    // GTK's and Firefox's accessibility bridges stay with the bus they started on: the
    // applications are started again, as after a session restart, to be on the new one.
    spin(2); // the bus's registry comes up after its name
    for (RunningApp& app : m_apps) {
        step(QStringLiteral("starting %1 again on the new bus").arg(QLatin1String(app.app->name)));
        driverBlocks([&] {
            app.process->stop();
            app.process.reset();
        });
        launch(app);
    }
    m_restarts.push_back({QStringLiteral("accessibility bus restart %1").arg(which), answered, std::nullopt, runSeconds(), started});
}

void Soak::restartWindowManager()
{
    step(QStringLiteral("restarting the window manager (openbox --replace)"));
    QString error;
    driverBlocks([&] {
        m_windowManager = DesktopProcess::start({QStringLiteral("/usr/bin/openbox"), QStringLiteral("--replace"),
                                                 QStringLiteral("--sm-disable")},
                                                {}, false, -1, &error);
    });
    // Managed again once the new one has its check window up and the applications' frames back.
    const bool managed = m_windowManager && waitUntil([&] {
        for (const RunningApp& app : m_apps)
            if (offMain([&] { return realapps::windowOf(app.pid()); }).isEmpty())
                return false;
        return true;
    }, 30);
    if (!managed)
        m_failures << QStringLiteral("the applications' windows were not managed again after the window manager restart %1").arg(error);
    m_restarts.push_back({QStringLiteral("window manager restart"), runSeconds(), std::nullopt});
    step(QStringLiteral("the window manager runs again"));
}

void Soak::killAndRestart(RunningApp& app)
{
    step(QStringLiteral("killing %1 (SIGKILL)").arg(QLatin1String(app.app->name)));
    ::kill(-app.pid(), SIGKILL);
    driverBlocks([&] { app.process->stop(); });
    app.process.reset();
    spin(2);
    step(QStringLiteral("starting %1 again").arg(QLatin1String(app.app->name)));
    if (launch(app))
        m_restarts.push_back({QStringLiteral("%1 killed and started again").arg(QLatin1String(app.app->name)), runSeconds(), std::nullopt});
}

void Soak::pauseAndResume(RunningApp& app)
{
    step(QStringLiteral("pausing from the tray (Pause for 30 Minutes)"));
    if (!trayAction(QStringLiteral("Pause for 30 Minutes"))) {
        m_failures << QStringLiteral("the tray offers no Pause for 30 Minutes");
        return;
    }
    // What showed before the pause is counted before it (the count is read four times a second).
    sample();
    const std::int64_t before = m_totalShown;
    std::mt19937 random(7);
    for (int i = 0; i < 3; ++i)
        typeSentence(app, random);
    if (m_totalShown != before)
        m_failures << QStringLiteral("%1 suggestions shown while paused").arg(m_totalShown - before);
    step(QStringLiteral("resuming from the tray"));
    if (!trayAction(QStringLiteral("Resume")))
        m_failures << QStringLiteral("the tray offers no Resume while paused");
    m_restarts.push_back({QStringLiteral("resume after pause"), runSeconds(), std::nullopt});
}

int Soak::run()
{
    g_runClock.start();
    step(QStringLiteral("starting the private desktop"));
    if (!s().ok()) {
        std::printf("the private desktop did not start: %s\n", qPrintable(s().error()));
        return 2;
    }
    const QString model = qb::base::findResource(qb::base::kBundledModelResource).value_or(QString());
    if (model.isEmpty()) {
        std::printf("the bundled model is missing from the build tree\n");
        return 2;
    }
    for (const RealApp& app : kApps)
        if (::access(app.program, X_OK) != 0) {
            std::printf("%s is missing (run scripts/bootstrap)\n", app.program);
            return 2;
        }

    // The file's name says which chat template the model takes, as a downloaded model's does.
    const QString chosen = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("stories260K-chat.gguf"));
    if (!QFile::copy(model, chosen)) {
        std::printf("cannot copy the bundled model to %s\n", qPrintable(chosen));
        return 2;
    }
    step(QStringLiteral("starting the program with the bundled model"));
    // As the program itself does: the accessibility bus is asked for while the rest is built.
    qb::platform::AtspiAccessibility::connectEarly();
    m_program = std::make_unique<qb::app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    m_program->settings().setHasCompletedOnboarding(true);
    m_program->settings().setLearningIntroShown(true);
    m_program->settings().setModelPath(chosen);
    // As the program itself starts: in the event loop's next turn.
    m_program->startInNextTurn();
    if (m_stallStacks > 0)
        startStallStacks(m_stallStacks);
    if (!waitUntil([&] { return handle() && handle()->isModelLoaded() && engine()->accessibilityService(); }, 180)) {
        std::printf("the program's engine did not load the model\n");
        return 2;
    }
    m_sampler = std::make_unique<QTimer>();
    QObject::connect(m_sampler.get(), &QTimer::timeout, [this] { sample(); });
    m_sampler->start(250);

    for (const RealApp& app : kApps) {
        step(QStringLiteral("launching %1").arg(QLatin1String(app.name)));
        m_apps.push_back({&app, nullptr});
        if (!launch(m_apps.back())) {
            report();
            return 1;
        }
    }
    m_resources.push_back({QStringLiteral("start"), sampleResources()});

    size_t current = 0; // the application typed into
    // The events of the run, at fractions of its length.
    struct Event {
        double at;
        std::function<void()> run;
        bool done = false;
    };
    double total = m_minutes * 60;
    std::vector<Event> events;
    if (m_busRestarts > 0) {
        // The bus restarts alone: a warm-up, then one a minute, each followed by typing.
        constexpr double kWarmUp = 40, kEvery = 60;
        total = kWarmUp + kEvery * m_busRestarts;
        events.push_back({kWarmUp / 2, [&] { m_resources.push_back({QStringLiteral("after warm-up"), sampleResources()}); }});
        for (int i = 1; i <= m_busRestarts; ++i)
            events.push_back({kWarmUp + kEvery * (i - 1), [&, i] { restartBus(i); }});
    } else {
        const double warmUp = std::min(120.0, total * 0.15);
        events = {
            {warmUp, [&] { m_resources.push_back({QStringLiteral("after warm-up"), sampleResources()}); }},
            {total * 0.20, [&] { pauseAndResume(m_apps[current]); }},
            {total * 0.30, [&] { restartBus(1); }},
            {total * 0.45, [&] { restartWindowManager(); }},
            {total * 0.50, [&] { m_resources.push_back({QStringLiteral("middle"), sampleResources()}); }},
            {total * 0.60, [&] { killAndRestart(m_apps[kKilledApp]); }},
            {total * 0.75, [&] { restartBus(2); }},
        };
    }

    std::mt19937 random(2026);
    int sentencesHere = 0;
    step(QStringLiteral("typing"));
    focus(m_apps[current]);
    while (runSeconds() < total) {
        for (Event& e : events)
            if (!e.done && runSeconds() >= e.at) {
                e.done = true;
                e.run();
                focus(m_apps[current]);
            }
        typeSentence(m_apps[current], random);
        if (++sentencesHere >= 4) { // a focus switch every few sentences
            sentencesHere = 0;
            current = (current + 1) % m_apps.size();
            focus(m_apps[current]);
        }
    }
    sample();
    m_typingEndedAt = runSeconds();
    m_resources.push_back({QStringLiteral("end"), sampleResources()});
    // Once the user stops, the program goes quiet: the main loop turns seldom (the driver's own
    // waiting below, a check every 50 ms, turns it too).
    step(QStringLiteral("the user stops typing"));
    waitUntil([] { return false; }, 5);
    const std::uint64_t turnsBefore = m_program->watchdog().turns();
    waitUntil([] { return false; }, kQuietSeconds);
    m_idleTurnsPerSecond = double(m_program->watchdog().turns() - turnsBefore) / kQuietSeconds;
    m_programStall = std::max(m_programStall, m_program->watchdog().takeLongestStall());
    step(QStringLiteral("done; quitting the program"));

    bool drained = false;
    m_program->terminate([&drained] { drained = true; });
    if (!waitUntil([&] { return drained; }, 30))
        m_failures << QStringLiteral("the engine did not drain at quit");
    report();
    m_sampler.reset();
    m_program.reset();
    QCoreApplication::processEvents();
    for (RunningApp& app : m_apps)
        app.process.reset();
    m_windowManager.reset();
    return m_failures.isEmpty() ? 0 : 1;
}

} // namespace soak
