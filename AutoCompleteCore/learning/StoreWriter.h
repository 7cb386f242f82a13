#pragma once
// The learning store's write path: one event (with the recall counters of its phrase), one
// composition (stored or extending the unfinished row of its field, with its full-text entry), and
// the phrase, per-application and word upserts of mined text. Each write is one immediate
// transaction that takes effect completely or not at all; the upserts never revive a forgotten
// phrase or word. Secret-shaped text never reaches the events table.
//
// Store queue only. Failures are thrown as SQLiteError after the transaction was rolled back.
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace qb::core {

class SQLiteDatabase;

class StoreWriter {
public:
    StoreWriter() = delete;

    // A language code detected from a sample, absent when only the system language is known.
    using DetectLanguage = std::function<std::optional<QString>(const QString& sample)>;
    using IsKnownWord = std::function<bool(const QString&)>;

    static constexpr qsizetype eventTextBeforeLimit = 2000;
    static constexpr qsizetype eventTextAfterLimit = 500;
    static constexpr qsizetype compositionTextLimit = 4000;
    static constexpr qsizetype languageSampleMinimum = 20;
    static constexpr double repeatWindow = 0.25;
    static constexpr double extensionWindow = 600;
    static constexpr double rejectionRunWindow = 1'209'600.0;

    struct Context {
        DetectLanguage detectLanguage;
        IsKnownWord isKnownWord;
    };

    // The row an intermediate composition may extend.
    struct ExtendableRow {
        std::int64_t id = 0;
        QString text;
        std::optional<QString> typedText;
    };

    static void writeEvent(SQLiteDatabase& db, const LearningEvent& event, const Context& context);
    static void writeComposition(SQLiteDatabase& db, const CompositionRecord& record, const Context& context);
    // Counts the phrases and words mined from `text`; inside the caller's transaction.
    static void upsertPhrases(SQLiteDatabase& db, const QString& text, const std::optional<QString>& language,
                              const std::optional<QString>& bundleID, double date, const IsKnownWord& isKnownWord);

    // appName, windowTitle and domain absent when empty or secret-shaped.
    static LearningScope sanitizedScope(const LearningScope& scope);
    // The scope's non-empty language, else one detected from a sample of at least 20 characters.
    static std::optional<QString> storedLanguage(const LearningScope& scope, const QString& sample,
                                                 const DetectLanguage& detect);
    static std::optional<ExtendableRow> latestExtendableComposition(SQLiteDatabase& db, const LearningScope& scope,
                                                                    const QString& text, double endedAt);

    // Runs body between "BEGIN IMMEDIATE;" and "COMMIT;"; on a failure rolls back (ignoring the
    // rollback's own failure) and rethrows the first error.
    static void inImmediateTransaction(SQLiteDatabase& db, const std::function<void()>& body);
    // The style identifier as stored: canonical upper-case text.
    static std::optional<QString> styleText(const std::optional<QUuid>& styleID);
};

} // namespace qb::core
