#pragma once

#include "model/wireguard_config.h"
#include "tunnel_plugin/tunnel_plugin.h"
#include "tunnel_plugin/tunnel_figures.h"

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

    // TEMP
    QCoro::Task<std::optional<TunnelFigures>> tunnelFigures() { co_return std::nullopt; }

signals:
    void serviceVersionDiffers(QString serviceVersion, QString clientVersion);
    // Every stage the plug-in reports, after the stage handler has seen it.
    void stageChanged(VpnStage stage);
    // The user (or sign-out) asked for the tunnel to go down.
    void disconnectRequested();

private:
    VpnManager();
    TunnelPlugin &m_plugin;
    std::function<void(VpnStage)> fnOnStatusChanged;
};
