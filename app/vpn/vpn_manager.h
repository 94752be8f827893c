#pragma once

#include "model/wireguard_config.h"
#include "tunnel_plugin/tunnel_plugin.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

// Starts and stops the tunnel through the tunnel plug-in and passes its stage changes
// to the home controller. It keeps no tunnel state of its own.
class VpnManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char *serviceBaseName = "korvessa_vpn";

    static VpnManager &shared();

    QCoro::Task<> initializeVpn(std::function<void(VpnStage)> onStatusChanged);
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

    // Every stage the plug-in reports, after the stage handler has seen it.
    void stageChanged(VpnStage stage);
    // The user (or sign-out) asked for the tunnel to go down.
    void disconnectRequested();

private:
    VpnManager();
    void noteServiceVersion(const QString &serviceVersion);
    // A stage, from the service's events or its answer to "status": to the stage handler,
    // then to stageChanged.
    void deliverStage(VpnStage stage);

    TunnelPlugin &m_plugin;
    std::function<void(VpnStage)> fnOnStatusChanged;
    bool m_versionDifferenceTold = false;
    // Whether a stage came since the latest initializeVpn began listening.
    bool m_stageHeard = false;
    quint64 m_listenings = 0;
};

// Whether two version texts name different releases. "1.0.4+6" (the client's) and
// "1.0.4.6" (the service's) are the same release; an empty text, a version that is not
// known, differs from nothing.
bool versionsDiffer(const QString &serviceVersion, const QString &clientVersion);
