#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

namespace tunneld {

// What one client, or all of them, may hold of the service, so that a client that floods
// it or never reads cannot take it down for the others.
struct ServiceLimits {
    int connectionsPerUser = 16;
    int connections = 64;
    // Answers and events waiting for a client that does not read them.
    qint64 unsentBytes = 1024 * 1024;
    // A request's id, as JSON.
    int idBytes = 256;
    // A line begun and never finished.
    int partialLineMs = 30000;
    // Requests waiting their turn (in the queue, or for their server's name to be looked
    // up), per client and in all, by count and by the bytes of their lines; past that a
    // request is answered "busy".
    int waitingPerClient = 4;
    qint64 waitingBytesPerClient = 128 * 1024;
    int waiting = 64;
    qint64 waitingBytes = 512 * 1024;
    // Changes of the settings each user may make within 10 s.
    int settingsChangesPer10s = 10;
};

// The service's socket: who is let in (SO_PEERCRED, SO_PEERGROUPS), how many, and the
// lines: one JSON request each way in, one JSON message each way out. What a request
// means is the service's business; this part hands on well-formed ones.
class Transport : public QObject {
    Q_OBJECT
public:
    Transport(QSet<uint> allowedUids, QSet<uint> allowedGids, ServiceLimits limits, QObject *parent = nullptr);

    bool listen(const QString &socketPath);
    // Sends one message; a client that does not read what it is sent past the limit goes.
    void send(QLocalSocket *client, const QJsonObject &message);
    // Sends each connected client its own form of a message.
    void broadcast(const std::function<QJsonObject(const QLocalSocket *)> &messageFor);

    // The user a client connected as (root for none: the service's own requests).
    static qint64 uidOf(const QLocalSocket *client);
    static QJsonObject errorReply(const QJsonValue &id, const QString &code, const QString &message);

signals:
    // A client was let in; it has heard nothing yet.
    void admitted(QLocalSocket *client);
    // A request in good form: an object with a method and an id of allowed size.
    void request(QLocalSocket *client, const QJsonValue &id, const QString &method, const QJsonObject &args, qint64 bytes);

private:
    void accept();
    bool admits(QLocalSocket *client) const;
    void readLines(QLocalSocket *client);
    void onLine(QLocalSocket *client, const QByteArray &line);
    // Logs a refused client, at most once every 10 s for each user.
    void noteRefusal(qint64 uid, const char *why);
    // Ends the service when its socket stopped listening; drops clients that began a line
    // and never finished it.
    void look();

    QLocalServer m_server;
    QSet<uint> m_allowed;
    QSet<uint> m_allowedGroups;
    ServiceLimits m_limits;
    QList<QPointer<QLocalSocket>> m_clients;
    QTimer m_look;
    // Refusals logged per user: when last, and how many went unlogged since.
    struct Refusals {
        qint64 loggedAt = 0;
        int unlogged = 0;
    };
    QHash<qint64, Refusals> m_refusals;
};

} // namespace tunneld
