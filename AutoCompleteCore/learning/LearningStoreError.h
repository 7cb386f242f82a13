#pragma once
// The learning store's own errors, with the texts that logs and the application show for them.
#include <QString>

namespace qb::core {

struct LearningStoreError {
    enum class Kind {
        // No migration step leads on from `version` (only 0, 1 and 2 have one).
        missingMigrationStep,
        // Another open store (in this process or another) holds the file's owner lock.
        storeHeldByAnotherProcess,
    };

    Kind kind = Kind::storeHeldByAnotherProcess;
    int version = 0; // missingMigrationStep only

    static LearningStoreError missingMigrationStep(int version) { return {Kind::missingMigrationStep, version}; }
    static LearningStoreError storeHeldByAnotherProcess() { return {Kind::storeHeldByAnotherProcess, 0}; }

    QString description() const
    {
        if (kind == Kind::missingMigrationStep)
            return QStringLiteral("no migration step from schema version %1").arg(version);
        return QStringLiteral("another copy of QuillBolt has the store open");
    }

    friend bool operator==(const LearningStoreError& a, const LearningStoreError& b)
    {
        return a.kind == b.kind && (a.kind != Kind::missingMigrationStep || a.version == b.version);
    }
};

} // namespace qb::core
