#include "AutoCompleteCore/learning/StorePruner.h"

#include "AutoCompleteCore/learning/LearningStore.h"
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "Base/text/NumberText.h"

namespace qb::core {

void StorePruner::prune(SQLiteDatabase* db, const std::optional<QString>& fileURL, double date)
{
    if (!db || !db->isOpen())
        return;
    using V = SQLiteValue;
    // Age rules before caps, so that the caps count only rows that survived them.
    db->run(QStringLiteral("DELETE FROM events WHERE ts < ?"), {V::real(date - eventMaxAge)});
    db->run(QStringLiteral("DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id DESC LIMIT -1 OFFSET ?)"),
            {V::integer(eventCap)});
    db->run(QStringLiteral("DELETE FROM compositions WHERE ts_end < ?"), {V::real(date - compositionMaxAge)});
    db->run(QStringLiteral("DELETE FROM compositions WHERE id IN (SELECT id FROM compositions ORDER BY id DESC "
                           "LIMIT -1 OFFSET ?)"),
            {V::integer(compositionCap)});
    db->run(QStringLiteral("DELETE FROM phrases WHERE forgotten = 0 AND count < ? AND last_seen < ?"),
            {V::integer(stalePhraseCount), V::real(date - stalePhraseAge)});
    db->run(QStringLiteral("DELETE FROM phrases WHERE forgotten = 0 AND id IN (\n    SELECT id FROM phrases WHERE "
                           "forgotten = 0 ORDER BY count DESC, last_seen DESC LIMIT -1 OFFSET ?\n)"),
            {V::integer(phraseCap)});
    db->run(QStringLiteral("DELETE FROM lexicon WHERE forgotten = 0 AND word IN (\n    SELECT word FROM lexicon WHERE "
                           "forgotten = 0 ORDER BY count DESC, last_seen DESC LIMIT -1 OFFSET ?\n)"),
            {V::integer(lexiconCap)});
    db->run(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES('last_prune_at', ?)"),
            {V::text(base::text::shortestDoubleText(date, true))});

    if (!fileURL)
        return;
    db->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    const std::int64_t size = LearningStore::fileSize(*fileURL) + LearningStore::fileSize(*fileURL + QStringLiteral("-wal"));
    if (size > compactionThreshold)
        db->exec(QStringLiteral("VACUUM;"));
}

} // namespace qb::core
