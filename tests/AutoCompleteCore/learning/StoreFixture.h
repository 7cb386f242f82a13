#pragma once
// A file store on a manual main loop with a settable clock, plus helpers to drive its queue.
#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/runtime/ManualMainLoop.h"

#include "LearningTestSupport.h"

#include <atomic>

namespace qb::core::testing {

struct StoreFixture {
    base::ManualMainLoop loop;
    StoreFolder folder;
    std::atomic<double> clock{1'800'000'000.0};
    std::shared_ptr<LearningStore> store;

    explicit StoreFixture(bool inMemory = false)
    {
        LearningStore::Options options;
        options.mainLoop = &loop;
        options.now = [this] { return clock.load(); };
        if (inMemory)
            store = *LearningStore::inMemory(std::move(options));
        else
            store = openStore(folder.path(), std::move(options));
    }

    // Runs every queued store job, then the main-loop work they posted.
    void settle()
    {
        store->queue().drain();
        loop.runUntilIdle();
    }

    template <class F>
    auto onDatabase(F&& f)
    {
        return store->queue().syncResult([&] { return f(*store->database()); });
    }

    std::int64_t count(const QString& sql)
    {
        return onDatabase([&](SQLiteDatabase& db) { return intValue(db, sql); });
    }
    QStringList column(const QString& sql)
    {
        return onDatabase([&](SQLiteDatabase& db) { return textColumn(db, sql); });
    }
    void exec(const QString& sql)
    {
        onDatabase([&](SQLiteDatabase& db) { db.exec(sql); });
    }

    bool forget(std::int64_t id)
    {
        std::optional<bool> result;
        store->forgetPhrase(id, [&](bool ok) { result = ok; });
        settle();
        return result.value_or(false);
    }
};

inline CompositionRecord composition(const QString& text, double endedAt, const QString& bundle = QStringLiteral("com.example.mail"),
                                     const QString& session = QStringLiteral("S1"), bool complete = true)
{
    CompositionRecord r;
    r.sessionID = session;
    r.startedAt = endedAt - 10;
    r.endedAt = endedAt;
    r.scope.bundleID = bundle;
    r.scope.fieldRole = QStringLiteral("AXTextArea");
    r.text = text;
    r.isComplete = complete;
    return r;
}

} // namespace qb::core::testing
