#pragma once

#include "tunneld/resolved_dns.h"
#include "tunneld/wg_show_dump.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <memory>

namespace tunneld {

// Brings one WireGuard tunnel up and down. Failures are thrown as std::runtime_error
// with a reason that holds no key.
class TunnelDriver {
public:
    virtual ~TunnelDriver() = default;
    virtual QCoro::Task<> up(QString name, QString wgQuickConfig) = 0;
    // True once the first handshake with the peer has happened within the limit.
    virtual QCoro::Task<bool> waitForHandshake(QString name, std::chrono::milliseconds limit) = 0;
    virtual QCoro::Task<> down(QString name) = 0;
    // The name of a tunnel of ours that is up now (left by an earlier run), if any.
    virtual QString runningTunnel() = 0;
    // Whether the tunnel's interface still exists; none when that cannot be told now (no
    // file descriptor to ask with, say), which is not the same as gone.
    virtual QCoro::Task<std::optional<bool>> isUp(QString name) = 0;
    // Removes what is left of a tunnel whose interface went away by itself.
    virtual QCoro::Task<> forget(QString name)
    {
        Q_UNUSED(name);
        co_return;
    }
    // The configuration a tunnel of ours that is up came up with, as it was given (the
    // server's address and the firewall mark in it), so that a restarted service can
    // bring it back the same; none when it is not known.
    virtual std::optional<QString> keptConfig(QString name)
    {
        Q_UNUSED(name);
        return std::nullopt;
    }
    // The tunnel's traffic and latest handshake; none when its interface is not there.
    // Throws when the interface is there but its figures cannot be read.
    virtual QCoro::Task<std::optional<PeerFigures>> figures(QString name) = 0;
    // The address a server's host name stands for now; empty or thrown when it has none.
    virtual QCoro::Task<QString> resolveHost(QString host) = 0;
    // Sets the peer's endpoint again ("address:port"), so that the tunnel sends from the
    // machine's current address after a network change.
    virtual QCoro::Task<> setEndpoint(QString name, QString endpoint)
    {
        Q_UNUSED(name);
        Q_UNUSED(endpoint);
        co_return;
    }
};

// Changes nothing on the machine; for the demo and tests without privileges.
class SimulatedDriver : public TunnelDriver {
public:
    QCoro::Task<> up(QString name, QString wgQuickConfig) override;
    QCoro::Task<bool> waitForHandshake(QString name, std::chrono::milliseconds limit) override;
    QCoro::Task<> down(QString name) override;
    QString runningTunnel() override { return m_state->running; }
    QCoro::Task<std::optional<bool>> isUp(QString name) override;
    // Traffic that grows while the tunnel is up and a handshake renewed every two
    // minutes once the first one has happened, as WireGuard does.
    QCoro::Task<std::optional<PeerFigures>> figures(QString name) override;
    // Every name stands for the documentation address 192.0.2.1.
    QCoro::Task<QString> resolveHost(QString host) override;
    std::optional<QString> keptConfig(QString name) override;
    // Makes the simulated interface vanish, as if taken down behind the service's back.
    void vanish() { m_state->running.clear(); }
    // A driver of the same simulated machine, for a service that starts again.
    std::unique_ptr<SimulatedDriver> sameMachine() const
    {
        auto driver = std::make_unique<SimulatedDriver>();
        driver->m_state = m_state;
        return driver;
    }

private:
    // Shared with the waits: one may end after the driver is gone.
    struct State {
        QString running;
        QString config; // of the tunnel that is up
        QElapsedTimer upSince;
        QElapsedTimer handshakeSince; // invalid before the first handshake
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// wg-quick and wg; falls back to wireguard-go where the kernel has no WireGuard. Each
// configuration is written with mode 0600 into a folder only root can enter.
class WgQuickDriver : public TunnelDriver {
public:
    // dns: where a tunnel's DNS goes when its resolver is the machine's (systemd-resolved).
    explicit WgQuickDriver(QString runtimeFolder, std::shared_ptr<TunnelDns> dns = std::make_shared<ResolvedDns>());
    QCoro::Task<> up(QString name, QString wgQuickConfig) override;
    QCoro::Task<bool> waitForHandshake(QString name, std::chrono::milliseconds limit) override;
    QCoro::Task<> down(QString name) override;
    QString runningTunnel() override;
    // From its file, with the DNS line that went to systemd-resolved instead.
    std::optional<QString> keptConfig(QString name) override;
    QCoro::Task<std::optional<bool>> isUp(QString name) override;
    // Its file, and what wg-quick set up beside the interface and cannot take down once
    // the interface is gone: the routing rules and nft table of a full tunnel, its DNS.
    QCoro::Task<> forget(QString name) override;
    QCoro::Task<std::optional<PeerFigures>> figures(QString name) override;
    // Through the system's resolver (getent), as wg would look it up.
    QCoro::Task<QString> resolveHost(QString host) override;
    QCoro::Task<> setEndpoint(QString name, QString endpoint) override;

private:
    QString configPath(const QString &name) const;
    QString m_folder;
    // Shared with the running commands: one may end after the driver is gone.
    std::shared_ptr<TunnelDns> m_dns;
};

} // namespace tunneld
