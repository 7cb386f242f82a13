#include "Platform/linux/X11ClipboardKeeper.h"

#include "Base/io/Resources.h"
#include "Base/io/UniqueFd.h"
#include "Base/runtime/ChildProcess.h"

#include <QDataStream>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qb::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr quint32 kMagic = 0x51424b31; // "QBK1"

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

using Fd = base::io::UniqueFd;

// Sends all of `bytes` before the deadline; false when the keeper went away or did not read.
bool sendAll(int fd, const QByteArray& bytes, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return false;
    }
    return true;
}

// The keeper's one answer line, read before the deadline; empty when none came.
QByteArray readLine(int fd, Clock::time_point deadline)
{
    QByteArray line;
    char buffer[256];
    while (!line.contains('\n') && line.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(buffer, n);
    }
    const qsizetype end = line.indexOf('\n');
    return end < 0 ? QByteArray() : line.left(end);
}

// Reaps the started process (it ends once the keeper runs on its own), killing it at the deadline.
void reap(pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (remainingMs(deadline) == 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        ::poll(nullptr, 0, 5);
    }
}

} // namespace

QByteArray encodeKeptClipboard(const KeptClipboard& kept)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_4);
    stream << kMagic << kept.display << quint64(kept.claimTime) << quint32(kept.contents.offered.size());
    for (const QByteArray& target : kept.contents.offered)
        stream << target;
    stream << quint32(kept.contents.data.size());
    for (const SelectionData& d : kept.contents.data)
        stream << d.target << d.type << qint32(d.format) << d.data;
    return out;
}

std::optional<KeptClipboard> decodeKeptClipboard(const QByteArray& message)
{
    QDataStream stream(message);
    stream.setVersion(QDataStream::Qt_6_4);
    // A count no larger than the bytes left could hold (each entry takes at least four), so a
    // damaged count never reserves more than the message itself.
    const auto count = [&](qsizetype entryBytes) -> std::optional<quint32> {
        quint32 n = 0;
        stream >> n;
        if (stream.status() != QDataStream::Ok || qint64(n) * entryBytes > message.size() - stream.device()->pos())
            return std::nullopt;
        return n;
    };
    quint32 magic = 0;
    quint64 time = 0;
    KeptClipboard kept;
    stream >> magic >> kept.display >> time;
    if (stream.status() != QDataStream::Ok || magic != kMagic)
        return std::nullopt;
    kept.claimTime = static_cast<unsigned long>(time);
    const auto offered = count(4);
    if (!offered)
        return std::nullopt;
    for (quint32 i = 0; i < *offered; ++i) {
        QByteArray target;
        stream >> target;
        kept.contents.offered.push_back(target);
    }
    const auto items = count(16);
    if (!items)
        return std::nullopt;
    for (quint32 i = 0; i < *items; ++i) {
        SelectionData d;
        qint32 format = 0;
        stream >> d.target >> d.type >> format >> d.data;
        if (stream.status() != QDataStream::Ok || (format != 8 && format != 16 && format != 32))
            return std::nullopt;
        d.format = format;
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        if (d.data.size() % unit != 0 || d.target.isEmpty())
            return std::nullopt;
        kept.contents.data.push_back(std::move(d));
    }
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    return kept;
}

KeeperStart startClipboardKeeper(const KeptClipboard& kept, std::chrono::milliseconds bound, const QString& program)
{
    KeeperStart result;
    const auto deadline = Clock::now() + bound;
    QString path = program;
    if (path.isEmpty())
        path = base::findHelperProgram(kClipboardKeeperName).value_or(QString());
    if (path.isEmpty()) {
        result.problem = QStringLiteral("%1 was not found beside the program").arg(kClipboardKeeperName);
        return result;
    }
    const QByteArray message = encodeKeptClipboard(kept);
    if (message.size() > kMaxKeptClipboardBytes) {
        result.problem = QStringLiteral("the contents are too large to keep (%1 bytes)").arg(message.size());
        return result;
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        result.problem = QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
        return result;
    }
    Fd ours(pair[0]), theirs(pair[1]);

    // The keeper gets the socket as its standard input, /dev/null for its output, and no other
    // descriptor of this process; a session of its own, default signal handling.
    const QByteArray file = path.toLocal8Bit();
    char* argv[] = {const_cast<char*>(file.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int spawnError = base::spawnWithDefaultSignals(pid, argv, environ, actions, true);
    ::posix_spawn_file_actions_destroy(&actions);
    theirs.reset();
    if (spawnError != 0) {
        result.problem = QStringLiteral("%1 could not start: %2").arg(path, QString::fromLocal8Bit(::strerror(spawnError)));
        return result;
    }

    const bool sent = sendAll(ours.get(), message, deadline);
    ::shutdown(ours.get(), SHUT_WR);
    const QByteArray answer = sent ? readLine(ours.get(), deadline) : QByteArray();
    reap(pid, deadline);
    if (answer.startsWith("held ")) {
        result.holding = true;
        result.pid = answer.mid(5).trimmed().toLongLong();
    } else if (!sent) {
        result.problem = QStringLiteral("the keeper did not take the contents");
    } else if (answer.isEmpty()) {
        result.problem = QStringLiteral("no answer from the keeper");
    } else {
        result.problem = QString::fromUtf8(answer.left(200));
    }
    return result;
}

} // namespace qb::platform
