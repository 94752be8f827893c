/*
 * Gathers the bytes of each connection in a buffer of its own until a whole request is there,
 * records it, and answers with the reply chosen by path. Replies, delay and hold-open state are
 * read when a request completes, so later changes don't touch an answer already scheduled.
 * Everything runs on the event loop of the object's thread, so a test must keep that loop turning
 * while it waits for a client.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A loopback HTTP server that answers every request with fixed raw bytes, or never
// answers at all, and keeps the raw requests it got.
class FaultServer : public QObject {
public:
    explicit FaultServer(QObject *parent = nullptr) : QObject(parent)
    {
        // Port 0 lets the system pick a free port, so test runs side by side don't clash; port()
        // tells which one it was.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // Empty: never answer.
    void setReply(const QByteArray &raw) { m_reply = raw; }
    // Requests whose path starts with pathPrefix get raw instead of the default reply.
    void setReplyFor(const QByteArray &pathPrefix, const QByteArray &raw) { m_replies[pathPrefix] = raw; }
    // Every answer waits this long.
    void setDelay(int ms) { m_delayMs = ms; }
    // The connection stays open once the answer is written, as a server that stalls
    // in the middle of a body.
    void setHoldOpen(bool hold) { m_holdOpen = hold; }
    void resetReplies()
    {
        m_reply.clear();
        m_replies.clear();
        m_delayMs = 0;
        m_holdOpen = false;
    }
    // Extra headers are added as they are, so each must bring its own "\r\n". Status 200 with body
    // "ok" gives the line "HTTP/1.1 200 X" and a Content-Length of 2.
    static QByteArray http(int status, const QByteArray &contentType, const QByteArray &body, const QByteArray &extraHeaders = {})
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
        if (!contentType.isEmpty())
            out += "Content-Type: " + contentType + "\r\n";
        out += extraHeaders;
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return out;
    }

    const QList<QByteArray> &requests() const { return m_requests; }
    QByteArray lastRequest() const { return m_requests.isEmpty() ? QByteArray() : m_requests.last(); }
    // The value of a header in the last request, empty when absent.
    QByteArray lastHeader(const QByteArray &name) const
    {
        const QList<QByteArray> lines = lastRequest().split('\n');
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() takes off
            // the value.
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    QByteArray lastBody() const
    {
        const QByteArray r = lastRequest();
        const int at = r.indexOf("\r\n\r\n");
        return at < 0 ? QByteArray() : r.mid(at + 4);
    }

private:
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Stays 0 without a Content-Length header, so such a request is whole at the blank line.
        int length = 0;
        for (const QByteArray &line : buffer.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toInt();
        // With the blank line found at 40 and a length of 10, the request is whole at 40 + 4 + 10
        // = 54 bytes; until then the next readyRead adds more.
        if (buffer.size() < end + 4 + length)
            return;
        const QByteArray request = buffer.left(end + 4 + length);
        m_requests.append(request);
        // This ends the life of the buffer reference, which is why the request was copied out
        // first.
        m_buffers.remove(socket);
        const QByteArray reply = replyFor(request);
        if (reply.isEmpty())
            return;
        // The client may drop the connection during the delay; the pointer then turns null and the
        // answer is skipped.
        const QPointer<QTcpSocket> target(socket);
        QTimer::singleShot(m_delayMs, this, [target, reply, hold = m_holdOpen] {
            if (!target)
                return;
            target->write(reply);
            // Qt sends the bytes still waiting before it closes, so the reply isn't cut off.
            if (!hold)
                target->disconnectFromHost();
        });
    }

    QByteArray replyFor(const QByteArray &request) const
    {
        const QList<QByteArray> requestLine = request.left(request.indexOf('\r')).split(' ');
        const QByteArray path = requestLine.value(1);
        // Keys are walked in sorted order and the first match wins: with "/a" and "/a/b" both set,
        // a request for "/a/b" gets the reply of "/a".
        for (auto it = m_replies.cbegin(); it != m_replies.cend(); ++it)
            if (path.startsWith(it.key()))
                return it.value();
        return m_reply;
    }

    QTcpServer m_server;
    QByteArray m_reply;
    QMap<QByteArray, QByteArray> m_replies;
    int m_delayMs = 0;
    bool m_holdOpen = false;
    QList<QByteArray> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
