#include "AutoCompleteCore/learning/MigrationMarker.h"

#include "LearningTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

namespace qb::core {
namespace {

using namespace qb::core::testing;

const QString kName = QStringLiteral("learning.sqlite.migration-in-progress");

TEST(MigrationMarker, JsonForm)
{
    const MigrationMarker fresh{0, 0, 1, std::nullopt};
    EXPECT_EQ(fresh.encode(), QByteArray(R"({"deadAttempts":0,"rulesVersion":1,"schemaVersion":0})"));
    EXPECT_EQ(MigrationMarker::decode(fresh.encode()), fresh);

    const MigrationMarker withID{1, 2, 1, QStringLiteral("ABC")};
    EXPECT_EQ(MigrationMarker::decode(withID.encode()), withID);
    EXPECT_EQ(MigrationMarker::decode(R"({"deadAttempts":1,"schemaVersion":2,"rulesVersion":1,"installID":null,"x":true})"),
              (MigrationMarker{1, 2, 1, std::nullopt}));
    for (const char* bad : {"not json", R"({"deadAttempts":1,"schemaVersion":2})",
                            R"({"deadAttempts":1.5,"schemaVersion":2,"rulesVersion":1})", "[]"})
        EXPECT_EQ(MigrationMarker::decode(bad), std::nullopt) << bad;
}

struct CheckCase {
    const char* label;
    std::optional<QByteArray> marker; // absent: no file
    std::int64_t fileVersion;
    std::optional<QString> installID;
    bool needsWork;
    std::int64_t expected;          // -1: second death thrown
    bool markerRemains;
    const char* logLine;            // expected line (level tag + message), or "" for none
};

TEST(MigrationMarker, CheckDecidesRetryQuarantineOrRemoval)
{
    const QString id = QStringLiteral("ID-1");
    const CheckCase cases[] = {
        {"no marker", std::nullopt, 2, id, true, 0, false, ""},
        {"first death, a step committed since", MigrationMarker{0, 1, 1, id}.encode(), 2, id, true, 1, true,
         "[WARN |[LEARNING] learning.sqlite.migration-in-progress is still beside the store: the last launch died inside "
         "a migration or rebuild \u2014 retrying it once; a second death quarantines the file"},
        {"negative count is a first death", MigrationMarker{-4, 1, 1, id}.encode(), 1, id, true, 1, true, ""},
        {"second death", MigrationMarker{1, 1, 1, id}.encode(), 2, id, true, -1, true,
         "[ERROR |[LEARNING] learning.sqlite.migration-in-progress is still beside the store after 2 launches died inside "
         "a migration or rebuild \u2014 quarantining the file rather than retrying the step that killed them"},
        {"other install id", MigrationMarker{0, 1, 1, QStringLiteral("ID-2")}.encode(), 2, id, true, 0, false,
         "[WARN |[LEARNING] learning.sqlite.migration-in-progress records schema 1 / rules 1 and an install id beside a "
         "file at 2 / 1: it belongs to another generation of the file \u2014 removing it, counting nothing"},
        {"no id, other versions", MigrationMarker{0, 0, 1, std::nullopt}.encode(), 2, id, true, 0, false,
         "[WARN |[LEARNING] learning.sqlite.migration-in-progress records schema 0 / rules 1 beside a file at 2 / 1: it "
         "belongs to another generation of the file \u2014 removing it, counting nothing"},
        {"marker newer than the file", MigrationMarker{0, 3, 1, id}.encode(), 2, id, true, 0, false, ""},
        {"no work needed", MigrationMarker{0, 3, 1, id}.encode(), 3, id, false, 0, false,
         "[WARN |[LEARNING] learning.sqlite.migration-in-progress is beside a file that needs no migration or rebuild "
         "from this build \u2014 removing it, counting nothing"},
        {"garbage beside work", QByteArray("{oops"), 1, id, true, 1, true, ""},
        {"garbage beside no work", QByteArray("{oops"), 3, id, false, 0, false, ""},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.label);
        StoreFolder folder;
        const QString markerPath = folder.path(kName);
        if (c.marker) {
            QFile f(markerPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.marker);
        }
        LogCapture log;
        std::int64_t result = -2;
        try {
            result = MigrationMarkerFile::check(markerPath, c.fileVersion, 1, c.installID, c.needsWork);
        } catch (const MigrationMarkerSecondDeath& death) {
            EXPECT_EQ(death.deaths, 2);
            result = -1;
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(QFile::exists(markerPath), c.markerRemains);
        const QString expectedLine = QString::fromUtf8(c.logLine);
        if (!expectedLine.isEmpty()) {
            EXPECT_TRUE(log.has(expectedLine.section('|', 0, 0), expectedLine.section('|', 1)))
                << log.all().join('\n').toStdString();
        }
    }
}

TEST(MigrationMarker, DeathCountSaturatesAndInMemoryStoresHaveNone)
{
    StoreFolder folder;
    const QString markerPath = folder.path(kName);
    MigrationMarkerFile::write({std::numeric_limits<std::int64_t>::max(), 1, 1, std::nullopt}, markerPath);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(markerPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    try {
        MigrationMarkerFile::check(markerPath, 1, 1, std::nullopt, true);
        FAIL();
    } catch (const MigrationMarkerSecondDeath& death) {
        EXPECT_EQ(death.deaths, std::numeric_limits<std::int64_t>::max());
    }
    EXPECT_EQ(MigrationMarkerFile::check(std::nullopt, 1, 1, std::nullopt, true), 0);
}

TEST(MigrationMarker, MarkerBesideMissingStoreIsRemoved)
{
    StoreFolder folder;
    const QString db = folder.path();
    MigrationMarkerFile::write({0, 0, 1, std::nullopt}, MigrationMarkerFile::pathFor(db));
    LogCapture log;
    MigrationMarkerFile::removeBesideMissingStore(db);
    EXPECT_TRUE(folder.names().isEmpty());
    EXPECT_TRUE(log.has(QStringLiteral("[WARN "),
                        QStringLiteral("[LEARNING] ") + kName + QStringLiteral(" stands beside a missing store: it belongs to a file that was moved aside "
                                               "\u2014 removing it, counting nothing")));
}

} // namespace
} // namespace qb::core
