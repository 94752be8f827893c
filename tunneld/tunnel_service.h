#pragma once

#include "tunneld/firewall.h"
#include "tunneld/leak_guard.h"
#include "tunneld/network_watch.h"
#include "tunneld/service_settings.h"
#include "tunneld/tunnel_driver.h"

#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <memory>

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
};

// Where the service keeps what must outlive it. An empty folder keeps nothing (the
// simulated service's default).
struct ServiceFolders {
    // Cleared at boot: the record of the tunnel the leak guard is held for.
    QString runtime;
    // Kept across boots: the settings.
    QString state;
};

// The tunnel service: answers "initialize", "start", "stop", "status" and "settings" from
// allowed peers on a Unix socket, sends every stage change to every connected client, and
// holds the leak guard from a start until the user's stop (tunneld/README.md).
class TunnelService : public QObject {
    Q_OBJECT
public:
    TunnelService(std::unique_ptr<TunnelDriver> driver, std::unique_ptr<Firewall> firewall, ServiceFolders folders, QSet<uint> allowedUids,
                  QSet<uint> allowedGids, std::chrono::milliseconds handshakeLimit = std::chrono::seconds(20), ServiceLimits limits = {},
                  QObject *parent = nullptr);

    // How often a tunnel that goes by itself is brought back within a minute.
    static constexpr int restartsPerMinute = 3;

    bool listen(const QString &socketPath);
    QString stage() const { return m_stage; }

private:
    struct Request {
        QPointer<QLocalSocket> client;
        QJsonValue id;
        QString method;
        QJsonObject args;
        bool internal = false; // the service's own, not a client's
    };

    void accept();
    // Logs a refused client, at most once every 10 s for each user.
    void noteRefusal(qint64 uid, const char *why);
    // Answers the queued starts that a newer request makes moot, and drops them.
    void supersedeQueuedStarts(const QPointer<QLocalSocket> &ofClient, const QString &why);
    // Drops clients that began a line and never finished it.
    void dropStalledClients();
    bool admits(QLocalSocket *client) const;
    void onLine(QLocalSocket *client, const QByteArray &line);
    QCoro::Task<> serveQueue();
    QCoro::Task<> handle(Request request);
    QCoro::Task<> start(QString config, qint64 caller);
    // Whether that user may stop or replace the tunnel: its owner and root, anyone when
    // there is none.
    bool mayControl(qint64 uid) const;
    QCoro::Task<> stop();
    QCoro::Task<QJsonObject> changeSettings(QJsonObject args);
    // Puts the guard that the tunnel and the settings call for in place, or lifts it.
    QCoro::Task<> applyGuard();
    void holdGuardFor(std::optional<TunnelRoutes> tunnel);
    GuardPolicy guardPolicy() const;
    void setStage(const QString &stage);
    // The stage as that client hears it: "own" says whether the tunnel is its user's.
    QJsonObject stageEvent(const QLocalSocket *client) const;
    QJsonObject settingsEvent() const;
    void broadcast(const QJsonObject &message);
    QCoro::Task<> checkStillUp();
    // Brings the tunnel that went by itself back, as it was, within its allowance of
    // restarts; past that, its traffic stays blocked.
    QCoro::Task<> bringBack();
    // After a network change or a resume: the server looked up again when given by name,
    // the peer's endpoint set again, and, when traffic goes out and nothing comes back for
    // 20 s, the same tunnel down and up again.
    QCoro::Task<> followNetwork();
    // Reports "connected" once the tunnel's first handshake comes; without one in time the
    // tunnel goes down and the start failed (or, for a tunnel brought back, another
    // attempt follows).
    void awaitHandshake(QString name, bool broughtBack);
    // Takes a tunnel that does not work down, beside the queue; false when the service
    // went, or a start or stop of the user's came meanwhile (that settles where it stands).
    static QCoro::Task<bool> takeDown(QPointer<TunnelService> self, quint64 generation, QString name);
    // A request of the service's own, in line with the clients' ones.
    void enqueueInternal(const QString &what);
    QCoro::Task<> answerStatus();
    void send(QLocalSocket *client, const QJsonObject &message);

    QLocalServer m_server;
    std::unique_ptr<TunnelDriver> m_driver;
    std::unique_ptr<Firewall> m_firewall;
    ServiceFolders m_folders;
    ServiceSettings m_settings;
    // The tunnel the guard is held for: set when a start begins, cleared by a stop, kept in
    // the runtime folder so that a restarted service holds it too.
    std::optional<TunnelRoutes> m_guardedTunnel;
    bool m_guardInForce = false;
    QSet<uint> m_allowed;
    QSet<uint> m_allowedGroups;
    QTimer m_watch; // notices a tunnel that went down behind the service's back
    std::chrono::milliseconds m_handshakeLimit;
    ServiceLimits m_limits;
    // Refusals logged per user: when last, and how many went unlogged since.
    struct Refusals {
        qint64 loggedAt = 0;
        int unlogged = 0;
    };
    QHash<qint64, Refusals> m_refusals;
    QList<QPointer<QLocalSocket>> m_clients;
    // Requests run one at a time in arrival order, whichever client sent them, so a stop
    // that comes during a start acts on the tunnel that start brought up.
    QList<Request> m_queue;
    bool m_serving = false;
    // "status" is answered beside the queue, so that a long start does not hold it up;
    // requests that come while the figures are being read share that reading.
    struct Waiter {
        QPointer<QLocalSocket> client;
        QJsonValue id;
    };
    QList<Waiter> m_statusWaiters;
    bool m_readingStatus = false;
    QString m_name; // from "initialize"
    QString m_running; // the tunnel that is up, if any
    // The text the tunnel that is up (or was lost) came up with, to bring it back.
    QString m_runningConfig;
    // The server's host name as the client gave it (empty for an address), to look it up
    // again after a network change.
    QString m_endpointHost;
    NetworkWatch m_network;
    // When the lost tunnel was brought back within the last minute (ms since the epoch).
    QList<qint64> m_restarts;
    QString m_stage = QStringLiteral("disconnected");
    quint64 m_generation = 0; // a newer start or stop makes an older one stand down
};

} // namespace tunneld
