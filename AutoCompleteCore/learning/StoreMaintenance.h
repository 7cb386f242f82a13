#pragma once
// Taking back what was learned: forgetting a phrase (a tombstone that is never learned again),
// clearing one application with a full re-mine of the remaining compositions (tombstones, event
// links and recall feedback kept), and the delete-all step of clearing everything.
//
// Store queue only, inside LearningStore's write runner. Failures are thrown as SQLiteError.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace qb::core {

class SQLiteDatabase;

class StoreMaintenance {
public:
    StoreMaintenance() = delete;

    using IsKnownWord = std::function<bool(const QString&)>;

    // Forgets the phrase and every shorter live phrase that it begins with and that was seen exactly
    // as often. Not atomic: statements before a failure stay done.
    static void forgetPhrase(SQLiteDatabase& db, std::int64_t id);
    // Deletes the application's events and compositions and re-mines the rest, in one transaction.
    static void clearApp(SQLiteDatabase& db, const QString& bundleID, const IsKnownWord& isKnownWord);
    // Rebuilds phrases, scopes and words from the remaining compositions; inside the caller's
    // transaction.
    static void remineAll(SQLiteDatabase& db, const IsKnownWord& isKnownWord);
    // Deletes every row (tombstones too) and keeps only install_id, created_at and this build's
    // rules_version in meta; one transaction.
    static void eraseAllRows(SQLiteDatabase& db, std::int64_t rulesVersion);
};

} // namespace qb::core
