#pragma once

#include "tunnel_plugin/tunnel_backend.h"

#include "engine/messenger.h"

#include <QPointer>

#include <functional>

// The program's tunnel backend: the application side of the tunnel plug-in. "initialize",
// "start", "stop", "status" and "settings" on its control channel, stage events and
// settings events on their channels (their names in engine/channel_names.h, which the
// plug-in uses too).
class TunnelPlugin : public TunnelBackend {
    Q_OBJECT
public:
    static TunnelPlugin &instance();

    QCoro::Task<QString> initialize(QString name) override;
    QCoro::Task<> startVpn(QString providerBundleIdentifier, QString serverAddress, QString wgQuickConfig) override;
    QCoro::Task<> stopVpn() override;
    QCoro::Task<std::optional<TunnelFigures>> status() override;
    QCoro::Task<std::optional<VpnStage>> currentStage() override;
    QCoro::Task<GuardSettings> settings(std::optional<bool> blockWithoutVpn = std::nullopt,
                                        std::optional<bool> allowLocalNetwork = std::nullopt) override;
    void followStages() override;
    void followSettings() override;

    QCoro::Task<> exclude(qint64 pid) override;
    QCoro::Task<std::optional<QString>> splitTunnellingProblem() override;

private:
    TunnelPlugin() = default;
    // Listens to channel once for each messenger: a second listener would hear every
    // event twice. from is the messenger that channel's listener was made with.
    void listenOnce(const char *channel, QPointer<engine::Messenger> &from, std::function<void(const QVariant &)> onEvent);
    // The messenger each subscription was made with (tests change it).
    QPointer<engine::Messenger> m_stagesFrom;
    QPointer<engine::Messenger> m_settingsFrom;
};
