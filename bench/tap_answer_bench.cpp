// How long a held accept press waits for the key tap's answer on a private X11 desktop, with the
// production taps (X11 key grab on the key-monitor thread, the key tap's own decision with a
// suggestion on screen) and the machine loaded as asked. The desktop holds the keyboard frozen
// while it waits, and passes the press to the application when the 500 ms budget runs out, so a
// slow answer is a Tab typed into the document instead of an accept.
//
// Each press is another program's XTest Tab into the Qt field application; the figure is the
// desktop's own, from the question to the answer (X11EventTaps::answerTimes), with the part
// before the tap's thread began deciding. Load: busy programs beside it (each in a session of its
// own, `--shape` for the others) and, with `--spin`, threads of this process spinning as the
// model's worker threads do while a suggestion is generated, at the nice value `--spin-nice`.
//
//   tap_answer_bench [--presses N] [--busy N] [--shape programs|build|children] [--spin N] [--spin-nice K]
//
// Exits non-zero when a press went unanswered or a figure is missing.
#include "bench/BenchSupport.h"

#include "AutoCompleteCore/input/KeyTap.h"
#include "AutoCompleteCore/input/TapGate.h"
#include "Base/runtime/QtMainLoop.h"
#include "Platform/linux/X11EventTaps.h"
#include "Platform/linux/X11KeySynthesis.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tools/desktopsession/DesktopSession.h"

#include <X11/Xlib.h> // last: its macros
#include <X11/keysym.h>

namespace {

struct Options {
    int presses = 200;
    int busy = 0;
    qb::bench::BusyLoad::Shape shape = qb::bench::BusyLoad::Shape::programs;
    int spin = 0;
    int spinNice = 0;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v)
            return false;
        if (!std::strcmp(a, "--presses"))
            o.presses = std::max(1, std::atoi(v));
        else if (!std::strcmp(a, "--busy"))
            o.busy = std::max(0, std::atoi(v));
        else if (!std::strcmp(a, "--spin"))
            o.spin = std::max(0, std::atoi(v));
        else if (!std::strcmp(a, "--spin-nice"))
            o.spinNice = std::atoi(v);
        else if (!std::strcmp(a, "--shape") && !std::strcmp(v, "programs"))
            o.shape = qb::bench::BusyLoad::Shape::programs;
        else if (!std::strcmp(a, "--shape") && !std::strcmp(v, "build"))
            o.shape = qb::bench::BusyLoad::Shape::build;
        else if (!std::strcmp(a, "--shape") && !std::strcmp(v, "children"))
            o.shape = qb::bench::BusyLoad::Shape::children;
        else
            return false;
        ++i;
    }
    return true;
}

// Pumps the Qt loop until `condition` holds or `seconds` pass.
template <class F>
bool pumpUntil(F condition, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > qint64(seconds * 1000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(1000);
    }
    return true;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: tap_answer_bench [--presses N] [--busy N] [--shape programs|build|children] [--spin N] [--spin-nice K]\n",
                   stderr);
        return 2;
    }
    qb::test::DesktopSession& desktop = qb::test::DesktopSession::shared();
    if (!desktop.ok()) {
        std::fprintf(stderr, "tap_answer_bench: the private desktop did not start: %s\n", qPrintable(desktop.error()));
        return 2;
    }
    qb::base::QtMainLoop loop;
    auto ledger = std::make_shared<qb::platform::X11SyntheticKeyLedger>();
    auto taps = qb::platform::X11EventTaps::open(loop, ledger);
    Display* keyboard = XOpenDisplay(nullptr);
    if (!taps || !keyboard) {
        std::fputs("tap_answer_bench: no X11 key taps or no display\n", stderr);
        return 2;
    }

    // The key tap as the engine installs it, with a suggestion of the field application on screen.
    auto gate = std::make_shared<qb::core::TapGate>();
    const QString bundle = QStringLiteral("bench.fields");
    gate->update([&](qb::core::TapGate::State& s) {
        s.lastBundleID = bundle;
        s.visibleSuggestionBundleID = bundle;
    });
    qb::core::KeyTapEnvironment env;
    env.taps = taps.get();
    env.loop = &loop;
    env.ghostVisible = [] { return true; };
    env.cancelTypedInsertions = [] { return false; };
    auto tap = qb::core::KeyTap::create(gate, env, {}, true);
    tap->installEventTap();
    if (!pumpUntil([&] { return !taps->grabbedKeys().empty(); }, 10)) {
        std::fputs("tap_answer_bench: the accept key was never grabbed\n", stderr);
        return 2;
    }
    qb::test::FieldsApp& fields = desktop.qtApp();
    if (!fields.setText(QStringLiteral("multi"), QString()) || !fields.focus(QStringLiteral("multi"))) {
        std::fputs("tap_answer_bench: the field application did not take the focus\n", stderr);
        return 2;
    }

    std::atomic<bool> spinning = true;
    std::vector<std::thread> spinners;
    for (int i = 0; i < o.spin; ++i)
        spinners.emplace_back([&, nice = o.spinNice] {
            setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice);
            volatile unsigned long n = 0;
            while (spinning.load(std::memory_order_relaxed))
                n = n + 1;
        });
    qb::bench::BusyLoad busy;
    if (o.busy > 0)
        busy.start(o.busy, 600, o.shape);
    const QString loadBefore = qb::bench::machineLoadText();

    std::vector<double> waited;
    waited.reserve(std::size_t(o.presses));
    double slowestReach = 0, slowest = 0;
    int missing = 0;
    for (int i = 0; i < o.presses; ++i) {
        const int asked = taps->answerTimes().asked;
        qb::test::pressKeyWithXTest(keyboard, XK_Tab);
        XFlush(keyboard);
        if (!pumpUntil([&] { return taps->answerTimes().asked > asked; }, 10)) {
            ++missing;
            continue;
        }
        const auto t = taps->answerTimes();
        waited.push_back(t.lastMs);
        slowest = t.slowestMs;
        slowestReach = t.slowestReachMs;
        usleep(20 * 1000); // a typist's pace
    }
    const QString loadAfter = qb::bench::machineLoadText();
    busy.stop();
    spinning = false;
    for (auto& t : spinners)
        t.join();
    tap->stop();
    XCloseDisplay(keyboard);

    const int unanswered = taps->answerTimes().unanswered;
    std::printf("held Tab presses: %d asked, %zu answered times read, %d unanswered within the budget, %d never asked\n",
                o.presses, waited.size(), unanswered, missing);
    std::printf("load: %d busy programs (%s), %d spinning threads of this process at nice %d; loadavg %s -> %s\n", o.busy,
                qb::bench::BusyLoad::name(o.shape), o.spin, o.spinNice, qPrintable(loadBefore), qPrintable(loadAfter));
    if (waited.empty()) {
        std::puts("no figure: no press was answered");
        return 1;
    }
    std::printf("answer time: median %.2f ms, p99 %.2f ms, max %.2f ms (of which %.2f ms before the tap's thread began deciding)\n",
                percentile(waited, 0.5), percentile(waited, 0.99), slowest, slowestReach);
    return unanswered == 0 && missing == 0 ? 0 : 1;
}
