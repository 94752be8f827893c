#pragma once

#include "tunnel_plugin/tunnel_figures.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Watches a connected tunnel for a peer that stopped answering: traffic goes out but the
// latest handshake grows old (WireGuard renews it every two minutes while traffic flows,
// and retries every few seconds when the peer is silent). Runs between start() and
// stop(); while stopped it holds no timer.
class TunnelHealth : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isStalled READ isStalled NOTIFY isStalledChanged)
public:
    using FiguresSource = std::function<QCoro::Task<std::optional<TunnelFigures>>()>;

    // source: the tunnel manager's figures in the program. staleAfter must be well above
    // the one-second precision of a handshake's age.
    explicit TunnelHealth(FiguresSource source, std::chrono::milliseconds interval = std::chrono::seconds(30),
                          std::chrono::milliseconds staleAfter = std::chrono::seconds(180),
                          std::chrono::milliseconds resumeGrace = std::chrono::seconds(20), QObject *parent = nullptr);

    bool isStalled() const { return m_stalled; }
    // Takes a first look at once, then one every interval.
    void start();
    // Ends the watch; a look still waiting for its answer is dropped, isStalled is false.
    void stop();
    // The machine woke from sleep: handshakes are old then by nature, and the tunnel
    // service sets the tunnel's path again; no verdict for the grace that follows.
    void resumedFromSleep();

signals:
    void stalled();
    void recovered();
    void isStalledChanged();

private:
    struct Look {
        qint64 sentBytes = 0;
        // When the latest handshake happened, on this process's steady clock (ms).
        std::optional<qint64> handshakeAtMs;
    };

    QCoro::Task<> poll();
    void judge(const std::optional<TunnelFigures> &figures, qint64 nowMs);
    void setStalled(bool stalled);

    FiguresSource m_source;
    std::chrono::milliseconds m_staleAfter;
    std::chrono::milliseconds m_resumeGrace;
    qint64 m_quietUntilMs = 0;
    QTimer m_timer;
    bool m_polling = false;
    quint64 m_run = 0; // a look from an earlier run is dropped
    std::optional<Look> m_previous;
    bool m_stalled = false;
    qint64 m_handshakeAtStallMs = 0;
};
