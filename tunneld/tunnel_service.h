#pragma once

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

// The tunnel service: answers "initialize", "start", "stop" and "status" from allowed
// peers on a Unix socket and sends every stage change to every connected client
// (tunneld/README.md).
class TunnelService : public QObject {
    Q_OBJECT
public:
    TunnelService(std::unique_ptr<TunnelDriver> driver, QSet<uint> allowedUids, QSet<uint> allowedGids,
                  std::chrono::milliseconds handshakeLimit = std::chrono::seconds(20), QObject *parent = nullptr);

    bool listen(const QString &socketPath);
    QString stage() const { return m_stage; }

private:
    struct Request {
        QPointer<QLocalSocket> client;
        QJsonValue id;
        QString method;
        QJsonObject args;
    };

    void accept();
    bool admits(QLocalSocket *client) const;
    void onLine(QLocalSocket *client, const QByteArray &line);
    QCoro::Task<> serveQueue();
    QCoro::Task<> handle(Request request);
    QCoro::Task<> start(QString config);
    QCoro::Task<> stop();
    void setStage(const QString &stage);
    QCoro::Task<> checkStillUp();
    QCoro::Task<> answerStatus();
    static void send(QLocalSocket *client, const QJsonObject &message);

    QLocalServer m_server;
    std::unique_ptr<TunnelDriver> m_driver;
    QSet<uint> m_allowed;
    QSet<uint> m_allowedGroups;
    QTimer m_watch; // notices a tunnel that went down behind the service's back
    std::chrono::milliseconds m_handshakeLimit;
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
    QString m_stage = QStringLiteral("disconnected");
    quint64 m_generation = 0; // a newer start or stop makes an older one stand down
};

} // namespace tunneld
