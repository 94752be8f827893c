/*
 * Runs a minimal HTTP server on the loopback addresses that answers one request per connection. An
 * accepted socket collects bytes until the head is complete, then serve has it parsed and either
 * sends an immediate error or waits for the handler's response. Only GET and HEAD on "/" reach the
 * handler. Connection count, head size and waiting time are all limited, and closing the servers
 * leaves accepted sockets alive to finish.
 */
#include "service/google/loopback_redirect_listener.h"

#include "base/detach.h"

#include <QTimer>

#include <memory>

namespace {
using Response = LoopbackRedirectListener::Response;

Response plain(int status, const char *text)
{
    return {status, QByteArrayLiteral("text/plain; charset=utf-8"), QByteArray(text)};
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
    }
}

// For HEAD the headers are the same as for GET, with the Content-Length of the body that is left
// out, as HTTP allows.
QByteArray serialise(const Response &r, bool withBody)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
    out += "Content-Type: " + r.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    // The page loads nothing, is never kept, and tells no one where the browser came from.
    out += "Cache-Control: no-store\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'\r\n"
           "Connection: close\r\n\r\n";
    if (withBody)
        out += r.body;
    return out;
}
} // namespace

LoopbackRedirectListener::LoopbackRedirectListener(quint16 port, Handler rootHandler, QObject *parent)
    : QObject(parent), m_port(port), m_handler(std::move(rootHandler))
{}

LoopbackRedirectListener::~LoopbackRedirectListener()
{
    close();
}

void LoopbackRedirectListener::listen()
{
    // Repeated calls are harmless while the servers are open.
    if (isListening())
        return;
    const auto bind = [this](const QHostAddress &address, bool optional) {
        auto *server = new QTcpServer(this);
        if (server->listen(address, m_port)) {
            connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
            m_servers << server;
            return;
        }
        // Error and text are read before the server that holds them is deleted.
        const auto error = server->serverError();
        const QString text = server->errorString();
        delete server;
        // A system without IPv6 has no ::1; browsers then reach the redirect on 127.0.0.1.
        if (optional
            && (error == QAbstractSocket::SocketAddressNotAvailableError || error == QAbstractSocket::UnsupportedSocketOperationError))
            return;
        // Undoes a bind that already succeeded, so a throw never leaves the listener half open. A
        // port taken on ::1 ends here too, because only a missing IPv6 is excused.
        close();
        throw ListenError(QStringLiteral("ListenError: %1 (%2 port %3)").arg(text, address.toString()).arg(m_port).toStdString());
    };
    // IPv4 is required and comes first; "localhost" may also resolve to ::1, hence the second
    // server on the same port.
    bind(QHostAddress(QHostAddress::LocalHost), false);
    bind(QHostAddress(QHostAddress::LocalHostIPv6), true);
}

void LoopbackRedirectListener::close()
{
    // Connections already accepted are answered; no new ones come in.
    for (QTcpServer *server : std::as_const(m_servers)) {
        server->close();
        server->deleteLater();
    }
    m_servers.clear();
}

void LoopbackRedirectListener::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // The socket starts as a child of its server; without the new parent, close() would
        // destroy it together with the server before its answer is sent.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (m_connections >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        // Tied to the socket's destruction, so the count falls once however the connection ends.
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        // The extra 4 bytes leave room for the blank line "\r\n\r\n" that ends a head of the full
        // permitted length.
        socket->setReadBufferSize(maxHeadBytes + 4);

        // A client that does not finish its request in time is dropped.
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Started once and not renewed by arriving bytes, so a client that sends slowly is dropped
        // too.
        idle->start(idleLimitMs);

        auto head = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head, idle] {
            // The stopped timer doubles as the mark that a request has been handed to serve.
            if (!idle->isActive()) {
                socket->readAll(); // answering already: anything more is ignored
                return;
            }
            *head += socket->read(maxHeadBytes + 4 - head->size());
            const qsizetype end = head->indexOf("\r\n\r\n");
            // Still incomplete and within the limit: wait for more bytes.
            if (end < 0 && head->size() <= maxHeadBytes)
                return;
            idle->stop();
            // An empty head tells serve that the request was too large. Otherwise the part before
            // the blank line is passed on.
            detach(serve(socket, end < 0 || end > maxHeadBytes ? QByteArray() : head->left(end)));
        });
    }
}

QCoro::Task<> LoopbackRedirectListener::serve(QTcpSocket *socket, QByteArray head)
{
    // The handler may take long, and a client that leaves meanwhile has its socket deleted.
    QPointer<QTcpSocket> connection(socket);
    Response response;
    QByteArray method;
    if (head.isEmpty()) {
        response = plain(431, "Request too large");
    } else {
        // Needed later to leave out the body for HEAD. Without any blank, left(-1) returns the
        // whole head, which parseHead then refuses with 400.
        method = head.left(head.indexOf(' '));
        QCoro::Task<Response> answering = answer(head);
        response = co_await answering;
    }
    if (!connection)
        co_return;
    connection->write(serialise(response, method != "HEAD"));
    // Qt sends the bytes still waiting to be written before it closes the connection.
    connection->disconnectFromHost();
}

// Checks in a fixed order, the first failure deciding the answer: request line and Host give 400,
// another path 404, another method 405.
LoopbackRedirectListener::Parsed LoopbackRedirectListener::parseHead(const QByteArray &head, quint16 port)
{
    const QList<QByteArray> lines = head.split('\n');
    // "GET /?code=a&state=b HTTP/1.1" gives three parts; a doubled blank gives four and is
    // refused. Trimming removes the '\r' left by splitting at '\n'.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[1].startsWith('/') || !requestLine[2].startsWith("HTTP/1."))
        return {std::nullopt, plain(400, "Bad request")};
    QList<QByteArray> hosts;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().compare("host", Qt::CaseInsensitive) == 0)
            hosts << lines[i].mid(colon + 1).trimmed();
    }
    const QByteArray suffix = ':' + QByteArray::number(port);
    // A missing or repeated Host becomes empty and fails the test below. For port 8000
    // "localhost:8000" passes, while "localhost" alone or another name that resolves to this
    // machine does not.
    const QByteArray host = hosts.size() == 1 ? hosts.first().toLower() : QByteArray();
    if (host != "localhost" + suffix && host != "127.0.0.1" + suffix && host != "[::1]" + suffix)
        return {std::nullopt, plain(400, "Bad request")};

    const QByteArray &target = requestLine[1];
    const qsizetype mark = target.indexOf('?');
    Request request;
    request.method = requestLine[0];
    // "/?code=a" is split into the path "/" and the query "code=a"; without a '?' the query stays
    // empty.
    request.path = mark < 0 ? target : target.left(mark);
    if (request.path != "/")
        return {std::nullopt, plain(404, "Route not found")};
    if (request.method != "GET" && request.method != "HEAD")
        return {std::nullopt, plain(405, "Method not allowed")};
    if (mark >= 0)
        request.query = QUrlQuery(QString::fromUtf8(target.mid(mark + 1)));
    return {request, {}};
}

QCoro::Task<Response> LoopbackRedirectListener::answer(QByteArray head)
{
    const Parsed parsed = parseHead(head, m_port);
    // Requests that parseHead refused are answered here and never reach the handler.
    if (!parsed.request)
        co_return parsed.immediate;
    QCoro::Task<Response> handling = m_handler(*parsed.request);
    const Response response = co_await handling;
    co_return response;
}
