#include "WritingConfigStoreFixture.h"

#include "Base/io/Uuid.h"
#include "Base/log/Logger.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace qb::core;
using qb::app::WritingConfigStore;

namespace {

class WritingConfigStoreLifecycleTest : public qb::app::testing::WritingConfigStoreFixture {};

QStringList g_programLog;
void captureProgramLog(const QByteArray& utf8) { g_programLog.append(QString::fromUtf8(utf8)); }

TEST_F(WritingConfigStoreLifecycleTest, FirstRunBuildsFromEmptySettingsAndWritesOnceFiveSecondsLater)
{
    auto& s = make();
    const auto expected = WritingConfigMigration::migrate("", "auto", {}, {}, QString("Writer(auto)"));
    EXPECT_EQ(s.styles(), expected.styles);
    EXPECT_TRUE(s.appOverrides().empty());
    EXPECT_EQ(s.activeStyleID(), WritingStyle::defaultStyleID());
    EXPECT_FALSE(defaults.object(WritingConfigStore::activeStyleIDKey).isValid());
    EXPECT_TRUE(s.isDirty());
    EXPECT_FALSE(QDir(folder).exists()); // no folder until the first write

    loop.advance(4.9);
    EXPECT_FALSE(onDisk());
    loop.advance(0.1);
    auto doc = onDisk();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->styles, expected.styles);
    EXPECT_FALSE(s.isDirty());
    EXPECT_EQ(loop.pendingTimerCount(), 0);
    EXPECT_EQ(deliveredPosts(), 0); // creation and writes post nothing
}

TEST_F(WritingConfigStoreLifecycleTest, EarlierSettingsMoveIntoTheFirstConfigurationAndStayPut)
{
    settings.setUserPrompt("Keep it short.");
    settings.setSuggestionLanguage("de");
    settings.setSuppressedBundleIDs({"com.a", " com.a ", "", "com.b"});
    auto& s = make();
    const WritingStyle& general = s.styles().first();
    EXPECT_EQ(general.id(), WritingStyle::defaultStyleID());
    EXPECT_EQ(general.prompt, "Keep it short.");
    EXPECT_EQ(general.language, OverrideValue<QString>::value("de"));
    EXPECT_TRUE(s.styles().at(1).prompt.startsWith("Writer(de) "));
    ASSERT_EQ(s.appOverrides().size(), 2u);
    EXPECT_TRUE(s.appOverrides().at("com.a").enableSuggestions.isValue(false));
    EXPECT_EQ(s.suggestionsOffBundleIDs(), QSet<QString>({"com.a", "com.b"}));
    EXPECT_EQ(settings.userPrompt(), "Keep it short.");
    EXPECT_EQ(settings.suppressedBundleIDs().size(), 4);
}

TEST_F(WritingConfigStoreLifecycleTest, LoadedDocumentStaysCleanUntilAnEditAndABurstIsWrittenOnce)
{
    WritingConfigFile doc;
    doc.styles = {WritingStyle::makeDefault("p", {})};
    writeDocument(doc);
    const QByteArray original = *qb::base::io::readFile(file());

    auto& s = make();
    EXPECT_FALSE(s.isDirty());
    loop.advance(60);
    EXPECT_EQ(*qb::base::io::readFile(file()), original);

    // Ten edits within 3 s: one write, 5 s after the first.
    for (int i = 0; i < 10; ++i) {
        s.setCustomInstructions("com.a", "A", QString("v%1").arg(i));
        loop.advance(0.3);
    }
    EXPECT_EQ(loop.pendingTimerCount(), 1);
    loop.advance(5.0 - 3.0 - 0.01);
    EXPECT_EQ(onDisk()->appOverrides.size(), 0);
    loop.advance(0.01);
    auto written = onDisk();
    ASSERT_EQ(written->appOverrides.size(), 1);
    EXPECT_EQ(written->appOverrides.first().customInstructions, "v9");
    EXPECT_EQ(loop.pendingTimerCount(), 0);

    // An edit 6 s after the first arms a second timer and makes a second write.
    loop.advance(1.0);
    s.setCustomInstructions("com.a", "A", "later");
    EXPECT_EQ(loop.pendingTimerCount(), 1);
    loop.advance(5.0);
    EXPECT_EQ(onDisk()->appOverrides.first().customInstructions, "later");
}

TEST_F(WritingConfigStoreLifecycleTest, UnreadableDocumentIsPreservedAndTheStoreMigrates)
{
    writeDocument(QByteArray("{ not json"));
    g_programLog.clear();
    qb::base::Logger::setSinkForTesting(&captureProgramLog);
    auto& s = make();
    qb::base::Logger::setSinkForTesting(nullptr);
    EXPECT_EQ(log(), QStringList{"[WritingStyles] Could not load writing-config; preserved existing file as "
                                 "writing-config.json.bak"});
    // Said in the program's own log too, and kept for the system report.
    EXPECT_EQ(g_programLog.filter("[WritingStyles] Could not load writing-config; preserved existing file as "
                                  "writing-config.json.bak").size(), 1);
    EXPECT_EQ(s.loadNote(), "could not be loaded; set aside as writing-config.json.bak");
    EXPECT_EQ(*qb::base::io::readFile(file() + ".bak"), QByteArray("{ not json"));
    EXPECT_FALSE(fileExists());
    EXPECT_TRUE(s.isDirty());
    loop.advance(5);
    ASSERT_TRUE(onDisk());
    EXPECT_EQ(onDisk()->styles.size(), 4);

    // A later unreadable document (valid JSON, wrong shape) replaces the older backup.
    store.reset();
    writeDocument(QByteArray(R"({"styles": 3})"));
    make();
    EXPECT_EQ(*qb::base::io::readFile(file() + ".bak"), QByteArray(R"({"styles": 3})"));
    EXPECT_EQ(log().size(), 2);
}

// The damaged document stays as it is while it cannot be set aside (a folder that is not empty
// holds the backup name): the session runs on a first configuration and no write replaces the
// user's styles, not even at quit; once the way is clear the next write sets it aside first.
TEST_F(WritingConfigStoreLifecycleTest, ADamagedDocumentThatCannotBeSetAsideIsNeverWrittenOver)
{
    writeDocument(QByteArray(R"({"styles": [{"name": "Mine")"));
    ASSERT_TRUE(QDir().mkpath(file() + ".bak/taken"));
    auto& s = make();
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].contains("could not preserve existing file")) << log()[0].toStdString();
    ASSERT_TRUE(s.loadNote());
    EXPECT_TRUE(s.loadNote()->startsWith("could not be loaded; could not be set aside as writing-config.json.bak ("))
        << s.loadNote()->toStdString();
    EXPECT_EQ(s.styles().size(), 4);
    loop.advance(5);
    s.setCustomInstructions("com.a", "A", "v");
    s.flushNow();
    EXPECT_EQ(*qb::base::io::readFile(file()), QByteArray(R"({"styles": [{"name": "Mine")"));
    EXPECT_GE(log().size(), 2);

    ASSERT_TRUE(QDir(file() + ".bak").removeRecursively());
    s.setCustomInstructions("com.a", "A", "w");
    s.flushNow();
    EXPECT_EQ(*qb::base::io::readFile(file() + ".bak"), QByteArray(R"({"styles": [{"name": "Mine")"));
    ASSERT_TRUE(onDisk());
    EXPECT_EQ(onDisk()->appOverrides.first().customInstructions, "w");
}

// A document far larger than any the store writes is damaged: set aside unread.
TEST_F(WritingConfigStoreLifecycleTest, AnOversizedDocumentIsSetAsideUnread)
{
    WritingConfigFile doc;
    doc.styles = {WritingStyle::makeDefault(QString(int(WritingConfigStore::kMaxFileBytes), u'x'), {})};
    writeDocument(doc);
    const qint64 size = QFileInfo(file()).size();
    ASSERT_GT(size, WritingConfigStore::kMaxFileBytes);
    auto& s = make();
    EXPECT_EQ(s.styles().size(), 4); // a first configuration
    EXPECT_EQ(QFileInfo(file() + ".bak").size(), size);
}

TEST_F(WritingConfigStoreLifecycleTest, LoadRepairsInMemoryOnly)
{
    const QUuid other = QUuid::createUuid();
    const QUuid removed = QUuid::createUuid();
    AppOverride first("com.z", "Z");
    first.customInstructions = "first";
    AppOverride second("com.z", "Z");
    second.customInstructions = "second";
    AppOverride upper("Com.Upper", "U");
    upper.hidden = true;
    WritingConfigFile doc;
    doc.styles = {style(other, "Mine")}; // no default style at all
    doc.appOverrides = {first, upper, second};
    writeDocument(doc);
    const QByteArray original = *qb::base::io::readFile(file());
    defaults.setString(WritingConfigStore::activeStyleIDKey, qb::base::io::uuidText(removed));

    auto& s = make();
    ASSERT_EQ(s.styles().size(), 2);
    EXPECT_EQ(s.styles().first().name, "General");
    EXPECT_TRUE(s.styles().first().isDefault);
    EXPECT_EQ(s.appOverrides().at("com.z").customInstructions, "second");
    // The active id named a style that no longer exists: rewritten to the default id.
    EXPECT_EQ(s.activeStyleID(), WritingStyle::defaultStyleID());
    EXPECT_EQ(defaults.stringValue(WritingConfigStore::activeStyleIDKey),
              qb::base::io::uuidText(WritingStyle::defaultStyleID()));
    EXPECT_FALSE(s.isDirty());
    EXPECT_EQ(*qb::base::io::readFile(file()), original);

    // The next edit writes the repaired document, overrides in code-point order.
    s.addApp("com.a", "A");
    s.flushNow();
    auto written = onDisk();
    ASSERT_EQ(written->appOverrides.size(), 3);
    EXPECT_EQ(written->appOverrides[0].bundleID(), "Com.Upper");
    EXPECT_EQ(written->appOverrides[1].bundleID(), "com.a");
    EXPECT_EQ(written->appOverrides[2].customInstructions, "second");
    EXPECT_EQ(written->styles.first().name, "General");
}

TEST_F(WritingConfigStoreLifecycleTest, LegacyDefaultNamesAreRenamedExactly)
{
    struct Case {
        const char* stored;
        const char* shown;
    };
    for (const Case& c : {Case{"Default", "General"}, Case{"Primary", "General"}, Case{"default", "default"},
                          Case{"Primary ", "Primary "}}) {
        store.reset();
        WritingStyle general = WritingStyle::makeDefault("", {});
        general.name = c.stored;
        writeDocument(WritingConfigFile{{general}, {}});
        EXPECT_EQ(make().styles().first().name, c.shown) << c.stored;
    }
}

TEST_F(WritingConfigStoreLifecycleTest, StoredActiveStyleIDIsKeptOnlyWhenItNamesAStyle)
{
    const QUuid mine = QUuid::createUuid();
    const QString nilText = "00000000-0000-0000-0000-000000000000";
    const QString defaultText = qb::base::io::uuidText(WritingStyle::defaultStyleID());
    struct Case {
        const char* name;
        std::optional<QString> stored; // none: key unset
        QUuid expected;
        std::optional<QString> keyAfter; // none: key unset
    };
    const Case cases[] = {
        {"Unset", std::nullopt, WritingStyle::defaultStyleID(), std::nullopt},
        {"NotAUuid", QString("garbage"), WritingStyle::defaultStyleID(), QString("garbage")},
        {"LowerCaseText", qb::base::io::uuidText(mine).toLower(), mine, qb::base::io::uuidText(mine).toLower()},
        {"NilIdOfAStyle", nilText, QUuid(), nilText},
        {"UnknownId", qb::base::io::uuidText(QUuid::createUuid()), WritingStyle::defaultStyleID(), defaultText},
    };
    for (const Case& c : cases) {
        store.reset();
        defaults.remove(WritingConfigStore::activeStyleIDKey);
        if (c.stored)
            defaults.setString(WritingConfigStore::activeStyleIDKey, *c.stored);
        writeDocument(WritingConfigFile{{WritingStyle::makeDefault("", {}), style(mine, "Mine"), style(QUuid(), "Nil")}, {}});
        EXPECT_EQ(make().activeStyleID(), c.expected) << c.name;
        EXPECT_EQ(defaults.stringValue(WritingConfigStore::activeStyleIDKey), c.keyAfter) << c.name;
    }
}

TEST_F(WritingConfigStoreLifecycleTest, QuitWritesSynchronouslyAndCancelsTheTimer)
{
    writeDocument(WritingConfigFile{{WritingStyle::makeDefault("", {})}, {}});
    auto& s = make();
    s.flushNow(); // nothing dirty: nothing written
    EXPECT_EQ(onDisk()->appOverrides.size(), 0);

    s.setSuggestionsEnabled("com.apple.mail", "Mail", false);
    loop.advance(2);
    s.flushNow();
    auto bytes = qb::base::io::readFile(file()); // no drain: flushNow already waited
    ASSERT_TRUE(bytes);
    EXPECT_EQ(WritingConfigCodec::decode(*bytes)->appOverrides.size(), 1);
    EXPECT_EQ(loop.pendingTimerCount(), 0);
    EXPECT_FALSE(s.isDirty());
}

TEST_F(WritingConfigStoreLifecycleTest, FlushNowWaitsForAWriteTheTimerAlreadyQueued)
{
    auto& s = make();
    loop.advance(5);
    s.writeQueue().drain();
    // Hold the write queue so the timer's write waits behind this job.
    std::atomic<bool> release{false};
    s.writeQueue().async([&] {
        while (!release.load())
            std::this_thread::yield();
    });
    s.addApp("com.late", "Late");
    loop.advance(5); // the timer hands the document to the queue; the store is clean again
    ASSERT_FALSE(s.isDirty());

    release = true;
    s.flushNow();
    auto bytes = qb::base::io::readFile(file());
    ASSERT_TRUE(bytes);
    const auto doc = WritingConfigCodec::decode(*bytes);
    ASSERT_EQ(doc->appOverrides.size(), 1);
    EXPECT_EQ(doc->appOverrides.first().bundleID(), "com.late");
}

TEST_F(WritingConfigStoreLifecycleTest, UnwritableFolderLogsEachWriteAndTheStoreKeepsWorking)
{
    ASSERT_TRUE(qb::base::io::ensureDirectory(dir.filePath("QuillBolt")));
    ASSERT_TRUE(qb::base::io::atomicWrite(folder, "a file where the folder should be"));
    auto& s = make();
    loop.advance(5);
    s.writeQueue().drain();
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].startsWith("[WritingStyles] Failed to write writing-config: ")) << log()[0].toStdString();

    s.setSuggestionsEnabled("com.apple.mail", "Mail", false);
    EXPECT_FALSE(s.isSuggestionsEnabled("com.apple.mail"));
    s.flushNow();
    EXPECT_EQ(log().size(), 2);
    EXPECT_FALSE(s.isDirty());
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The user's style prompts are written for the user alone. A document the user made read-only
// keeps its content; the failure is said in the program's own log, in the system log and to the
// user (saveProblem), and a write once it may be written again saves the edits.
TEST_F(WritingConfigStoreLifecycleTest, ADocumentTheUserMadeReadOnlyIsKeptAndTheFailureSaid)
{
    g_programLog.clear();
    qb::base::Logger::setSinkForTesting(&captureProgramLog);
    auto& s = make();
    loop.advance(5);
    s.writeQueue().drain();
    EXPECT_EQ(modeOf(file()), 0600u);

    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0444), 0);
    const QByteArray before = *qb::base::io::readFile(file());
    int changes = 0;
    const auto watch = s.observe(WritingConfigStore::Property::saveProblem, [&] { ++changes; });
    s.setSuggestionsEnabled("com.apple.mail", "Mail", false);
    loop.advance(5);
    s.writeQueue().drain();
    loop.runUntilIdle();
    const QString problem = file() + " is kept as it is: it is read-only (mode 0444)";
    EXPECT_EQ(*qb::base::io::readFile(file()), before);
    EXPECT_EQ(modeOf(file()), 0444u);
    EXPECT_EQ(s.saveProblem(), problem);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(log(), QStringList{"[WritingStyles] Failed to write writing-config: " + problem});
    EXPECT_EQ(g_programLog.filter("[WritingStyles] Failed to write writing-config: " + problem).size(), 1);

    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0600), 0);
    s.addApp("com.late", "Late");
    s.flushNow();
    EXPECT_EQ(s.saveProblem(), std::nullopt);
    EXPECT_EQ(onDisk()->appOverrides.size(), 2);
    qb::base::Logger::setSinkForTesting(nullptr);
}

} // namespace
