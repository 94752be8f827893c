#include "connectivity/connectivity_plugin.h"

#include "engine/channel_names.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <QNetworkInformation>

namespace {

QString describe()
{
    // The backend is loaded on the first call only, so that start-up does not pay for it.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return QStringLiteral("unknown");
    // Not null here: either an instance existed or the load succeeded. After a failed load the
    // next call tries again.
    auto *info = QNetworkInformation::instance();
    // Tested before the medium, so a disconnected machine answers "none" whatever medium is
    // reported.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return QStringLiteral("none");
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi: return QStringLiteral("wifi");
    case QNetworkInformation::TransportMedium::Ethernet: return QStringLiteral("ethernet");
    case QNetworkInformation::TransportMedium::Cellular: return QStringLiteral("mobile");
    case QNetworkInformation::TransportMedium::Unknown: return QStringLiteral("unknown");
    // Bluetooth, for one, ends here: a known medium without a word of its own, unlike Unknown.
    default: return QStringLiteral("other");
    }
}

} // namespace

void ConnectivityPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar)
{
    engine::MethodChannel(registrar->messenger(), QLatin1String(channels::connectivity::channel))
        .setMethodCallHandler([](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
            if (method == QLatin1String(channels::connectivity::method::check))
                co_return describe();
            throw engine::MethodNotImplemented{};
        });
}
