#pragma once

#include "tunnel_plugin/tunnel_figures.h"
#include "tunnel_plugin/vpn_stage.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

// The application side of the tunnel plug-in: "initialize", "start", "stop" and "status"
// on its control channel, stage events on its stage channel.
class TunnelPlugin {
public:
    static constexpr const char *controlChannel = "korvessa/tunnel";
    static constexpr const char *stageChannel = "korvessa/tunnel_stage";

    static TunnelPlugin &instance();

    // Completes with the service's version; empty when the service does not say.
    QCoro::Task<QString> initialize(QString name);
    QCoro::Task<> startVpn(QString providerBundleIdentifier, QString serverAddress, QString wgQuickConfig);
    QCoro::Task<> stopVpn();
    // The running tunnel's figures; none when the service cannot say (not there, too old
    // to know "status", or an answer of another form). Never fails.
    QCoro::Task<std::optional<TunnelFigures>> status();

    // Subscribes to the stage events; the subscription ends with context.
    void listenToStages(QObject *context, std::function<void(VpnStage)> onStage);
};
