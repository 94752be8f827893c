#pragma once

#include "tunnel_plugin/tunnel_backend.h"
#include "vpn/vpn_manager.h"

#include <QList>
#include <QPair>
#include <QVariantMap>

#include <algorithm>
#include <optional>

// The stages a tunnel manager passes on while this lives.
struct StageLog : QObject {
    QList<VpnStage> stages;
    explicit StageLog(VpnManager &vpn)
    {
        connect(&vpn, &VpnManager::stageChanged, this, [this](VpnStage stage) { stages.append(stage); });
    }
};

// A tunnel service played by the test: every call is written down with the arguments the
// tunnel plug-in would send and answered at once; the test says which stages it reports.
class SimulatedTunnel : public TunnelBackend {
public:
    QList<QPair<QString, QVariantMap>> calls;
    // What "status" says of the tunnel's stage; none: nothing, the stage events tell.
    std::optional<VpnStage> standing;
    GuardSettings guard;
    // What "status" says of split tunnelling: none, available; else why not.
    std::optional<QString> splitProblem;
    bool following = false;

    int callsOf(const QString &method) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const auto &c) { return c.first == method; }));
    }
    // A stage event, in the plug-in's word for it.
    void report(const QString &word) { emit stageReported(stageFromEvent(word)); }

    QCoro::Task<QString> initialize(QString name) override
    {
        calls.append({QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), name}}});
        co_return QString();
    }
    QCoro::Task<> startVpn(QString providerBundleIdentifier, QString serverAddress, QString wgQuickConfig) override
    {
        calls.append({QStringLiteral("start"),
                      {{QStringLiteral("providerBundleIdentifier"), providerBundleIdentifier},
                       {QStringLiteral("serverAddress"), serverAddress},
                       {QStringLiteral("wgQuickConfig"), wgQuickConfig}}});
        co_return;
    }
    QCoro::Task<> stopVpn() override
    {
        calls.append({QStringLiteral("stop"), {}});
        co_return;
    }
    QCoro::Task<std::optional<TunnelFigures>> status() override
    {
        calls.append({QStringLiteral("status"), {}});
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<VpnStage>> currentStage() override
    {
        calls.append({QStringLiteral("status"), {}});
        co_return standing;
    }
    QCoro::Task<GuardSettings> settings(std::optional<bool> blockWithoutVpn, std::optional<bool> allowLocalNetwork) override
    {
        calls.append({QStringLiteral("settings"), {}});
        guard = {blockWithoutVpn.value_or(guard.blockWithoutVpn), allowLocalNetwork.value_or(guard.allowLocalNetwork)};
        co_return guard;
    }
    QCoro::Task<> exclude(qint64 pid) override
    {
        calls.append({QStringLiteral("exclude"), {{QStringLiteral("pid"), pid}}});
        co_return;
    }
    QCoro::Task<std::optional<QString>> splitTunnellingProblem() override
    {
        calls.append({QStringLiteral("status"), {}});
        co_return splitProblem;
    }
    void followStages() override { following = true; }
    void followSettings() override {}
};
