#pragma once

#include "model/wireguard_config.h"
#include "tunnel_plugin/tunnel_backend.h"

#include <QCoroTask>
#include <QObject>

// Starts and stops the tunnel through its backend (the tunnel plug-in in the program) and
// passes its stages on to the connection owner, the only one that listens. It keeps no
// tunnel state of its own.
class VpnManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char *serviceBaseName = "korvessa_vpn";

    explicit VpnManager(TunnelBackend &backend, QObject *parent = nullptr);

    // Follows the tunnel's stages (stageChanged), and asks once where the tunnel stands.
    QCoro::Task<> initializeVpn();
    // Never fails; failures are logged.
    QCoro::Task<> connectVpn(WireGuardConfig config, QString countryCode);
    // Never fails; a failure is logged.
    QCoro::Task<> disconnect();
    // The running tunnel's figures; none when the service cannot say. Never fails.
    QCoro::Task<std::optional<TunnelFigures>> tunnelFigures();

signals:
    // The tunnel service is of another release than this client (the protocol is the
    // same, so the connect goes on). Emitted once per process at most.
    void serviceVersionDiffers(QString serviceVersion, QString clientVersion);

    // Every stage the backend reports, and the one its "status" answer tells.
    void stageChanged(VpnStage stage);
    // The user (or sign-out) asked for the tunnel to go down.
    void disconnectRequested();

private:
    void noteServiceVersion(const QString &serviceVersion);
    // A stage, from the service's events or its answer to "status".
    void deliverStage(VpnStage stage);

    TunnelBackend &m_backend;
    bool m_versionDifferenceTold = false;
    // Whether a stage came since the latest initializeVpn began listening.
    bool m_stageHeard = false;
    quint64 m_listenings = 0;
};

// Whether two version texts name different releases. "1.0.4+6" (the client's) and
// "1.0.4.6" (the service's) are the same release; an empty text, a version that is not
// known, differs from nothing.
bool versionsDiffer(const QString &serviceVersion, const QString &clientVersion);
