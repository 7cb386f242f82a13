#include "QuillBolt/app/SingleInstance.h"

#include "Base/io/Paths.h"
#include "Base/log/Logger.h"
#include "Base/runtime/MainLoop.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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
constexpr char kAnswer[] = "done\n";
// A request longer than this is not a launch's arguments.
constexpr qint64 kMaxRequestBytes = 64 * 1024;
// How long a connected launch may take to send its request.
constexpr int kRequestMs = 5000;

QByteArray encodeRequest(const QStringList& arguments)
{
    const QJsonObject request{{QLatin1String(kRequestTag), QJsonArray::fromStringList(arguments)}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QStringList> decodeRequest(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonValue value = document.object().value(QLatin1String(kRequestTag));
    if (!value.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue& argument : value.toArray()) {
        if (!argument.isString())
            return std::nullopt;
        arguments << argument.toString();
    }
    return arguments;
}

// Hands the arguments to the program listening on `socketPath`. True once it answered that it
// acted on them; false when nobody listens, the peer is not this user or the answer never came.
bool handOver(const QString& socketPath, const QStringList& arguments, int answerMs)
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
    socket.write(encodeRequest(arguments));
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
        if (handOver(paths.socket, arguments, waits.answerMs)) {
            ::close(fd);
            claim.outcome = Claim::Outcome::handedOver;
            return claim;
        }
        if (deadline.hasExpired())
            break;
        if (!waitingLogged) {
            Logger::info(QStringLiteral("[LIFECYCLE] Another copy of Quillbolt holds %1 without answering; waiting for it")
                             .arg(paths.lockFile));
            waitingLogged = true;
        }
        QThread::msleep(static_cast<unsigned long>(waits.pollMs));
    }
    ::close(fd);
    claim.outcome = Claim::Outcome::failed;
    claim.problem = QStringLiteral("another copy of Quillbolt is running but does not answer");
    return claim;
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
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_paths.socket)) {
        Logger::warn(QStringLiteral("[LIFECYCLE] Cannot listen on %1 (%2): later launches cannot reach this copy")
                         .arg(m_paths.socket, m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::stopListening()
{
    if (!m_server)
        return;
    m_server->close();
    // Accepted connections are the server's children: they go with it, unanswered. Later, as this
    // may run inside one of their signals.
    for (QLocalSocket* socket : m_server->findChildren<QLocalSocket*>())
        socket->abort();
    m_server->deleteLater();
    m_server = nullptr;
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
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestMs, socket, [socket] { socket->abort(); });
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes)
            socket->abort();
        return;
    }
    const auto arguments = decodeRequest(socket->readLine(kMaxRequestBytes));
    if (!arguments) {
        socket->abort();
        return;
    }
    // The answer goes out only after the program acted, so the launch exits once it can.
    QPointer<QLocalSocket> guard(socket);
    if (m_onLaunch)
        m_onLaunch(*arguments);
    if (!guard)
        return;
    guard->write(kAnswer);
    guard->flush();
    guard->disconnectFromServer();
}

void relaunchProgram(SingleInstance& instance, const QString& program, base::MainLoop& loop, std::function<void()> quit)
{
    instance.stopListening();
    if (!QProcess::startDetached(program, {QStringLiteral("--open-settings")}))
        Logger::warn(QStringLiteral("[LIFECYCLE] Could not start %1 again; quitting all the same").arg(program));
    loop.postAfter(0.25, std::move(quit));
}

} // namespace qb::app
