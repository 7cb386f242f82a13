#pragma once
// A small scriptable HTTP/1.1 server on 127.0.0.1 for download tests and benchmarks, on the Qt
// event loop of the thread that creates it. Each path has a route: a status, a body (in memory or
// streamed from a file), and the misbehaviours a download must survive: ignoring Range, chunked
// framing, a missing or wrong Content-Length, a connection dropped or stalled after some bytes, a
// redirect. Every request is recorded with its headers (names in lower case).
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <optional>

namespace qb::test {

struct HttpRoute {
    int status = 200;
    QByteArray body;              // used unless bodyFile is set
    QString bodyFile;             // streamed from disk (large bodies)
    QByteArray etag = "\"v1\"";   // empty: no ETag
    QByteArray lastModified;      // empty: no Last-Modified
    bool honourRange = true;      // false: always the whole body with 200
    bool chunked = false;         // Transfer-Encoding: chunked instead of Content-Length
    bool sendLength = true;       // false: neither length nor chunking; the close ends the body
    qint64 announcedLength = -1;  // Content-Length to claim instead of the real one
    std::optional<qint64> contentRangeTotal; // total to claim in Content-Range instead of the real one
    qint64 dropAfter = -1;        // close the connection after this many body bytes
    qint64 stallAfter = -1;       // stop sending (connection kept open) after this many body bytes
    QString redirectTo;           // non-empty: 302 to this path
};

struct RecordedRequest {
    QString path;
    QMap<QByteArray, QByteArray> headers;
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }
    ~LoopbackHttpServer()
    {
        for (const auto& c : m_connections)
            if (c->socket)
                c->socket->abort();
    }

    bool isListening() const { return m_server.isListening(); }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    HttpRoute& route(const QString& path) { return m_routes[path]; }
    const QList<RecordedRequest>& requests() const { return m_requests; }
    // Closes every stalled connection (as a server going away would).
    void dropStalled()
    {
        for (const auto& c : m_connections)
            if (c->socket && c->stalled)
                c->socket->disconnectFromHost();
    }

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray request;
        bool responding = false;
        bool stalled = false;
        std::unique_ptr<QFile> file;
        QByteArray memory;
        qint64 position = 0;  // next body byte
        qint64 end = 0;       // one past the last body byte to send
        qint64 sent = 0;      // body bytes sent
        qint64 stopAfter = -1;
        bool dropAtStop = false;
        bool chunked = false;
        bool sending = false; // a body is being fed to the socket
    };

    void accept(QTcpSocket* socket)
    {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        m_connections.append(c);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { onRead(*c); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, c] { feed(*c); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void onRead(Connection& c)
    {
        c.request += c.socket->readAll();
        serveNext(c);
    }

    // Requests on one kept-alive connection are answered one after the other.
    void serveNext(Connection& c)
    {
        if (c.responding)
            return;
        const qsizetype headerEnd = c.request.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        c.responding = true;
        const QList<QByteArray> lines = c.request.left(headerEnd).split('\n');
        c.request.remove(0, headerEnd + 4);
        RecordedRequest recorded;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        recorded.path = QString::fromLatin1(requestLine.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                recorded.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        m_requests.append(recorded);
        respond(c, recorded);
    }

    void respond(Connection& c, const RecordedRequest& request)
    {
        if (!m_routes.contains(request.path)) {
            send(c, 404, {}, "not found");
            return;
        }
        const HttpRoute& r = m_routes[request.path];
        if (!r.redirectTo.isEmpty()) {
            send(c, 302, {std::pair<QByteArray, QByteArray>("Location", url(r.redirectTo).toEncoded())}, {});
            return;
        }
        qint64 size = r.body.size();
        if (!r.bodyFile.isEmpty()) {
            c.file = std::make_unique<QFile>(r.bodyFile);
            c.file->open(QIODevice::ReadOnly);
            size = c.file->size();
        } else {
            c.memory = r.body;
        }
        int status = r.status;
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!r.etag.isEmpty())
            headers.emplaceBack("ETag", r.etag);
        if (!r.lastModified.isEmpty())
            headers.emplaceBack("Last-Modified", r.lastModified);
        c.position = 0;
        c.end = size;
        const QByteArray range = request.headers.value("range");
        const QByteArray ifRange = request.headers.value("if-range");
        const bool validatorMatches = ifRange.isEmpty() || ifRange == r.etag || ifRange == r.lastModified;
        if (status == 200 && r.honourRange && range.startsWith("bytes=") && range.endsWith('-') && validatorMatches) {
            const qint64 first = range.mid(6, range.size() - 7).toLongLong();
            status = 206;
            c.position = first;
            const qint64 total = r.contentRangeTotal.value_or(size);
            headers.emplaceBack("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(size - 1)
                                                 + '/' + QByteArray::number(total));
        }
        c.chunked = r.chunked;
        if (r.chunked)
            headers.emplaceBack("Transfer-Encoding", "chunked");
        else if (r.sendLength)
            headers.emplaceBack("Content-Length",
                            QByteArray::number(r.announcedLength >= 0 ? r.announcedLength : c.end - c.position));
        else
            headers.emplaceBack("Connection", "close");
        c.stopAfter = r.dropAfter >= 0 ? r.dropAfter : r.stallAfter;
        c.dropAtStop = r.dropAfter >= 0;
        writeHead(c, status, headers);
        if (status < 200 || status > 299) {
            c.socket->write(c.memory);
            c.socket->disconnectFromHost();
            return;
        }
        c.dropAtStop = c.dropAtStop || (!r.sendLength && !r.chunked);
        if (c.stopAfter < 0 && !r.sendLength && !r.chunked)
            c.stopAfter = c.end - c.position; // the close marks the end
        c.sending = true;
        feed(c);
    }

    void send(Connection& c, int status, QList<std::pair<QByteArray, QByteArray>> headers, const QByteArray& body)
    {
        headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
        writeHead(c, status, headers);
        c.socket->write(body);
        c.end = c.position = 0;
        finish(c);
    }

    void finish(Connection& c)
    {
        c.responding = false;
        c.file.reset();
        c.sent = 0;
        serveNext(c);
    }

    static void writeHead(Connection& c, int status, const QList<std::pair<QByteArray, QByteArray>>& headers)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        for (const auto& [name, value] : headers)
            head += name + ": " + value + "\r\n";
        c.socket->write(head + "\r\n");
    }

    // Keeps a few MiB queued on the socket until the body (or its scripted part) is out.
    void feed(Connection& c)
    {
        if (!c.socket || c.stalled || !c.sending)
            return;
        constexpr qint64 kChunk = 1 << 20;
        while (c.socket->bytesToWrite() < 4 * kChunk && c.position < c.end) {
            qint64 n = std::min(kChunk, c.end - c.position);
            if (c.stopAfter >= 0)
                n = std::min(n, c.stopAfter - c.sent);
            if (n <= 0)
                break;
            QByteArray piece;
            if (c.file) {
                c.file->seek(c.position);
                piece = c.file->read(n);
            } else {
                piece = c.memory.mid(c.position, n);
            }
            if (c.chunked)
                c.socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            else
                c.socket->write(piece);
            c.position += piece.size();
            c.sent += piece.size();
        }
        if (c.stopAfter >= 0 && c.sent >= c.stopAfter) {
            if (c.dropAtStop)
                c.socket->disconnectFromHost();
            else
                c.stalled = true;
            c.sending = false;
            return;
        }
        if (c.position >= c.end) {
            if (c.chunked)
                c.socket->write("0\r\n\r\n");
            c.sending = false;
            finish(c);
        }
    }

    QTcpServer m_server;
    QMap<QString, HttpRoute> m_routes;
    QList<RecordedRequest> m_requests;
    QList<std::shared_ptr<Connection>> m_connections;
};

} // namespace qb::test
