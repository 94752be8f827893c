#pragma once

#include "tunnel_plugin/tunnel_figures.h"
#include "tunnel_plugin/vpn_stage.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

// What the tunnel service's leak guard does beyond the tunnel: "Block connections without
// VPN" and "Allow local network".
struct GuardSettings {
    bool blockWithoutVpn = false;
    bool allowLocalNetwork = false;
    bool operator==(const GuardSettings &) const = default;
};

// The application side of the tunnel plug-in: "initialize", "start", "stop", "status" and
// "settings" on its control channel, stage events and settings events on their channels
// (their names in engine/channel_names.h, which the plug-in uses too).
class TunnelPlugin {
public:
    static TunnelPlugin &instance();

    // Completes with the service's version; empty when the service does not say.
    QCoro::Task<QString> initialize(QString name);
    QCoro::Task<> startVpn(QString providerBundleIdentifier, QString serverAddress, QString wgQuickConfig);
    QCoro::Task<> stopVpn();
    // The running tunnel's figures; none when the service cannot say (not there, too old
    // to know "status", or an answer of another form). Never fails.
    QCoro::Task<std::optional<TunnelFigures>> status();
    // Where the tunnel stands, from the same answer; none when the service does not say.
    QCoro::Task<std::optional<VpnStage>> currentStage();

    // Changes the given settings of the service (none: only asks) and completes with all of
    // them. Throws the service's refusal (a PlatformException, MissingPluginException
    // when there is no service).
    QCoro::Task<GuardSettings> settings(std::optional<bool> blockWithoutVpn = std::nullopt,
                                        std::optional<bool> allowLocalNetwork = std::nullopt);

    // Takes a process of this user out of the VPN. Throws the service's refusal (a
    // PlatformException: forbidden, not_available), MissingPluginException when there is
    // no service.
    QCoro::Task<> exclude(qint64 pid);

    // Subscribes to the stage events; the subscription ends with context.
    void listenToStages(QObject *context, std::function<void(VpnStage)> onStage);
    // Subscribes to the settings that any client changes; the subscription ends with context.
    void listenToSettings(QObject *context, std::function<void(GuardSettings)> onSettings);
};
