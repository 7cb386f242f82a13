// The key tap's decision for one key press, timed call by call: median and 99th percentile per
// path. The callback runs on the key-monitor thread for every key the user types, so its cost is
// typing latency in every application.
//
//     build/bench/keytap_bench [iterations]
#include "AutoCompleteCore/input/KeyTap.h"
#include "AutoCompleteCore/input/TapGate.h"
#include "Base/runtime/ManualMainLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace qb;
using Clock = std::chrono::steady_clock;

namespace {

struct Path {
    const char* name;
    int keyCode;
    std::uint64_t flags;
    QString text;
    bool ghost;
};

void report(const char* name, std::vector<double>& ns)
{
    std::sort(ns.begin(), ns.end());
    const double median = ns[ns.size() / 2];
    const double p99 = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    std::printf("%-34s median %7.0f ns   p99 %7.0f ns   (%zu calls)\n", name, median, p99, ns.size());
}

} // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 200000;
    base::ManualMainLoop loop;
    auto gate = std::make_shared<core::TapGate>();
    // A realistic settings load: per-application keys for fifty applications.
    core::PerAppKeyMap perApp;
    for (int i = 0; i < 50; ++i)
        perApp.insert(QStringLiteral("com.example.app%1").arg(i), core::AcceptKeyOverride{i % 3 ? 48 : -1, 0});
    gate->setPerAppKeyOverrides(perApp, perApp, {});
    gate->update([](core::TapGate::State& s) {
        s.lastBundleID = QStringLiteral("com.example.app7");
        s.visibleSuggestionBundleID = QStringLiteral("com.example.app7");
    });

    std::atomic<bool> ghost = false;
    core::KeyTapEnvironment env;
    env.loop = &loop;
    env.ghostVisible = [&] { return ghost.load(std::memory_order_relaxed); };
    env.cancelTypedInsertions = [] { return false; };
    env.typedUnicodeBundleIDs = {QStringLiteral("ch.protonmail.desktop")};
    env.now = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
    auto tap = core::KeyTap::create(gate, env, {}, true);

    const Path paths[] = {
        {"character key, no ghost", 0, 0, QStringLiteral("a"), false},
        {"character key, ghost visible", 0, 0, QStringLiteral("a"), true},
        {"Tab, ghost visible (accept)", 48, 0, QString(), true},
        {"Right Arrow, ghost visible (word)", 124, 0, QString(QChar(0xF703)), true},
        {"Escape, ghost visible (dismiss)", 53, 0, QString(), true},
        {"Command-C, no ghost", 8, 0x100000, QStringLiteral("c"), false},
    };
    for (const Path& p : paths) {
        ghost = p.ghost;
        platform::InputEvent e;
        e.keyCode = p.keyCode;
        e.flags = p.flags;
        e.text = p.text;
        std::vector<double> ns;
        ns.reserve(iterations);
        for (int i = 0; i < iterations; ++i) {
            const auto t0 = Clock::now();
            const auto d = tap->handleTapEvent(e);
            const auto t1 = Clock::now();
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            (void)d;
            if (i % 1024 == 1023)
                loop.runUntilIdle(); // posted decisions go nowhere; keep the queue short
        }
        loop.runUntilIdle();
        report(p.name, ns);
    }
    return 0;
}
