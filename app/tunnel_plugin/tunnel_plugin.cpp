#include "tunnel_plugin/tunnel_plugin.h"

#include "utils/platform_channels.h"

TunnelPlugin &TunnelPlugin::instance()
{
    static TunnelPlugin plugin;
    return plugin;
}

QCoro::Task<> TunnelPlugin::initialize(QString name)
{
    const QVariantMap arguments{{QStringLiteral("localizedDescription"), name}, {QStringLiteral("win32ServiceName"), name}};
    QCoro::Task<QVariant> call =
        PlatformChannels::method(QLatin1String(controlChannel)).invokeMethod(QStringLiteral("initialize"), arguments);
    co_await call;
}

QCoro::Task<> TunnelPlugin::startVpn(QString providerBundleIdentifier, QString serverAddress, QString wgQuickConfig)
{
    const QVariantMap arguments{{QStringLiteral("serverAddress"), serverAddress},
                                {QStringLiteral("wgQuickConfig"), wgQuickConfig},
                                {QStringLiteral("providerBundleIdentifier"), providerBundleIdentifier}};
    QCoro::Task<QVariant> call =
        PlatformChannels::method(QLatin1String(controlChannel)).invokeMethod(QStringLiteral("start"), arguments);
    co_await call;
}

QCoro::Task<> TunnelPlugin::stopVpn()
{
    QCoro::Task<QVariant> call = PlatformChannels::method(QLatin1String(controlChannel)).invokeMethod(QStringLiteral("stop"));
    co_await call;
}

void TunnelPlugin::listenToStages(QObject *context, std::function<void(VpnStage)> onStage)
{
    PlatformChannels::events(QLatin1String(stageChannel)).listen(context, [onStage](const QVariant &event) {
        onStage(stageFromEvent(event));
    });
}
