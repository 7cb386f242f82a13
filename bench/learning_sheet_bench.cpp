// The learned-phrases sheet on a store of 20,000 phrases (offscreen): the time from opening the
// sheet to its first rows on screen (load of the 1,000 most-written phrases through the learning
// service, list built and the visible rows painted), and the time of one filter keystroke (the
// search text grows by one character; the list is filtered, sorted, laid out and repainted).
// Targets: first rows <= 100 ms, a keystroke <= 16 ms median. Reported as median and p90 in ms.
#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/defaults/UserDefaults.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/QtMainLoop.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/learning/LearnedPhrasesSheet.h"
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace qb;

constexpr int kPhrases = 20'000;
const char* const kWords[] = {"thank", "you", "for", "the", "update", "see", "soon", "meeting", "project", "review",
                              "budget", "please", "send", "notes", "call", "tomorrow", "morning", "team", "plan", "week",
                              "great", "work", "let", "me", "know", "if", "have", "questions", "about", "this"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);
const char* const kApps[] = {"org.gnome.Evolution", "com.example.mail", "com.example.notes", "org.kde.kate",
                             "com.slack.Slack", "org.mozilla.firefox", "com.example.chat", "org.libreoffice.writer"};

QString phraseText(std::uint32_t seed)
{
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    const int words = 4 + static_cast<int>(next() % 6);
    QStringList parts;
    for (int i = 0; i < words; ++i)
        parts << QString::fromLatin1(kWords[next() % kWordCount]);
    return parts.join(QLatin1Char(' ')) + QStringLiteral(" %1").arg(seed);
}

void seedStore(const QString& location, double now)
{
    auto opened = core::LearningStore::open(location, [](const QString&) { return false; });
    if (!opened) {
        std::fprintf(stderr, "cannot open the bench store\n");
        std::exit(1);
    }
    auto store = *opened;
    store->queue().sync([&] {
        core::SQLiteDatabase& db = *store->database();
        db.exec(QStringLiteral("BEGIN;"));
        using core::SQLiteValue;
        for (int i = 1; i <= kPhrases; ++i) {
            const QString text = phraseText(static_cast<std::uint32_t>(i));
            const std::int64_t count = 1 + (i * 7919) % 40;
            const double lastSeen = now - 3600.0 * (i % 500);
            db.run(QStringLiteral("INSERT INTO phrases (id, norm, text, kind, word_count, count, body_count, first_seen, "
                                  "last_seen, distinct_days, last_seen_day) VALUES (?, ?, ?, 'phrase', ?, ?, ?, ?, ?, ?, ?)"),
                   {SQLiteValue::integer(i), SQLiteValue::text(text), SQLiteValue::text(text),
                    SQLiteValue::integer(text.count(QLatin1Char(' ')) + 1), SQLiteValue::integer(count),
                    SQLiteValue::integer(count), SQLiteValue::real(lastSeen - 86400.0 * 5), SQLiteValue::real(lastSeen),
                    SQLiteValue::integer(1 + i % 6), SQLiteValue::text(QString::number(std::int64_t(lastSeen / 86400)))});
            for (int a = 0; a < 1 + i % 3; ++a)
                db.run(QStringLiteral("INSERT INTO phrase_scopes (phrase_id, bundle_id, count, last_seen) VALUES (?, ?, ?, ?)"),
                       {SQLiteValue::integer(i), SQLiteValue::text(QString::fromLatin1(kApps[(i + a) % 8])),
                        SQLiteValue::integer(1 + a), SQLiteValue::real(lastSeen)});
        }
        db.exec(QStringLiteral("COMMIT;"));
    });
    store->close();
}

template <class F>
bool pumpUntil(F done, double timeoutMs = 20'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > timeoutMs)
            return false;
    }
    return true;
}

void pumpPosted()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const double now = base::Clock::system().wallSeconds();
    const QString location = dir.filePath(QStringLiteral("Learning/learning.sqlite"));
    seedStore(location, now);

    base::QtMainLoop loop;
    base::NotificationCenter notifications(loop);
    base::UserDefaults defaults;
    app::FakeLoginItemService loginItems;
    app::SettingsManager settings(defaults, loginItems, QString(), app::ModelCatalogFiles{});
    app::WritingConfigStore styles(dir.filePath(QStringLiteral("WritingStyles")),
                                   {loop, notifications, defaults, settings, {}, [](const QString&) {}});
    app::AppState state;
    app::LearningService service({loop, settings, styles, state, location,
                                  [&loop](const QString& path) -> app::LearningService::StoreResult {
                                      core::LearningStore::Options options;
                                      options.mainLoop = &loop;
                                      return core::LearningStore::open(path, [](const QString&) { return false; },
                                                                       std::move(options));
                                  },
                                  {}});
    if (!pumpUntil([&] { return service.state() == app::LearningService::State::available(); })) {
        std::fprintf(stderr, "the store did not open\n");
        return 1;
    }
    pumpUntil([&] { return service.stats().phraseCount == kPhrases; });

    // The load alone: the store query through the service.
    std::vector<double> loads;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        service.phrases(std::nullopt, 1000, [&](std::vector<core::LearnedPhrase>) { done = true; });
        pumpUntil([&] { return done; });
        loads.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // The store's own query, on this thread.
    std::vector<double> queries;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        (void)service.store()->phrases(std::nullopt, true, 1000);
        queries.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // Time to first rows.
    std::vector<double> firstRows;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        app::LearnedPhrasesSheet sheet(service);
        sheet.show();
        pumpUntil([&] { return sheet.middle() == app::LearnedPhrasesSheet::Middle::list; });
        pumpPosted();
        sheet.listView()->viewport()->repaint();
        firstRows.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (run == 0 && sheet.model().allPhrases.size() != 1000)
            std::fprintf(stderr, "expected 1000 loaded phrases, got %zu\n", sheet.model().allPhrases.size());
    }

    // Filter keystrokes: type, then erase, a search text one character at a time.
    app::LearnedPhrasesSheet sheet(service);
    sheet.show();
    pumpUntil([&] { return sheet.middle() == app::LearnedPhrasesSheet::Middle::list; });
    pumpPosted();
    const QString typed = QStringLiteral("thank you for the");
    std::vector<double> keystrokes;
    for (int pass = 0; pass < 5; ++pass) {
        for (int n = 1; n <= typed.size(); ++n) {
            QElapsedTimer timer;
            timer.start();
            sheet.setQuery(typed.left(n));
            pumpPosted();
            sheet.listView()->viewport()->repaint();
            keystrokes.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        for (int n = typed.size() - 1; n >= 0; --n) {
            QElapsedTimer timer;
            timer.start();
            sheet.setQuery(typed.left(n));
            pumpPosted();
            sheet.listView()->viewport()->repaint();
            keystrokes.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }

    std::printf("learned-phrases sheet, store of %d phrases (1,000 loaded)\n", kPhrases);
    std::printf("  first rows:        median %.1f ms, p90 %.1f ms (%zu opens; target <= 100 ms)\n",
                bench::median(firstRows), percentile(firstRows, 0.9), firstRows.size());
    std::printf("  of which the load: median %.1f ms (the store's query alone: %.1f ms)\n", bench::median(loads),
                bench::median(queries));
    std::printf("  filter keystroke:  median %.2f ms, p90 %.2f ms (%zu keystrokes; target <= 16 ms median)\n",
                bench::median(keystrokes), percentile(keystrokes, 0.9), keystrokes.size());
    return 0;
}
