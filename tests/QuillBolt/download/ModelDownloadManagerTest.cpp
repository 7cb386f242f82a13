#include "QuillBolt/download/ModelDownloadManager.h"

#include "DownloadTestSupport.h"
#include "support/ChildProcessMain.h"
#include "support/LoopbackHttpServer.h"

#include "Base/defaults/UserDefaults.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/QtMainLoop.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace qb::app;
using qb::test::HttpRoute;
using qb::test::waitUntil;

namespace {

const QString kPath = QStringLiteral("/org/repo/resolve/0123abcd/test-model.gguf");
const QString kFile = QStringLiteral("test-model.gguf");

QByteArray makeBody(qint64 size)
{
    QByteArray body(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return body;
}

HttpRoute routeOf(const QByteArray& body, qint64 dropAfter = -1)
{
    HttpRoute r;
    r.body = body;
    r.dropAfter = dropAfter;
    return r;
}

QString hexDigest(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

class ModelDownloadManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.isListening());
        entry = ModelOption{"test-model", "Test Model IT", "3 MB", server.url(kPath), kFile, hexDigest(body),
                            qb::llm::ModelFormat::chatml, "A model for tests", MultilingualStrength::weak};
        server.route(kPath).body = body;
        completions = center.observe(kModelDownloadCompletedNotification, [this](const qb::base::Notification& n) {
            notified.append(n.userInfo.value(kNotificationObjectKey).toString());
        });
    }

    ModelDownloadManager& make()
    {
        ModelDownloadManager::Dependencies deps;
        deps.modelsFolder = models;
        deps.settings = &settings;
        deps.notifications = &center;
        deps.files = files;
        deps.catalog = {entry};
        deps.digestVerified = [this](const QString& path) { verified << path; };
        manager = std::make_unique<ModelDownloadManager>(std::move(deps));
        QObject::connect(manager.get(), &ModelDownloadManager::stateChanged, manager.get(),
                         [this] { states.append(manager->state()); });
        return *manager;
    }
    bool finished() { return waitUntil([this] { return !manager->state().isDownloading(); }); }
    void retry()
    {
        manager->setState(DownloadState::idle());
        manager->beginDownload(*manager->currentDownloadURL());
    }
    QStringList folder() const
    {
        return QDir(models).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList ggufFiles() const { return QDir(models).entryList({"*.gguf"}, QDir::Files); }
    QByteArray read(const QString& name) const
    {
        QFile f(QDir(models).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString destination() const { return QDir(models).filePath(kFile); }
    void expectStored()
    {
        EXPECT_EQ(manager->state(), DownloadState::completed(destination()));
        EXPECT_EQ(read(kFile), body);
        EXPECT_EQ(folder(), QStringList{kFile}); // no staging, check or resume files left
        EXPECT_EQ(settings.modelPath(), destination());
        EXPECT_TRUE(waitUntil([this] { return !notified.isEmpty(); }));
        EXPECT_EQ(notified, QStringList{destination()});
    }

    qb::test::CapturedLog log;
    QTemporaryDir dir;
    QString models = dir.filePath("Models");
    qb::base::QtMainLoop loop;
    qb::base::NotificationCenter center{loop};
    qb::base::UserDefaults defaults;
    FakeLoginItemService loginItems;
    SettingsManager settings{defaults, loginItems, models, ModelCatalogFiles{kFile, {kFile}}};
    qb::test::LoopbackHttpServer server;
    std::shared_ptr<qb::test::FaultyFileOps> files = std::make_shared<qb::test::FaultyFileOps>();
    QByteArray body = makeBody(3 * 1024 * 1024 + 123);
    ModelOption entry;
    std::unique_ptr<ModelDownloadManager> manager;
    QList<DownloadState> states;
    QStringList notified;
    QStringList verified; // files reported as matching their catalogue digest
    qb::base::Subscription completions;
};

// The ways a server may deliver a good file: each ends verified, stored under the catalogue name
// and selected.
TEST_F(ModelDownloadManagerTest, AGoodFileIsVerifiedStoredAndSelectedHoweverTheServerFramesIt)
{
    struct Case {
        const char* name;
        std::function<void(HttpRoute&, qb::test::LoopbackHttpServer&)> script;
        bool lengthKnown;
    };
    const Case cases[] = {
        {"content length", [](HttpRoute&, auto&) {}, true},
        {"chunked", [](HttpRoute& r, auto&) { r.chunked = true; }, false},
        {"no length, ended by close", [](HttpRoute& r, auto&) { r.sendLength = false; }, false},
        {"redirect", [](HttpRoute& r, auto& s) {
             s.route("/cdn/blob").body = r.body;
             r.redirectTo = "/cdn/blob";
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(models).removeRecursively();
        settings.setModelPath(std::nullopt);
        notified.clear();
        verified.clear();
        states.clear();
        server.route(kPath) = routeOf(body);
        c.script(server.route(kPath), server);
        make().startDownload(entry);
        ASSERT_TRUE(finished());
        ASSERT_TRUE(manager->state().isCompleted()) << manager->state().description().toStdString();
        expectStored();
        EXPECT_EQ(states.front(), DownloadState::downloading(0));
        // Progress rises to 1 when the length is known, and stays at 0 when it never is.
        double last = 0;
        for (const DownloadState& s : states)
            if (s.isDownloading()) {
                EXPECT_GE(s.progress, last);
                last = s.progress;
            }
        EXPECT_EQ(last, c.lengthKnown ? 1.0 : 0.0);
        EXPECT_TRUE(log.contains("[DOWNLOAD] Digest verified for test-model.gguf (" + entry.sha256.left(12) + "…)"));
        // Its first load needs no model check: the digest was just verified.
        EXPECT_EQ(verified, QStringList{destination()});
    }
}

// Every failure of the server or the file ends in its text with nothing under the model's name.
TEST_F(ModelDownloadManagerTest, FailuresEndInTheirTextAndLeaveNoModelFile)
{
    struct Case {
        const char* name;
        std::function<void(HttpRoute&)> script;
        QString message;
        bool resumed = false; // met on a resumed transfer of 1000 kept bytes
    };
    const Case cases[] = {
        {"wrong digest", [](HttpRoute& r) { r.body[100] = 'x'; }, digestMismatchMessage()},
        {"404", [](HttpRoute& r) { r.status = 404; }, "Download failed: server returned HTTP 404"},
        {"500", [](HttpRoute& r) { r.status = 500; }, "Download failed: server returned HTTP 500"},
        {"redirect loop", [](HttpRoute& r) { r.redirectTo = kPath; }, "Download failed: too many redirects"},
        // The server claims a longer whole file than it sends.
        {"whole file longer than the part sent",
         [](HttpRoute& r) { r.contentRangeTotal = r.body.size() + 1; }, "Download incomplete — please try again.", true},
        {"resume refused with 416", [](HttpRoute& r) { r.status = 416; }, "Download failed: server returned HTTP 416",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(models).removeRecursively();
        server.route(kPath) = routeOf(body);
        c.script(server.route(kPath));
        auto& m = make();
        if (c.resumed) {
            QDir().mkpath(models);
            QFile part(QDir(models).filePath(kFile + ".part"));
            ASSERT_TRUE(part.open(QIODevice::WriteOnly));
            part.write(body.left(1000));
            part.close();
            ResumeFiles(models, *files).save({entry.downloadURL, 1000, "\"v1\"", {}});
        }
        m.startDownload(entry);
        ASSERT_TRUE(finished());
        EXPECT_EQ(m.state(), DownloadState::failed(c.message));
        EXPECT_EQ(ggufFiles(), QStringList());
        EXPECT_FALSE(QFile::exists(destination()));
        EXPECT_EQ(settings.modelPath(), std::nullopt);
        // Nothing is left that no later start could continue from.
        EXPECT_EQ(folder().filter(".part"), QStringList());
    }
    EXPECT_TRUE(log.contains("[DOWNLOAD] Server returned HTTP 404 — not a valid model file"));
    EXPECT_TRUE(log.contains("[DOWNLOAD] Digest mismatch for test-model.gguf: got "));
    EXPECT_TRUE(log.contains(QStringLiteral("[DOWNLOAD] Truncated download: %1 of %2 expected bytes — discarding")
                                 .arg(body.size())
                                 .arg(body.size() + 1)));
    EXPECT_TRUE(notified.isEmpty());
}

// A connection dropped mid-transfer fails (with the transport's text, or "Download incomplete"
// when the transport takes the close for the end of the body) and keeps what arrived; the retry
// asks for the rest with Range and If-Range, also from the target of a redirect. Whatever the server then sends (the rest, or
// the whole file because it ignores ranges or the file changed), the stored file is exact.
TEST_F(ModelDownloadManagerTest, ADroppedTransferResumesOrRestartsCleanly)
{
    struct Case {
        const char* name;
        std::function<void(HttpRoute&)> secondAnswer;
    };
    const Case cases[] = {
        {"server honours the range", [](HttpRoute&) {}},
        {"server ignores ranges", [](HttpRoute& r) { r.honourRange = false; }},
        {"file changed on the server", [](HttpRoute& r) { r.etag = "\"v2\""; }},
        {"rest served after a redirect", [this](HttpRoute& r) {
             server.route("/cdn/blob") = routeOf(r.body);
             r.redirectTo = "/cdn/blob";
         }},
    };
    const qint64 half = body.size() / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(models).removeRecursively();
        settings.setModelPath(std::nullopt);
        notified.clear();
        server.route(kPath) = routeOf(body, half);
        auto& m = make();
        m.startDownload(entry);
        ASSERT_TRUE(finished());
        ASSERT_TRUE(m.state().isFailed());
        EXPECT_FALSE(m.state().text.isEmpty());
        EXPECT_EQ(ggufFiles(), QStringList());
        EXPECT_EQ(read(kFile + ".part"), body.left(half));
        EXPECT_EQ(read(kResumeURLFileName), entry.downloadURL.toString().toUtf8());

        server.route(kPath) = routeOf(body);
        c.secondAnswer(server.route(kPath));
        const qsizetype before = server.requests().size();
        retry();
        ASSERT_TRUE(finished());
        expectStored();
        EXPECT_TRUE(log.contains("[DOWNLOAD] Resuming with saved resume data"));
        // Every request of the retry (the redirect's target too) asks for the rest. (The transport
        // may have sent a stray retry of the dropped request meanwhile, so requests are matched.)
        const QByteArray range = "bytes=" + QByteArray::number(half) + "-";
        int asking = 0;
        for (qsizetype i = before; i < server.requests().size(); ++i)
            if (server.requests()[i].headers.value("range") == range) {
                ++asking;
                EXPECT_EQ(server.requests()[i].headers.value("if-range"), "\"v1\"");
            }
        EXPECT_GE(asking, 1);
        EXPECT_EQ(server.requests().last().headers.value("range"), range);
    }
}

// Cancel keeps what arrived; the next start of the same entry continues from there, while a start
// of another URL discards the record and its bytes.
TEST_F(ModelDownloadManagerTest, CancelThenStartResumesTheSameURLOnly)
{
    const qint64 part = body.size() / 3;
    server.route(kPath).stallAfter = part;
    auto& m = make();
    m.startDownload(entry);
    ASSERT_TRUE(waitUntil([&] { return m.state().progress >= double(part) / double(body.size()); }));
    m.cancelDownload();
    EXPECT_EQ(m.state(), DownloadState::idle()); // at once
    EXPECT_EQ(read(kFile + ".part"), body.left(part));
    EXPECT_EQ(folder(), (QStringList{kResumeDataFileName, kResumeURLFileName, kFile + ".part"}));
    server.dropStalled();

    server.route(kPath).stallAfter = -1;
    m.startDownload(entry);
    ASSERT_TRUE(finished());
    expectStored();
    EXPECT_EQ(server.requests().last().headers.value("range"), "bytes=" + QByteArray::number(part) + "-");

    // A record for another URL is discarded with its staging bytes; the download starts afresh.
    ResumeFiles(models, *files).save({server.url("/elsewhere/other.gguf"), 10, "\"v1\"", {}});
    QFile stale(QDir(models).filePath("other.gguf.part"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("0123456789");
    stale.close();
    m.setState(DownloadState::idle());
    m.startDownload(entry);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(log.contains("[DOWNLOAD] Resume data has no matching URL — discarding"));
    EXPECT_FALSE(server.requests().last().headers.contains("range"));
    EXPECT_EQ(folder(), QStringList{kFile});
}

// While the finished file is hashed, nothing carries a model's name: a quit at that moment leaves
// no unverified ".gguf". A cancel during the check leaves the state idle; the passing file is
// still stored, but the settings do not change.
TEST_F(ModelDownloadManagerTest, NoModelFileExistsWhileTheDownloadIsHashed)
{
    std::atomic<bool> hashing = false;
    files->holdHashes([&] { QMetaObject::invokeMethod(qApp, [&] { hashing = true; }, Qt::QueuedConnection); });
    auto& m = make();
    m.startDownload(entry);
    ASSERT_TRUE(waitUntil([&] { return hashing.load(); }));
    EXPECT_TRUE(m.state().isDownloading());
    EXPECT_EQ(ggufFiles(), QStringList());
    EXPECT_EQ(folder(), QStringList{kFile + ".check"});

    m.cancelDownload();
    files->release();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Completion ignored — state is no longer .downloading"); }));
    EXPECT_EQ(m.state(), DownloadState::idle());
    EXPECT_EQ(read(kFile), body);
    EXPECT_EQ(settings.modelPath(), std::nullopt);
    EXPECT_TRUE(notified.isEmpty());
}

// The child of the test below: downloads a catalogue file into $QB_TEST_MODELS and quits the
// application while the file is being hashed.
QB_TEST_CHILD_MAIN(quitWhileHashing)
{
    qb::test::LoopbackHttpServer server;
    const QByteArray body = makeBody(2 * 1024 * 1024);
    server.route(kPath).body = body;
    auto files = std::make_shared<qb::test::FaultyFileOps>();
    files->holdHashes([] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
    ModelDownloadManager::Dependencies deps;
    deps.modelsFolder = qEnvironmentVariable("QB_TEST_MODELS");
    deps.files = files;
    deps.catalog = {ModelOption{"test-model", "Test", "2 MB", server.url(kPath), kFile, hexDigest(body),
                                qb::llm::ModelFormat::chatml, "", MultilingualStrength::weak}};
    ModelDownloadManager manager(std::move(deps));
    manager.startDownload(manager.selectedModel());
    QCoreApplication::exec(); // returns once the hash has begun; the process then ends mid-hash
    return manager.state().isDownloading() ? 0 : 1;
}

TEST_F(ModelDownloadManagerTest, QuittingWhileTheDownloadIsHashedLeavesNoModelFile)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(qb::test::kChildMainVariable, "quitWhileHashing");
    env.insert("QB_TEST_MODELS", models);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(ggufFiles(), QStringList());
    EXPECT_EQ(folder(), QStringList{kFile + ".check"});

    // The next start downloads and verifies afresh; nothing of the interrupted check remains.
    make().startDownload(entry);
    ASSERT_TRUE(finished());
    expectStored();
}

// A quit (the manager destroyed) during hashing: the file is checked to the end by itself and a
// failing one never gets the model's name.
TEST_F(ModelDownloadManagerTest, AManagerDestroyedDuringHashingNeverStoresABadFile)
{
    server.route(kPath).body[5] = '!';
    std::atomic<bool> hashing = false;
    files->holdHashes([&] { QMetaObject::invokeMethod(qApp, [&] { hashing = true; }, Qt::QueuedConnection); });
    make().startDownload(entry);
    ASSERT_TRUE(waitUntil([&] { return hashing.load(); }));
    manager.reset();
    files->release();
    ASSERT_TRUE(waitUntil([&] { return log.contains("[DOWNLOAD] Digest mismatch"); }));
    EXPECT_TRUE(waitUntil([&] { return folder().isEmpty(); }));
}

// File-system faults end in "Failed to save model" or the folder text, never in a model file. A
// disk that fills up keeps the bytes written so far for a resume once space is free.
TEST_F(ModelDownloadManagerTest, DiskAndPermissionFaultsFailWithoutAModelFile)
{
    struct Case {
        const char* name;
        std::function<void(qb::test::FaultyFileOps&)> inject;
        QString messageStart;
    };
    const Case cases[] = {
        {"folder cannot be made", [](auto& f) { f.ensureDirectoryErrno = EACCES; }, "Could not create models directory: mkdir "},
        {"staging file not writable", [](auto& f) { f.openErrno = EACCES; }, "Failed to save model: open "},
        {"rename refused", [](auto& f) { f.replaceErrno = EACCES; }, "Failed to save model: rename "},
        {"disk full", [](auto& f) { f.spaceLeft = 1000000; }, "Failed to save model: write "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(models).removeRecursively();
        files = std::make_shared<qb::test::FaultyFileOps>();
        c.inject(*files);
        auto& m = make();
        m.startDownload(entry);
        ASSERT_TRUE(finished());
        ASSERT_TRUE(m.state().isFailed());
        EXPECT_TRUE(m.state().text.startsWith(c.messageStart)) << m.state().text.toStdString();
        EXPECT_EQ(ggufFiles(), QStringList());
    }
    // The disk-full case: space freed, the retry continues after the bytes that fit.
    EXPECT_TRUE(manager->state().text.endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_EQ(read(kFile + ".part"), body.left(1000000));
    files->spaceLeft = -1;
    retry();
    ASSERT_TRUE(finished());
    expectStored();
    EXPECT_EQ(server.requests().last().headers.value("range"), "bytes=1000000-");
}

TEST_F(ModelDownloadManagerTest, StartIsIgnoredWhileDownloadingOrCompleted)
{
    server.route(kPath).stallAfter = 10;
    auto& m = make();
    m.startDownload(entry);
    const qsizetype requests = server.requests().size();
    m.startDownload(entry);
    EXPECT_TRUE(log.contains("[DOWNLOAD] startDownload ignored — state is downloading(progress: 0.0)"));
    m.cancelDownload();
    server.dropStalled();

    server.route(kPath).stallAfter = -1;
    m.startDownload(entry);
    ASSERT_TRUE(finished());
    m.startDownload(entry);
    EXPECT_TRUE(log.contains(QStringLiteral("[DOWNLOAD] startDownload ignored — state is completed(path: \"%1\")")
                                 .arg(destination())));
    EXPECT_TRUE(m.state().isCompleted());
    EXPECT_GE(server.requests().size(), requests);
}

// A URL outside the catalogue is stored under its sanitised last path component without a digest
// check; a component that could escape or clobber the folder becomes the fallback name.
TEST_F(ModelDownloadManagerTest, FilesOutsideTheCatalogueAreStoredUnderASafeName)
{
    struct Case {
        QString path;
        QString stored;
    };
    const Case cases[] = {
        {"/files/custom-model.gguf", "custom-model.gguf"},
        {"/files/..%2F..%2Fescape.gguf", "downloaded-model.gguf"},
        {"/files/", "downloaded-model.gguf"},
        {"/files/.download-resume-url", "downloaded-model.gguf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QDir(models).removeRecursively();
        server.route(c.path).body = "small custom model";
        auto& m = make();
        m.startDownload(ModelOption{"x", "X", "1 KB", server.url(c.path), "x.gguf", QString(64, u'0'),
                                    qb::llm::ModelFormat::chatml, "", MultilingualStrength::weak});
        ASSERT_TRUE(finished());
        const QString path = QDir(models).filePath(c.stored);
        EXPECT_EQ(m.state(), DownloadState::completed(path)) << m.state().description().toStdString();
        EXPECT_EQ(folder(), QStringList{c.stored});
        EXPECT_EQ(settings.modelPath(), path);
    }
    EXPECT_EQ(files->hashCalls.load(), 0);
    EXPECT_TRUE(verified.isEmpty()); // no digest, nothing vouched for
}

} // namespace
