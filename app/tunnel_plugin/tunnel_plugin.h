#pragma once

#include "tunnel_plugin/vpn_stage.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

// The application side of the tunnel plug-in: "initialize", "start" and "stop" on its
// control channel, stage events on its stage channel.
class TunnelPlugin {
public:
    static constexpr const char *controlChannel = "korvessa/tunnel";
    static constexpr const char *stageChannel = "korvessa/tunnel_stage";

    static TunnelPlugin &instance();

    QCoro::Task<> initialize(QString name);
    QCoro::Task<> startVpn(QString providerBundleIdentifier, QString serverAddress, QString wgQuickConfig);
    QCoro::Task<> stopVpn();

    // Subscribes to the stage events; the subscription ends with context.
    void listenToStages(QObject *context, std::function<void(VpnStage)> onStage);
};
