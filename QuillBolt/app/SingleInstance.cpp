#include "QuillBolt/app/SingleInstance.h"

#include "Base/io/Paths.h"
#include "Base/log/Logger.h"
#include "Base/runtime/MainLoop.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::app {

using base::Logger;

namespace {

// One request and its answer, each a single line.
constexpr char kRequestTag[] = "quillbolt-launch";
constexpr char kLaunchIdTag[] = "launch";
constexpr char kAnswer[] = "done\n";
// A request longer than this is not a launch's arguments.
constexpr qint64 kMaxRequestBytes = 64 * 1024;
// How long a connected launch may take to send its request.
constexpr int kRequestMs = 5000;
// How many acted-on launch ids the program remembers; a launch retries within half a minute.
constexpr std::size_t kActedMemory = 64;

// A request: the launch's arguments and its id, the same on every attempt of one launch.
struct Request {
    QStringList arguments;
    QString launchId;
};

QByteArray encodeRequest(const QStringList& arguments, const QString& launchId)
{
    const QJsonObject request{{QLatin1String(kRequestTag), QJsonArray::fromStringList(arguments)},
                              {QLatin1String(kLaunchIdTag), launchId}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

// A request without an id is acted on as a launch of its own.
std::optional<Request> decodeRequest(const QByteArray& line)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    const QJsonValue value = object.value(QLatin1String(kRequestTag));
    const QJsonValue id = object.value(QLatin1String(kLaunchIdTag));
    if (!value.isArray() || !(id.isUndefined() || id.isString()))
        return std::nullopt;
    Request request;
    request.launchId = id.toString();
    for (const QJsonValue& argument : value.toArray()) {
        if (!argument.isString())
            return std::nullopt;
        request.arguments << argument.toString();
    }
    return request;
}

// The process at the other end of a connected local socket; -1 when unknown.
qint64 peerProcess(qintptr socketDescriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return credentials.pid;
}

// Whether the launch at the other end stopped waiting: it closed its end (nothing more to read
// and the end of the stream), or the socket is gone already.
bool launchGaveUp(QLocalSocket& socket)
{
    if (socket.state() != QLocalSocket::ConnectedState || socket.socketDescriptor() < 0)
        return true;
    char byte = 0;
    return ::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Hands the arguments to the program listening on `socketPath`. True once it answered that it
// acted on them; false when nobody listens, the peer is not this user or the answer never came.
bool handOver(const QString& socketPath, const QStringList& arguments, const QString& launchId, int answerMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(std::min(answerMs, 1000)))
        return false;
    if (!SingleInstance::peerIsThisUser(socket.socketDescriptor())) {
        Logger::warn(QStringLiteral("[LIFECYCLE] The program's socket %1 belongs to another user; not handing over")
                         .arg(socketPath));
        socket.abort();
        return false;
    }
    const QDeadlineTimer deadline(answerMs);
    socket.write(encodeRequest(arguments, launchId));
    socket.waitForBytesWritten(answerMs);
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            return false;
        if (deadline.hasExpired())
            return false;
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        answer += socket.readAll();
    }
    return answer.startsWith(kAnswer);
}

} // namespace

SingleInstance::Paths SingleInstance::pathsFor(const QString& runtimeFolder, const QString& dataFolder)
{
    const QByteArray key = QDir::cleanPath(QDir(dataFolder).absolutePath()).toUtf8();
    const QString name = QStringLiteral("quillbolt-%1-%2")
                             .arg(::getuid())
                             .arg(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16)));
    const QDir folder(runtimeFolder);
    return {folder.filePath(name + QStringLiteral(".lock")), folder.filePath(name + QStringLiteral(".socket"))};
}

SingleInstance::Paths SingleInstance::defaultPaths()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? Paths{} : pathsFor(runtime, base::io::dataRoot());
}

SingleInstance::Claim SingleInstance::claim(const Paths& paths, const QStringList& arguments)
{
    return claim(paths, arguments, Waits());
}

SingleInstance::Claim SingleInstance::claim(const Paths& paths, const QStringList& arguments, const Waits& waits)
{
    Claim claim;
    if (paths.lockFile.isEmpty()) {
        claim.outcome = Claim::Outcome::run;
        claim.instance.reset(new SingleInstance(paths, -1));
        claim.problem = QStringLiteral("the user has no runtime folder");
        return claim;
    }
    // Close-on-exec: a program this one starts (its relaunch) must not inherit the lock.
    const int fd = ::open(QFile::encodeName(paths.lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        claim.outcome = Claim::Outcome::run;
        claim.instance.reset(new SingleInstance(paths, -1));
        claim.problem = QStringLiteral("cannot open %1: %2").arg(paths.lockFile, QString::fromLocal8Bit(std::strerror(errno)));
        return claim;
    }
    const QDeadlineTimer deadline(waits.totalMs);
    bool waitingLogged = false;
    // Every attempt of this launch carries the same id, so the running program acts on it once.
    const QString launchId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Whatever socket file is left belongs to a program that is gone.
            QLocalServer::removeServer(paths.socket);
            claim.outcome = Claim::Outcome::run;
            claim.instance.reset(new SingleInstance(paths, fd));
            return claim;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int saved = errno;
            ::close(fd);
            claim.outcome = Claim::Outcome::run;
            claim.instance.reset(new SingleInstance(paths, -1));
            claim.problem = QStringLiteral("cannot lock %1: %2").arg(paths.lockFile, QString::fromLocal8Bit(std::strerror(saved)));
            return claim;
        }
        if (handOver(paths.socket, arguments, launchId, waits.answerMs)) {
            ::close(fd);
            claim.outcome = Claim::Outcome::handedOver;
            return claim;
        }
        if (deadline.hasExpired())
            break;
        if (!waitingLogged) {
            Logger::info(QStringLiteral("[LIFECYCLE] Another copy of QuillBolt holds %1 without answering; waiting for it")
                             .arg(paths.lockFile));
            waitingLogged = true;
        }
        QThread::msleep(static_cast<unsigned long>(waits.pollMs));
    }
    ::close(fd);
    claim.outcome = Claim::Outcome::failed;
    claim.problem = QStringLiteral("another copy of QuillBolt is running but does not answer");
    return claim;
}

std::unique_ptr<SingleInstance> SingleInstance::claimIfFree(const Paths& paths)
{
    if (paths.lockFile.isEmpty())
        return nullptr;
    const int fd = ::open(QFile::encodeName(paths.lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(paths, fd));
}

SingleInstance::SingleInstance(Paths paths, int lockDescriptor)
    : m_paths(std::move(paths)), m_lockDescriptor(lockDescriptor)
{
}

SingleInstance::~SingleInstance()
{
    stopListening();
    if (m_lockDescriptor >= 0 && !m_holdUntilExit)
        ::close(m_lockDescriptor);
}

bool SingleInstance::listen(std::function<void(const QStringList&)> onLaunch)
{
    if (m_server || m_lockDescriptor < 0)
        return false;
    m_onLaunch = std::move(onLaunch);
    if (!startServer()) {
        Logger::warn(QStringLiteral("[LIFECYCLE] Cannot listen on %1: later launches cannot reach this copy")
                         .arg(m_paths.socket));
        return false;
    }
    // The socket's folder and the one above it are watched rather than looked at on a timer: the
    // socket going (a server Qt closed removes its file; a logout takes the whole folder) and the
    // folder coming back are both changes there, and an idle program wakes for neither otherwise.
    m_folderWatch = new QFileSystemWatcher(this);
    connect(m_folderWatch, &QFileSystemWatcher::directoryChanged, this, [this] {
        checkListening();
        watchFolders();
    });
    watchFolders();
    return true;
}

void SingleInstance::watchFolders()
{
    if (!m_folderWatch)
        return;
    const QString folder = QFileInfo(m_paths.socket).absolutePath();
    const QStringList watched = m_folderWatch->directories();
    for (const QString& path : {folder, QFileInfo(folder).absolutePath()})
        if (!watched.contains(path) && QFileInfo(path).isDir())
            m_folderWatch->addPath(path);
}

bool SingleInstance::startServer(bool quiet)
{
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A file left by a server that stopped is no one's; this process holds the lock.
    QLocalServer::removeServer(m_paths.socket);
    if (!server->listen(m_paths.socket)) {
        if (!quiet)
            Logger::warn(
                QStringLiteral("[LIFECYCLE] Listening on %1 failed: %2").arg(m_paths.socket, server->errorString()));
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    m_server = server;
    return true;
}

void SingleInstance::checkListening()
{
    if (!m_server)
        return;
    const bool fileThere = QFileInfo(m_paths.socket).exists();
    if (m_server->isListening() && fileThere)
        return;
    if (!m_relistenFailureLogged)
        Logger::warn(QStringLiteral("[LIFECYCLE] The launch socket %1 stopped listening (%2); listening again")
                         .arg(m_paths.socket,
                              !m_server->isListening() ? m_server->errorString() : QStringLiteral("its file is gone")));
    // The old server goes; the connections it accepted are this object's and stay.
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
    // A failure already said (its folder went away at logout, say) is retried quietly.
    if (startServer(m_relistenFailureLogged)) {
        Logger::info(QStringLiteral("[LIFECYCLE] Listening on %1 again").arg(m_paths.socket));
        m_relistenFailureLogged = false;
        // Possibly called from the retry timer's own signal: it goes once that signal is done.
        if (QTimer* retry = std::exchange(m_relistenRetry, nullptr)) {
            retry->stop();
            retry->deleteLater();
        }
        return;
    }
    // Said once; tried again when the folders change, and slowly meanwhile in case a change
    // went unseen (a folder made again before its watch was back).
    m_relistenFailureLogged = true;
    m_server = new QLocalServer(this);
    if (!m_relistenRetry) {
        m_relistenRetry = new QTimer(this);
        connect(m_relistenRetry, &QTimer::timeout, this, [this] {
            checkListening();
            watchFolders();
        });
        m_relistenRetry->start(relistenRetryMs);
    }
}

void SingleInstance::stopListening()
{
    delete std::exchange(m_folderWatch, nullptr);
    delete std::exchange(m_relistenRetry, nullptr);
    if (!m_server)
        return;
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
    // The connections accepted so far go unanswered. Later, as this may run inside one of their
    // signals.
    for (QLocalSocket* socket : findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->abort();
        socket->deleteLater();
    }
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::peerIsThisUser(qintptr socketDescriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            Logger::warn(QStringLiteral("[LIFECYCLE] Refused a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const qint64 peer = peerProcess(socket->socketDescriptor());
        int& held = m_connectionsByPeer[peer];
        if (held >= maxConnectionsPerPeer) {
            if (m_floodLogged.insert(peer).second)
                Logger::warn(QStringLiteral("[LIFECYCLE] Process %1 holds %2 connections to the launch socket; "
                                            "closing the ones it opens beyond them")
                                 .arg(peer)
                                 .arg(held));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++held;
        // The connection is this object's, not the server's: it outlives a server that stopped.
        socket->setParent(this);
        connect(socket, &QObject::destroyed, this, [this, peer] {
            if (--m_connectionsByPeer[peer] <= 0) {
                m_connectionsByPeer.erase(peer);
                m_floodLogged.erase(peer);
            }
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes)
            socket->abort();
        return;
    }
    const auto request = decodeRequest(socket->readLine(kMaxRequestBytes));
    if (!request) {
        socket->abort();
        return;
    }
    const QString& id = request->launchId;
    if (!id.isEmpty() && m_acted.count(id)) {
        // An attempt of a launch acted on already (its earlier attempt gave up waiting): it learns
        // that it was taken over.
        Logger::info(QStringLiteral("[LIFECYCLE] A launch asked again; it was taken over already"));
    } else {
        if (launchGaveUp(*socket)) {
            // It tries again on a new connection, or has told its user that it failed.
            Logger::info(QStringLiteral("[LIFECYCLE] A launch stopped waiting before its turn; not acting on it"));
            socket->abort();
            return;
        }
        if (!id.isEmpty())
            rememberActed(id);
        // The answer goes out only after the program acted, so the launch exits once it can.
        QPointer<QLocalSocket> guard(socket);
        if (m_onLaunch)
            m_onLaunch(request->arguments);
        if (!guard)
            return;
    }
    socket->write(kAnswer);
    socket->flush();
    socket->disconnectFromServer();
}

void SingleInstance::rememberActed(const QString& launchId)
{
    m_acted.insert(launchId);
    m_actedOrder.push_back(launchId);
    if (m_actedOrder.size() > kActedMemory) {
        m_acted.erase(m_actedOrder.front());
        m_actedOrder.pop_front();
    }
}

void relaunchProgram(SingleInstance& instance, const QString& program, base::MainLoop& loop, std::function<void()> quit)
{
    instance.stopListening();
    if (!QProcess::startDetached(program, {QStringLiteral("--open-settings")}))
        Logger::warn(QStringLiteral("[LIFECYCLE] Could not start %1 again; quitting all the same").arg(program));
    loop.postAfter(0.25, std::move(quit));
}

} // namespace qb::app
