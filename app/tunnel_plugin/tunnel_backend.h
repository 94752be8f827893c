#pragma once

#include "tunnel_plugin/tunnel_figures.h"
#include "tunnel_plugin/vpn_stage.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

// What the tunnel service's leak guard does beyond the tunnel: "Block connections without
// VPN" and "Allow local network".
struct GuardSettings {
    bool blockWithoutVpn = false;
    bool allowLocalNetwork = false;
    bool operator==(const GuardSettings &) const = default;
};

// What the client asks of the tunnel and hears from it. The program's is TunnelPlugin
// (the tunnel plug-in's channels, through to korvessa-tunneld); tests hand the connection
// owner a simulated one. Stages and settings arrive as signals, one path for each.
class TunnelBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Completes with the service's version; empty when the service does not say.
    virtual QCoro::Task<QString> initialize(QString name) = 0;
    virtual QCoro::Task<> startVpn(QString providerBundleIdentifier, QString serverAddress, QString wgQuickConfig) = 0;
    virtual QCoro::Task<> stopVpn() = 0;
    // The running tunnel's figures; none when the service cannot say (not there, too old
    // to know "status", or an answer of another form). Never fails.
    virtual QCoro::Task<std::optional<TunnelFigures>> status() = 0;
    // Where the tunnel stands, from the same answer; none when the service does not say.
    // Never fails.
    virtual QCoro::Task<std::optional<VpnStage>> currentStage() = 0;
    // Changes the given settings of the service (none: only asks) and completes with all of
    // them. Throws the service's refusal (a PlatformException, MissingPluginException
    // when there is no service).
    virtual QCoro::Task<GuardSettings> settings(std::optional<bool> blockWithoutVpn = std::nullopt,
                                                std::optional<bool> allowLocalNetwork = std::nullopt) = 0;

    // Takes a process of this user out of the VPN. Throws the service's refusal (a
    // PlatformException: forbidden, not_available), MissingPluginException when there is
    // no service.
    virtual QCoro::Task<> exclude(qint64 pid) = 0;
    // Whether the service can take apps out of the VPN here: none when it can, else why
    // not, in the service's words; "" when there is no service or it does not say. Never
    // fails.
    virtual QCoro::Task<std::optional<QString>> splitTunnellingProblem() = 0;

    // Starts hearing the service's stages (stageReported) and settings (settingsReported);
    // a second call changes nothing.
    virtual void followStages() = 0;
    virtual void followSettings() = 0;

signals:
    void stageReported(VpnStage stage);
    // The settings as any client of the service changed them.
    void settingsReported(GuardSettings settings);
};
