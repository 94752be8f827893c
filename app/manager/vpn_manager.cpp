/*
 * Drives the tunnel plug-in: a start names the service and hands over the configuration text with
 * the first peer's endpoint, and a stop is passed straight on. Exceptions from either are logged
 * and end here, so completion alone does not tell a caller that the tunnel changed; stages arrive
 * through the handler given to initializeVpn().
 */
#include "manager/vpn_manager.h"

#include "utils/app_config.h"
#include "utils/log_text.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVpn, "korvessa.vpn")

namespace {
// A failure's text, a line feed and its trace. C++ exceptions carry no trace; the type
// of the failure stands in for it.
QString describe(const std::exception &e)
{
    // The message is put on one line so that the line feed separates it from the type name. typeid
    // on this reference gives the type actually thrown, not std::exception.
    return logText::oneLine(QString::fromUtf8(e.what())) + QStringLiteral("\n") + QString::fromLatin1(typeid(e).name());
}
} // namespace

VpnManager::VpnManager() : m_plugin(TunnelPlugin::instance()) {}

VpnManager &VpnManager::shared()
{
    static VpnManager *manager = new VpnManager;
    return *manager;
}

QCoro::Task<> VpnManager::initializeVpn(std::function<void(VpnStage)> onStatusChanged)
{
    fnOnStatusChanged = std::move(onStatusChanged);
    // The lambda reads the member at each report, so the handler of the latest initializeVpn()
    // call is the one used.
    m_plugin.listenToStages(this, [this](VpnStage stage) {
        qCDebug(lcVpn).noquote() << QStringLiteral("VPNManager - status changed ") + textForm(stage);
        if (fnOnStatusChanged)
            fnOnStatusChanged(stage);
    });
    co_return;
}

QCoro::Task<> VpnManager::connectVpn(WireGuardConfig config, QString countryCode)
{
    // An absent peer list ends quietly, while an empty one is thrown to the outer catch and
    // logged.
    if (!config.peers)
        co_return;
    try {
        if (config.peers->isEmpty())
            throw std::out_of_range("the configuration has no peer");
        const WireGuardPeer peer = config.peers->first();
        if (!peer.endpoint)
            co_return;
        const QString wgQuick = config.contentString();
        // The country code "de" gives the service name "korvessa_vpn_de".
        const QString serviceName = QLatin1String(serviceBaseName) + QLatin1Char('_') + countryCode;
        // Has its own catch so that the start below is still attempted when initializing fails.
        try {
            QCoro::Task<> initializing = m_plugin.initialize(serviceName);
            co_await initializing;
            qCDebug(lcVpn).noquote() << QStringLiteral("initialize success ") + QLatin1String(serviceBaseName);
        } catch (const std::exception &e) {
            qCDebug(lcVpn).noquote() << QStringLiteral("failed to initialize: ") + describe(e);
        }
        QCoro::Task<> starting = m_plugin.startVpn(AppConfig::shared().appIdentifier, *peer.endpoint, wgQuick);
        co_await starting;
    } catch (const std::exception &e) {
        qCDebug(lcVpn).noquote() << QStringLiteral("failed to start ") + describe(e);
    }
}

QCoro::Task<> VpnManager::disconnect()
{
    try {
        QCoro::Task<> stopping = m_plugin.stopVpn();
        co_await stopping;
    } catch (const std::exception &e) {
        qCDebug(lcVpn).noquote() << QStringLiteral("Failed to disconnect ") + describe(e);
    }
}
