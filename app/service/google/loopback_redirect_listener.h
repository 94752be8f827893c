#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <stdexcept>

// The listener could not be opened (the port is taken, say); the message is the
// socket layer's own text.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A tiny HTTP/1.1 server on the loopback addresses for the browser's redirect. It serves
// GET and HEAD of "/" through one handler and answers anything else itself; it never
// echoes the request. Each connection carries one request and is closed after the
// answer. Requests whose Host is not one of the loopback names of the port (a page on
// another site reaching it through DNS rebinding) are refused.
class LoopbackRedirectListener : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method; // "GET" or "HEAD"
        QByteArray path; // without the query
        QUrlQuery query;
    };
    struct Response {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
    };
    using Handler = std::function<QCoro::Task<Response>(Request)>;

    // Reads a request head (without the blank line): the request for the handler, or the
    // answer to give at once (bad request line or Host, another path, another method).
    struct Parsed {
        std::optional<Request> request;
        Response immediate;
    };
    static Parsed parseHead(const QByteArray &head, quint16 port);

    static constexpr int maxHeadBytes = 16 * 1024;
    static constexpr int maxConnections = 32;
    static constexpr int idleLimitMs = 10000;

    LoopbackRedirectListener(quint16 port, Handler rootHandler, QObject *parent = nullptr);
    ~LoopbackRedirectListener() override;

    // Binds 127.0.0.1 and, where the system has IPv6, ::1. Throws ListenError.
    void listen();
    void close();
    bool isListening() const { return !m_servers.isEmpty(); }
    quint16 port() const { return m_port; }

private:
    void accept(QTcpServer *server);
    // Answers the request whose head (without the blank line) has arrived; an empty head
    // means it grew past the limit.
    QCoro::Task<> serve(QTcpSocket *socket, QByteArray head);
    QCoro::Task<Response> answer(QByteArray head);

    quint16 m_port;
    Handler m_handler;
    QList<QTcpServer *> m_servers;
    int m_connections = 0;
};
