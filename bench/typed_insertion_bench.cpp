// Typed-route throughput on a private X11 desktop: accepted text typed by the typed insertion with
// its default pace through the X11 key synthesis (XTest; characters off the keymap through the
// spare keycodes, remapped a chunk at a time with a round trip through the application before a
// spare is reused) into the Qt field application, timed from the registration until the field,
// read over AT-SPI2, holds all of it. Two payloads: ASCII, and text none of whose characters are
// on the keymap (Cyrillic, Greek and CJK, all different within a run of sixty).
//
//   typed_insertion_bench [ROUNDS]     (default 5; starts and stops its own desktop)
#include "bench/BenchSupport.h"

#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "Base/runtime/Clock.h"
#include "Platform/EventTap.h"
#include "Platform/linux/X11KeySynthesis.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/desktopsession/DesktopSession.h"

namespace {

using qb::bench::nowMs;

QString asciiPayload(int length)
{
    const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog, ");
    QString s;
    while (s.size() < length)
        s += words;
    return s.left(length);
}

QString offKeymapPayload(int length)
{
    QString run;
    for (char16_t c = 0x0430; c <= 0x044F; ++c)
        run += QChar(c);
    for (char16_t c = 0x03B1; c <= 0x03C9; ++c)
        run += QChar(c);
    run += QStringLiteral("\u6F22\u5B57\u304B");
    QString s;
    while (s.size() < length)
        s += run + QLatin1Char(' ');
    return s.left(length);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qb::test::DesktopSession& desktop = qb::test::DesktopSession::shared();
    if (!desktop.ok()) {
        std::fprintf(stderr, "typed_insertion_bench: the private desktop did not start: %s\n", qPrintable(desktop.error()));
        return 2;
    }
    auto ledger = std::make_shared<qb::platform::X11SyntheticKeyLedger>();
    auto keys = qb::platform::X11KeySynthesis::open(ledger);
    if (!keys) {
        std::fputs("typed_insertion_bench: no XTest\n", stderr);
        return 2;
    }
    qb::core::TypedInsertion typed(*keys, qb::base::Clock::system(), {});
    qb::test::FieldsApp& app = desktop.qtApp();
    const QString field = QStringLiteral("single");

    struct Payload {
        const char* name;
        QString text;
    };
    const Payload payloads[] = {{"ascii", asciiPayload(240)}, {"off-keymap", offKeymapPayload(240)}};
    int failures = 0;
    std::printf("typed route, %d rounds of %d characters each, into a Qt line edit\n", rounds, 240);
    for (const Payload& p : payloads) {
        std::vector<double> rates;
        for (int r = 0; r < rounds; ++r) {
            if (!app.setText(field, QString()) || !app.focus(field)) {
                ++failures;
                continue;
            }
            // The window must be the active one before keys are posted to it.
            desktop.waitFor([&] {
                qb::platform::SynthesizedKeyEvent shift;
                shift.keyCode = qb::platform::keycode::shift;
                return keys->postToPid(app.pid(), shift) && (shift.keyDown = false, keys->postToPid(app.pid(), shift));
            });
            const double start = nowMs();
            const auto reg = typed.insert(p.text, app.pid(), QStringLiteral("AXTextField"), false, std::nullopt, {});
            const bool landed = reg.success && desktop.waitFor([&] { return app.text(field) == p.text; }, 60);
            const double elapsed = nowMs() - start;
            typed.drain();
            if (!landed) {
                ++failures;
                const QString got = app.text(field).value_or(QString());
                qsizetype at = 0;
                while (at < got.size() && at < p.text.size() && got[at] == p.text[at])
                    ++at;
                std::fprintf(stderr, "  %s round %d: the field did not read back the text (%lld of %lld units, first difference at %lld)\n",
                             p.name, r, (long long)got.size(), (long long)p.text.size(), (long long)at);
                std::fprintf(stderr, "    got  %s\n    want %s\n", qPrintable(got.mid(std::max<qsizetype>(0, at - 4), 40)),
                             qPrintable(p.text.mid(std::max<qsizetype>(0, at - 4), 40)));
                continue;
            }
            rates.push_back(p.text.toUcs4().size() / (elapsed / 1000.0));
        }
        if (!rates.empty())
            std::printf("  %-10s median %7.0f chars/s  (min %.0f, max %.0f, %zu/%d rounds exact)\n", p.name,
                        qb::bench::median(rates), *std::min_element(rates.begin(), rates.end()),
                        *std::max_element(rates.begin(), rates.end()), rates.size(), rounds);
    }
    qb::test::DesktopSession::stopShared();
    return failures ? 1 : 0;
}
