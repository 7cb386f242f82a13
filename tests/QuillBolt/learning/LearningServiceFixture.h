#pragma once
// A learning service over a real store in a temporary folder, on virtual time, with the background
// executor queued until the test settles it and an engine link that records what it was handed.
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/defaults/UserDefaults.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace qb::app::testing {

class RecordingEngine final : public LearningEngineLink {
public:
    void pushLexicon(const QSet<QString>& words) override { lexicons.push_back(words); }
    void pushLexiconOptOutApps(const QSet<QString>& bundleIDs) override { optOuts.push_back(bundleIDs); }
    std::vector<QSet<QString>> lexicons;
    std::vector<QSet<QString>> optOuts;
};

// One phrase row as the screens and the snapshot builds read it.
struct SeedPhrase {
    std::int64_t id = 0;
    QString text;
    std::int64_t count = 1;
    std::int64_t distinctDays = 1;
    double lastSeen = 0;
    QString kind = QStringLiteral("phrase");
    std::vector<std::pair<QString, std::int64_t>> scopes;
    std::int64_t acceptedCount = 0;
    std::int64_t bodyCount = -1; // -1: the count
};

inline void insertSeedPhrase(core::SQLiteDatabase& db, const SeedPhrase& p)
{
    using core::SQLiteValue;
    const QString norm = p.text.toLower();
    db.run(QStringLiteral("INSERT INTO phrases (id, norm, text, kind, word_count, count, body_count, accepted_count, "
                          "first_seen, last_seen, distinct_days, last_seen_day) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
           {SQLiteValue::integer(p.id), SQLiteValue::text(norm), SQLiteValue::text(p.text), SQLiteValue::text(p.kind),
            SQLiteValue::integer(p.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()), SQLiteValue::integer(p.count),
            SQLiteValue::integer(p.bodyCount < 0 ? p.count : p.bodyCount), SQLiteValue::integer(p.acceptedCount),
            SQLiteValue::real(p.lastSeen - 86400.0 * p.distinctDays), SQLiteValue::real(p.lastSeen),
            SQLiteValue::integer(p.distinctDays),
            SQLiteValue::text(QString::number(static_cast<std::int64_t>(p.lastSeen / 86400.0)))});
    for (const auto& [bundle, count] : p.scopes)
        db.run(QStringLiteral("INSERT INTO phrase_scopes (phrase_id, bundle_id, count, last_seen) VALUES (?, ?, ?, ?)"),
               {SQLiteValue::integer(p.id), SQLiteValue::text(bundle), SQLiteValue::integer(count), SQLiteValue::real(p.lastSeen)});
}

class LearningServiceFixture : public ::testing::Test {
protected:
    LearningServiceFixture()
        : notifications(loop),
          settings(defaults, loginItems, QString(), ModelCatalogFiles{}),
          styles(dir.filePath(QStringLiteral("WritingStyles")),
                 WritingConfigStore::Services{loop, notifications, defaults, settings, {}, [](const QString&) {}}),
          appState(loop.clock()),
          engine(std::make_shared<RecordingEngine>())
    {
    }
    ~LearningServiceFixture() override
    {
        service.reset();
        runJobs();
    }

    QString location() const { return dir.filePath(QStringLiteral("Learning/learning.sqlite")); }
    double wallNow() { return loop.clock().wallSeconds(); }

    // The store the service makes in production, except that its clock is the loop's wall clock
    // and every word counts as unknown to the dictionary.
    LearningService::StoreFactory storeFactory()
    {
        return [this](const QString& path) -> LearningService::StoreResult {
            ++opens;
            core::LearningStore::Options options;
            options.mainLoop = &loop;
            options.now = [this] { return wallNow(); };
            return core::LearningStore::open(path, [](const QString&) { return false; }, std::move(options));
        };
    }

    LearningService& make(LearningService::StoreFactory factory = {})
    {
        service = std::make_unique<LearningService>(LearningService::Services{
            loop, settings, styles, appState, location(), factory ? std::move(factory) : storeFactory(),
            [this](std::function<void()> job) {
                std::lock_guard lock(jobsMutex);
                jobs.push_back(std::move(job));
            }});
        return *service;
    }

    bool runJobs()
    {
        bool ran = false;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(jobsMutex);
                if (jobs.empty())
                    return ran;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
            ran = true;
        }
    }

    // Runs background jobs, store and recent-context queues and posted main-loop work until all
    // are quiet. Virtual time does not move.
    void settle()
    {
        for (int round = 0; round < 100; ++round) {
            bool progressed = runJobs();
            if (service) {
                if (service->store())
                    service->store()->queue().drain();
                service->recentContextQueue().drain();
            }
            progressed = loop.runUntilIdle() > 0 || progressed;
            if (!progressed)
                return;
        }
        ADD_FAILURE() << "the service did not settle";
    }

    // Settles, lets the store's 0.5 s change notice fire, and settles what it started.
    void settleChange()
    {
        settle();
        loop.advance(core::LearningStore::changeNotificationDelay);
        settle();
    }

    template <class F>
    void onDatabase(F&& f)
    {
        auto store = service->store();
        ASSERT_TRUE(store);
        store->queue().sync([&] { f(*store->database()); });
    }

    void seed(const std::vector<SeedPhrase>& phrases)
    {
        onDatabase([&](core::SQLiteDatabase& db) {
            for (const SeedPhrase& p : phrases)
                insertSeedPhrase(db, p);
        });
    }

    core::CompositionRecord composition(const QString& text, const QString& bundle = QStringLiteral("com.example.mail"))
    {
        core::CompositionRecord r;
        r.sessionID = QStringLiteral("S%1").arg(++sessions);
        r.startedAt = wallNow() - 10;
        r.endedAt = wallNow();
        r.scope.bundleID = bundle;
        r.scope.fieldRole = QStringLiteral("AXTextArea");
        r.text = text;
        r.isComplete = true;
        return r;
    }

    QTemporaryDir dir;
    base::ManualMainLoop loop;
    base::NotificationCenter notifications;
    base::UserDefaults defaults;
    FakeLoginItemService loginItems;
    SettingsManager settings;
    WritingConfigStore styles;
    AppState appState;
    std::shared_ptr<RecordingEngine> engine;
    std::mutex jobsMutex;
    std::deque<std::function<void()>> jobs;
    int opens = 0;
    int sessions = 0;
    std::unique_ptr<LearningService> service;
};

} // namespace qb::app::testing
