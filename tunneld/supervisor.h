#pragma once

#include "tunneld/guard.h"
#include "tunneld/tunnel_driver.h"
#include "tunneld/tunnel_stage.h"
#include "tunneld/waits.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tunneld {

// The tunnel's life: brings it up and down, waits for its handshake, notices when it goes
// by itself and brings it back, follows network changes. Every change of stage goes
// through transition(). It talks to the machine only through its driver and the guard;
// the service runs its work one piece at a time in the order asked for.
class Supervisor : public QObject {
    Q_OBJECT
public:
    Supervisor(std::unique_ptr<TunnelDriver> driver, Guard &guard, std::chrono::milliseconds handshakeLimit, QObject *parent = nullptr);

    // How often a tunnel that goes by itself is brought back within a minute.
    static constexpr int restartsPerMinute = 3;

    // Work the supervisor asks to have run in its turn, after what is waiting.
    enum class Work { Reconnect, FollowNetwork };

    Stage stage() const { return m_stage; }
    // The tunnel that is up, if any.
    QString running() const { return m_running; }
    // Whether a tunnel is up and connected: then a network change is worth following.
    bool connected() const { return !m_running.isEmpty() && m_stage == Stage::Connected; }

    // The guard that the state found at start calls for, and nothing left of a tunnel that
    // went while the service was away.
    QCoro::Task<> restore();
    // A start as it waits its turn: the server's name, when given by name, was looked up
    // before (config carries its address), or could not be.
    struct StartOrder {
        QString name;
        QString config;
        qint64 caller = 0;
        QString endpointHost; // empty for a server given by address
        bool lookupFailed = false;
        QString serverAddress; // as the client names the server, for its display
    };
    // Takes down a tunnel that is up and brings up the ordered one for its caller. Throws
    // std::runtime_error (with a reason for the client) when it fails.
    QCoro::Task<> start(StartOrder order);
    // The address a server's name stands for now; empty when none. Beside the queue.
    QCoro::Task<QString> lookUp(QString host);
    QCoro::Task<> stop();
    // Brings the tunnel that went by itself back, as it was, within its allowance of
    // restarts; past that, its traffic stays blocked.
    QCoro::Task<> bringBack();
    // After a network change or a resume: the server looked up again when given by name,
    // the peer's endpoint set again, and, when traffic goes out and nothing comes back for
    // 20 s, the same tunnel down and up again.
    QCoro::Task<> followNetwork();
    // The figures of the tunnel that is up; none when there is none. Throws when they
    // cannot be read.
    QCoro::Task<std::optional<PeerFigures>> figures();

signals:
    void stageChanged(tunneld::Stage stage);
    void needs(tunneld::Supervisor::Work work);

private:
    // The one place the stage changes: logs the change and tells the clients.
    void transition(TunnelEvent event);
    QCoro::Task<> checkStillUp();
    // Reports "connected" once the tunnel's first handshake comes; without one in time the
    // tunnel goes down and the start failed (or, for a tunnel brought back, another
    // attempt follows).
    void awaitHandshake(QString name, bool broughtBack);
    QCoro::Task<> awaitingHandshake(Epoch::Ticket current, QString name, bool broughtBack);
    QCoro::Task<> judgePath(Epoch::Ticket current, QString name, PeerFigures before);
    // Takes a tunnel that does not work down, beside the queue; false when the supervisor
    // went, or a start or stop came meanwhile (that settles where it stands).
    QCoro::Task<bool> takeDown(Epoch::Ticket current, QString name);

    std::unique_ptr<TunnelDriver> m_driver;
    Guard &m_guard;
    std::chrono::milliseconds m_handshakeLimit;
    QTimer m_watch; // notices a tunnel that went down behind the service's back
    Stage m_stage = Stage::Disconnected;
    Stage m_beforeStart = Stage::Disconnected;
    QString m_running; // the tunnel that is up, if any
    // The text the tunnel that is up (or was lost) came up with, to bring it back.
    QString m_runningConfig;
    // The server's host name as the client gave it (empty for an address), to look it up
    // again after a network change.
    QString m_endpointHost;
    // When the lost tunnel was brought back within the last minute (ms since the epoch).
    QList<qint64> m_restarts;
    // A newer start or stop begins a new epoch: work begun before it stands down.
    Epoch m_epoch;
};

} // namespace tunneld
