#pragma once

#include "tunneld/firewall.h"
#include "tunneld/guard.h"
#include "tunneld/network_watch.h"
#include "tunneld/service_settings.h"
#include "tunneld/supervisor.h"
#include "tunneld/transport.h"
#include "tunneld/tunnel_driver.h"

#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>

namespace tunneld {

// Where the service keeps what must outlive it. An empty folder keeps nothing (the
// simulated service's default).
struct ServiceFolders {
    // Cleared at boot: the record of the tunnel the leak guard is held for.
    QString runtime;
    // Kept across boots: the settings.
    QString state;
};

// The tunnel service: answers "initialize", "start", "stop", "status", "settings" and "exclude" from
// allowed peers on a Unix socket, sends every stage change to every connected client, and
// holds the leak guard from a start until the user's stop (tunneld/README.md). It puts
// the parts together: the transport hands it requests, it runs them one at a time in the
// order they came, and the supervisor carries out the tunnel's part.
class TunnelService : public QObject {
    Q_OBJECT
public:
    TunnelService(std::unique_ptr<TunnelDriver> driver, std::unique_ptr<Firewall> firewall, ServiceFolders folders, QSet<uint> allowedUids,
                  QSet<uint> allowedGids, std::chrono::milliseconds handshakeLimit = std::chrono::seconds(20), ServiceLimits limits = {},
                  std::unique_ptr<Exclusions> exclusions = {}, QObject *parent = nullptr);

    static constexpr int restartsPerMinute = Supervisor::restartsPerMinute;

    bool listen(const QString &socketPath) { return m_transport.listen(socketPath); }
    QString stage() const { return wireText(m_supervisor.stage()); }

private:
    // What waits its turn: a client's request, or the service's own work.
    enum class Kind { Client, RestoreGuard, Reconnect, FollowNetwork };
    struct Request {
        Kind kind = Kind::Client;
        QPointer<QLocalSocket> client;
        qint64 uid = 0;
        QJsonValue id;
        QString method;
        QJsonObject args; // "settings"
        Supervisor::StartOrder start; // "start"
        qint64 bytes = 0; // of its line
        quint64 serial = 0;
    };
    static Request ownWork(Kind kind)
    {
        Request work;
        work.kind = kind;
        return work;
    }

    void onRequest(QLocalSocket *client, const QJsonValue &id, const QString &method, const QJsonObject &args, qint64 bytes);
    // Whether a client may have one more request of that size waiting.
    bool roomFor(const QLocalSocket *client, qint64 bytes) const;
    void answerInitialize(QLocalSocket *client, const QJsonValue &id, const QJsonObject &args);
    // Checks a start, looks its server's name up when it has one, then queues it.
    void acceptStart(Request request);
    QCoro::Task<> lookUp(quint64 serial, QString host);
    // The lookup of that start ended (address empty: it failed, or ran out of time).
    void lookedUp(quint64 serial, const QString &address);
    // Answers the starts waiting (in the queue or for a lookup) that a newer request makes
    // moot, and drops them: those of one client, or those of one user.
    void supersedeStarts(const std::function<bool(const Request &)> &moot, const QString &why);
    void enqueue(Request request);
    // The next request to run: the service's own work and the clients' other requests go
    // before the starts waiting, so that no start holds up another's stop, settings or
    // initialize by more than the one that runs.
    Request takeNext();
    QCoro::Task<> serveQueue();
    QCoro::Task<> handle(Request request);
    // A client's request; throws what its answer reports.
    QCoro::Task<QJsonValue> carryOut(Request request);
    QCoro::Task<QJsonObject> changeSettings(QJsonObject args, qint64 uid);
    // Takes a process of the client's user out of the VPN; the answer to send.
    QJsonObject exclude(const QJsonValue &id, const QJsonObject &args, qint64 caller);
    QCoro::Task<> answerStatus();
    // The stage as that client hears it: "own" says whether the tunnel is its user's.
    QJsonObject stageEvent(const QLocalSocket *client) const;
    // The server's address and the time the tunnel came up, for the tunnel's own user.
    void withTunnelFacts(QJsonObject &message, const QLocalSocket *client) const;
    QJsonObject settingsEvent() const;

    Transport m_transport;
    ServiceLimits m_limits;
    ServiceFolders m_folders;
    Guard m_guard;
    Supervisor m_supervisor;
    NetworkWatch m_network;
    // Requests run one at a time, so a stop that comes during a start acts on the tunnel
    // that start brought up.
    QList<Request> m_queue;
    // Starts whose server's name is being looked up, before they take their place.
    QList<Request> m_lookingUp;
    quint64 m_serial = 0;
    bool m_serving = false;
    // "status" is answered beside the queue, so that a long start does not hold it up;
    // requests that come while the figures are being read share that reading.
    struct Waiter {
        QPointer<QLocalSocket> client;
        QJsonValue id;
    };
    QList<Waiter> m_statusWaiters;
    bool m_readingStatus = false;
    // The settings changes of each user within the last 10 s (ms since the epoch).
    QHash<qint64, QList<qint64>> m_settingsChanges;
    Epoch m_lifetime;
};

} // namespace tunneld
