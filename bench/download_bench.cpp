// Model download costs on this machine:
//  - throughput of the model downloader from a loopback HTTP server, against a plain
//    QNetworkAccessManager copy of the same file to disk (the floor any downloader over it has);
//  - SHA-256 of the same file through the project's streamed digest, against `sha256sum`.
// The file (1 GiB unless QB_BENCH_DOWNLOAD_MIB says otherwise) is generated in a temporary folder
// under /tmp and deleted at the end. Each measurement runs QB_BENCH_ROUNDS times (default 3), the
// contenders interleaved; the median is reported.
// The server runs on its own thread, so client and server do not share an event loop.
// QB_BENCH_DOWNLOAD_TARGET names another folder for the downloaded copies (a tmpfs such as
// /dev/shm takes the disk's writeback out of the comparison); it is emptied afterwards.
#include "Base/io/FileIntegrity.h"
#include "QuillBolt/download/ModelDownloadManager.h"

#include "../tests/support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <future>
#include <thread>

using namespace qb::app;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void writeBody(const QString& path, qint64 mib)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 m = 0; m < mib; ++m) {
        for (qsizetype i = 0; i < chunk.size(); i += 8) {
            state ^= state << 13; state ^= state >> 7; state ^= state << 17;
            memcpy(chunk.data() + i, &state, 8);
        }
        f.write(chunk);
    }
}

// The loopback server on a thread of its own; serves `bodyFile` at /model.gguf.
class ServerThread {
public:
    explicit ServerThread(const QString& bodyFile)
    {
        std::promise<QUrl> url;
        auto ready = url.get_future();
        m_thread = std::thread([this, bodyFile, &url] {
            QEventLoop loop;
            qb::test::LoopbackHttpServer server;
            server.route("/model.gguf").bodyFile = bodyFile;
            m_loop = &loop;
            url.set_value(server.url("/model.gguf"));
            loop.exec();
        });
        m_url = ready.get();
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(m_loop, [l = m_loop] { l->quit(); }, Qt::QueuedConnection);
        m_thread.join();
    }
    const QUrl& url() const { return m_url; }

private:
    std::thread m_thread;
    QEventLoop* m_loop = nullptr;
    QUrl m_url;
};

double plainCopy(const QUrl& url, const QString& target)
{
    QNetworkAccessManager network;
    QFile out(target);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QElapsedTimer timer;
    timer.start();
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { out.write(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    out.write(reply->readAll());
    out.close();
    const double ms = timer.nsecsElapsed() / 1e6;
    reply->deleteLater();
    return ms;
}

// The real file operations without making the finished file durable, to tell the transfer's cost
// from the sync's.
class NoSyncFileOps final : public PosixDownloadFileOps {
public:
    qb::base::Expected<void, IoError> replace(const QString& from, const QString& to) override { return rename(from, to); }
};

double managedDownload(const QUrl& url, const QString& folder, const std::optional<QString>& digest,
                       bool sync = true)
{
    ModelOption entry{"bench", "Bench", "1 GB", url, "model.gguf", digest.value_or(QString()),
                      qb::llm::ModelFormat::chatml, "", MultilingualStrength::weak};
    ModelDownloadManager::Dependencies deps;
    deps.modelsFolder = folder;
    if (!sync)
        deps.files = std::make_shared<NoSyncFileOps>();
    // Without a digest the file is outside the catalogue: the transfer, sync and rename only.
    deps.catalog = {digest ? entry : ModelOption{entry.id, "", "", QUrl("https://x/other.gguf"), "other.gguf",
                                                 "", entry.modelFormat, "", entry.multilingualStrength}};
    ModelDownloadManager manager(std::move(deps));
    QEventLoop loop;
    QObject::connect(&manager, &ModelDownloadManager::stateChanged, &loop, [&] {
        if (!manager.state().isDownloading())
            loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    manager.startDownload(entry);
    loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!manager.state().isCompleted())
        std::fprintf(stderr, "download failed: %s\n", qPrintable(manager.state().text));
    QFile::remove(QDir(folder).filePath("model.gguf"));
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = qEnvironmentVariableIsSet("QB_BENCH_DOWNLOAD_MIB")
        ? qEnvironmentVariableIntValue("QB_BENCH_DOWNLOAD_MIB") : 1024;
    QTemporaryDir dir(QDir::tempPath() + "/qb-download-bench-XXXXXX");
    const QString body = dir.filePath("body.bin");
    writeBody(body, mib);
    const double mb = mib * 1048576.0 / 1e6;
    std::printf("file: %lld MiB in %s\n", static_cast<long long>(mib), qPrintable(dir.path()));

    // --- SHA-256 ---------------------------------------------------------------------------------
    std::vector<double> ours, tool;
    QString ourDigest, toolDigest;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        ourDigest = qb::base::FileIntegrity::sha256Hex(body).valueOr(QString());
        ours.push_back(t.nsecsElapsed() / 1e6);
        QProcess p;
        t.restart();
        p.start("sha256sum", {body});
        p.waitForFinished(-1);
        tool.push_back(t.nsecsElapsed() / 1e6);
        toolDigest = QString::fromLatin1(p.readAllStandardOutput().left(64));
    }
    std::printf("sha256  FileIntegrity: %8.0f ms  %7.0f MB/s\n", median(ours), mb / median(ours) * 1000);
    std::printf("sha256  sha256sum:     %8.0f ms  %7.0f MB/s  (ratio %.2f, digests %s)\n", median(tool),
                mb / median(tool) * 1000, median(tool) / median(ours), ourDigest == toolDigest ? "equal" : "DIFFER");

    // --- Download --------------------------------------------------------------------------------
    ServerThread server(body);
    QTemporaryDir targetDir(qEnvironmentVariable("QB_BENCH_DOWNLOAD_TARGET", QDir::tempPath()) + "/qb-download-bench-XXXXXX");
    const QDir target(targetDir.path());
    std::printf("downloads into %s\n", qPrintable(target.path()));
    const int rounds = std::max(1, qEnvironmentVariableIsSet("QB_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("QB_BENCH_ROUNDS") : 3);
    std::vector<double> plain, managed, verified, transfer;
    for (int i = 0; i < rounds; ++i) {
        // The order rotates so that no contender always meets the disk after the same predecessor.
        if (i % 2 == 1)
            transfer.push_back(managedDownload(server.url(), target.filePath("models"), std::nullopt, false));
        plain.push_back(plainCopy(server.url(), target.filePath("plain.bin")));
        QFile::remove(target.filePath("plain.bin"));
        managed.push_back(managedDownload(server.url(), target.filePath("models"), std::nullopt));
        verified.push_back(managedDownload(server.url(), target.filePath("models"), ourDigest));
        if (i % 2 == 0)
            transfer.push_back(managedDownload(server.url(), target.filePath("models"), std::nullopt, false));
    }
    const double p = median(plain), m = median(managed), v = median(verified), t = median(transfer);
    std::printf("download  plain QNetworkAccessManager copy: %8.0f ms  %7.0f MB/s\n", p, mb / p * 1000);
    std::printf("download  downloader (transfer, sync, rename): %8.0f ms  %7.0f MB/s  (%.0f %% of plain)\n", m,
                mb / m * 1000, p / m * 100);
    std::printf("download  downloader, transfer and rename only: %8.0f ms  %7.0f MB/s  (%.0f %% of plain)\n", t,
                mb / t * 1000, p / t * 100);
    std::printf("download  downloader with SHA-256 check:       %8.0f ms  %7.0f MB/s\n", v, mb / v * 1000);
    return 0;
}
