// What the engine does when the user stops, or pauses the program and resumes it, with the engine
// composed as the program composes it (engineFactoryOver the Linux desktop the program chooses, the
// program's learning service; only the completion source answers with the test's text, and counts
// what it is asked) in real applications from Debian on the private desktop:
// - the first phrase typed into a new document, then a pause: a suggestion shows with no further
//   key;
// - Resume reads the focused field: what the user typed while the program was paused is known
//   before any key is typed after Resume;
// How soon each comes is reported here and held to its target (2 s after the pause, 1.5 s after
// Resume) by scripts/bench-desktop-latency on a quiet machine.
// - a suggestion on screen, or a watched field with nothing shown, and nobody touching anything:
//   no completion is asked for, what is on screen stays as it is, and the process spends next to
//   no processor time.
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace qb::app {
namespace {

using test::kWait;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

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

// Times each thread was switched out (it slept, or was preempted), by thread name, from /proc:
// near the number of its wake-ups.
std::map<QString, long long> switchesByThread()
{
    std::map<QString, long long> byName;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QString name;
        long long switches = 0;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        byName[name] += switches;
    }
    return byName;
}

// Counts the windows of this process shown or hidden (the engine's suggestion windows are its
// only ones) without waking it: the filter runs only on events that come anyway.
class WindowsShownOrHidden final : public QObject {
public:
    int count = 0;
    WindowsShownOrHidden() { QCoreApplication::instance()->installEventFilter(this); }
    ~WindowsShownOrHidden() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide)
            && (target->isWindowType() || (target->isWidgetType() && static_cast<QWidget*>(target)->isWindow())))
            ++count;
        return false;
    }
};

// The program's composition with its learning service; the completion source answers with the
// test's text (offer->offered) and counts what it is asked.
class QuietDesktop : public test::EngineOnDesktop, public ::testing::WithParamInterface<RealApp> {
protected:
    QuietDesktop() { offer->offered = QStringLiteral(" ran across the yard"); }

    // The application started with a new document of its own, then the engine composed as the
    // program composes it, then a click into the document: the engine watches it and the
    // keyboard is there.
    void startInNewDocument(const RealApp& app)
    {
        ASSERT_NO_FATAL_FAILURE(launch(app));
        ASSERT_NO_FATAL_FAILURE(compose({.learning = true, .offering = true}));
        realapps::clickAt(realapps::windowOf(pid()).center());
        ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); }, app.startSeconds))
            << "the engine never watched the document, or the keyboard is elsewhere";
    }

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
};

// The first words of a new document, then the user waits: the suggestion comes by itself, as it
// would in a field the engine reads at once (a hold that only the next key ends never brings it).
class PauseDesktop : public QuietDesktop {};

TEST_P(PauseDesktop, TheFirstPhraseOfANewDocumentBringsASuggestionAtThePause)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    offer->seconds = 0.4; // the bundled model's answer to a short prompt on a busy machine
    ASSERT_NO_FATAL_FAILURE(startInNewDocument(app));
    // A read may fail while the application is busy: one that answers tells.
    std::optional<QString> text;
    ASSERT_TRUE(s().waitFor([&] { return (text = fieldText()).has_value(); }, kWait)) << "the document was never read";
    ASSERT_TRUE(text->isEmpty()) << "the document is not new: " << text->toStdString();
    QElapsedTimer pause;
    // At a writer's pace: the application's reads of a document it is still setting up lag behind
    // the keys.
    ASSERT_NO_FATAL_FAILURE(typeAndPause(QStringLiteral("The little dog"), pause, 0.12));
    const bool shown = s().waitFor([&] { return suggestionOnScreen() && suggestion() == *offer->offered; }, kWait);
    const double after = double(pause.elapsed()) / 1000;
    std::printf("[ measured ] %s: the first suggestion %.2f s after the pause\n", app.name, after);
    ASSERT_TRUE(shown) << "no suggestion for the first phrase of a new document";
}

const RealApp kPauseApps[] = {
    {"gedit", "/usr/bin/gedit", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, PauseDesktop, ::testing::ValuesIn(kPauseApps),
                         [](const auto& info) { return std::string(info.param.name); });

// Paused from the tray with a suggestion on screen, the user types on while paused; Resume reads
// the focused field, so the engine knows what was typed before the user types again (without
// waiting for the next key).
class ResumeDesktop : public QuietDesktop {};

TEST_P(ResumeDesktop, ResumeReadsTheFocusedField)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    ASSERT_NO_FATAL_FAILURE(startInNewDocument(app));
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

        QElapsedTimer resumed;
        resumed.start();
        handle->setEngineSuspended(false);
        const bool read = s().waitFor([&] { return c.hasActiveTextField() && c.lastObservedTextBefore() == expected; }, kWait);
        const double after = double(resumed.elapsed()) / 1000;
        std::printf("[ measured ] %s: the field read %.2f s after Resume\n", app.name, after);
        ASSERT_TRUE(read) << "the field was never read after Resume";
    }
}

const RealApp kResumeApps[] = {
    {"gedit", "/usr/bin/gedit", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, ResumeDesktop, ::testing::ValuesIn(kResumeApps),
                         [](const auto& info) { return std::string(info.param.name); });

// Nobody touches anything for QB_IDLE_SECONDS (90 by default, the period the program's idle
// targets are set for), with a suggestion on screen or with the field watched and nothing shown:
// nothing is asked of the completion source, what is on screen stays as it is, and this process
// spends little processor time (the bounds below). The test does nothing meanwhile, so the time is
// the engine's. What the last key still brings falls in the period, as it does for the user who
// stops typing: a few seconds of looks at the focused field at full pace and one walk of the
// window for its text; a shorter period weighs that more against the same bounds (the figure is
// scaled to 90 s). A loop that never sleeps, a poll that never slows, a walk made again and again
// or a suggestion made again costs more. The time is the process's own (user and system), which
// other work on the machine does not add to.
class IdleDesktop : public QuietDesktop {
protected:
    // Types a greeting into a new document; with `offered` the suggestion that follows is on
    // screen and settled, without it the engine watches the field and shows nothing.
    void writeAndStop(const QString& offered)
    {
        ASSERT_NO_FATAL_FAILURE(startInNewDocument(GetParam()));
        // The document's first change renames its window ("*Untitled"), which moves the window's
        // contents: that is over before the words the suggestion follows.
        offer->offered = QString();
        QElapsedTimer typed;
        ASSERT_NO_FATAL_FAILURE(typeAndPause(QStringLiteral("Dear Anna,"), typed));
        s().waitFor([] { return false; }, 1.0);
        // An empty offer answers every request with nothing (no offer at all lets the model answer).
        offer->offered = offered;
        ASSERT_NO_FATAL_FAILURE(typeAndPause(QStringLiteral(" thank you"), typed));
        const core::AppDelegate& c = engine().controller();
        ASSERT_TRUE(s().waitFor([&] {
            const bool settled = !c.isDebounceArmed() && !c.isPostAcceptRetriggerPending();
            if (offered.isEmpty())
                return settled && c.hasActiveTextField() && c.lastObservedTextBefore().value_or(QString()).endsWith(QStringLiteral(" thank you"));
            return settled && suggestionOnScreen() && suggestion() == offered;
        }, kWait)) << (offered.isEmpty() ? "the engine never read the greeting in " : "no suggestion in ") << GetParam().name;
        // The ghost's fade-in, a request for nothing and the reads that follow end before the
        // quiet period begins.
        s().waitFor([] { return false; }, 2.0);
        ASSERT_EQ(suggestionOnScreen(), !offered.isEmpty());
    }

    // Nobody touches anything; what changed meanwhile, and the process's CPU seconds per 90 s
    // (printed with its threads' shares, `label` naming the figure).
    struct Quiet {
        int asked = 0;
        int replaced = 0;
        bool windowKept = false;
        double cpuPer90s = 0;
    };
    Quiet stayQuiet(const char* label)
    {
        const double seconds = qEnvironmentVariableIntValue("QB_IDLE_SECONDS") > 0 ? qEnvironmentVariableIntValue("QB_IDLE_SECONDS") : 90;
        const int askedBefore = offer->asked;
        const QRect frameBefore = suggestionWindowOnScreen();
        const double cpuBefore = cpuSecondsOfThisProcess();
        const auto threadsBefore = cpuSecondsByThread();
        const auto switchesBefore = switchesByThread();
        Quiet quiet;
        const QString onScreen = engineShows() ? suggestion() : QString();
        // The test itself never wakes the process meanwhile: the main thread sleeps in its event
        // loop for the whole period, as the program's does, so only the program's own timers and
        // events wake it and the figure is the program's. A suggestion that comes or goes shows
        // or hides a window; one replaced in place is seen in the engine's state at the end.
        WindowsShownOrHidden windows;
        QElapsedTimer clock;
        clock.start();
        QEventLoop idle;
        QTimer::singleShot(int(seconds * 1000), &idle, &QEventLoop::quit);
        idle.exec();
        const double elapsed = double(clock.elapsed()) / 1000;
        const QString now = engineShows() ? suggestion() : QString();
        quiet.replaced = windows.count + (now != onScreen ? 1 : 0);
        if (quiet.replaced)
            std::printf("[ idle ] %d windows shown or hidden; \"%s\" -> \"%s\"\n", windows.count, onScreen.toUtf8().constData(),
                        now.toUtf8().constData());
        quiet.asked = offer->asked - askedBefore;
        const double cpu = cpuSecondsOfThisProcess() - cpuBefore;
        quiet.cpuPer90s = cpu * 90 / elapsed;
        quiet.windowKept = suggestionWindowOnScreen() == frameBefore;
        std::printf("[ measured ] %s %s %.0f s: %d completion requests, %d suggestions replaced or hidden, %.2f CPU seconds\n",
                    label, GetParam().name, elapsed, quiet.asked, quiet.replaced, cpu);
        const auto switchesAfter = switchesByThread();
        for (const auto& [name, after] : cpuSecondsByThread()) {
            const auto before = threadsBefore.find(name);
            const double used = after - (before == threadsBefore.end() ? 0.0 : before->second);
            const auto switchedBefore = switchesBefore.find(name);
            const auto switchedAfter = switchesAfter.find(name);
            const long long switched = (switchedAfter == switchesAfter.end() ? 0 : switchedAfter->second)
                - (switchedBefore == switchesBefore.end() ? 0 : switchedBefore->second);
            if (used >= 0.01 || switched > 0)
                std::printf("[ measured ]   thread %s: %.2f CPU seconds, %lld wake-ups\n", name.toUtf8().constData(), used, switched);
        }
        return quiet;
    }
};

// CPU seconds per 90 s with nothing happening, with a suggestion shown and with nothing shown; the
// sanitizer build does the same work several times slower, and with a suggestion shown its
// instrumented accessibility thread, looking at the caret's line, costs more again on a machine
// busy with the rest of the suite (2.1 s measured there), so its bound for that case stays at 4.5 s.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSanitizerSlowdown = 3.75;
constexpr double kSanitizerShownBound = 4.5;
#else
constexpr double kSanitizerSlowdown = 1;
constexpr double kSanitizerShownBound = 0;
#endif
// The program's idle targets: 0.5 s with a suggestion shown, 0.2 s with nothing shown (the walk of
// the window that follows the last key falls in the period and is most of it).
constexpr double kIdleCpuSecondsPer90sShown = kSanitizerShownBound > 0 ? kSanitizerShownBound : 0.5;
constexpr double kIdleCpuSecondsPer90sNothingShown = 0.2 * kSanitizerSlowdown;

TEST_P(IdleDesktop, ASuggestionOnScreenStaysWhileNothingHappens)
{
    if (ranElsewhere)
        return;
    ASSERT_NO_FATAL_FAILURE(writeAndStop(QStringLiteral(" for the lovely letter")));
    const Quiet quiet = stayQuiet("idle");
    EXPECT_EQ(quiet.asked, 0) << "model work while nothing happened";
    EXPECT_EQ(quiet.replaced, 0) << "the suggestion on screen changed while nothing happened";
    EXPECT_TRUE(quiet.windowKept) << "the suggestion's window moved or went";
    EXPECT_LE(quiet.cpuPer90s, kIdleCpuSecondsPer90sShown) << "the process kept a processor busy while nothing happened";
}

// The field watched and nothing shown (the completion source offered nothing for it): no
// completion is asked for again, nothing appears, and the process sleeps as it does with a
// suggestion shown.
TEST_P(IdleDesktop, AWatchedFieldWithNothingShownStaysQuiet)
{
    if (ranElsewhere)
        return;
    ASSERT_NO_FATAL_FAILURE(writeAndStop(QString()));
    const Quiet quiet = stayQuiet("idle-nothing-shown");
    EXPECT_EQ(quiet.asked, 0) << "model work while nothing happened";
    EXPECT_EQ(quiet.replaced, 0) << "something was shown while nothing happened";
    EXPECT_FALSE(suggestionOnScreen()) << "a suggestion appeared while nothing happened";
    EXPECT_LE(quiet.cpuPer90s, kIdleCpuSecondsPer90sNothingShown) << "the process kept a processor busy while nothing happened";
}

const RealApp kIdleApps[] = {
    {"mousepad", "/usr/bin/mousepad", Target::document, 60},
    {"gedit", "/usr/bin/gedit", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, IdleDesktop, ::testing::ValuesIn(kIdleApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
