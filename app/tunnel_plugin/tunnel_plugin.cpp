/*
 * Turns the application's tunnel requests into method calls on the control channel, and the
 * loosely typed answers into the client's own types. Failure shows in two ways: the commands and
 * settings() let an exception from the call reach whoever awaits them, while the three readers of
 * "status" catch it and give a fallback value. Stage and settings events come the other way,
 * through listenOnce, and leave as Qt signals.
 */
#include "tunnel_plugin/tunnel_plugin.h"

#include "platform/platform_channels.h"

#include "engine/channel_names.h"

#include <utility>

namespace name = channels::tunnel::method;

TunnelPlugin &TunnelPlugin::instance()
{
    // Made on first use and never deleted here, so it is not torn down with the other statics at
    // exit and the lambdas below that capture this stay valid.
    static TunnelPlugin *plugin = new TunnelPlugin;
    return *plugin;
}

QCoro::Task<QString> TunnelPlugin::initialize(QString name)
{
    const QVariantMap arguments{{QStringLiteral("localizedDescription"), name}, {QStringLiteral("win32ServiceName"), name}};
    // Before :: the lookup skips variables, so name::initialize means the namespace alias although
    // the parameter is called name too.
    QCoro::Task<QVariant> call =
        PlatformChannels::method(QLatin1String(channels::tunnel::control)).invokeMethod(QLatin1String(name::initialize), arguments);
    const QVariant answer = co_await call;
    // An older service answers a plain true.
    const QVariant version = answer.toMap().value(QStringLiteral("version"));
    // An answer that is not a map reads as an empty one, so true ends as an empty string, as does
    // a version of another type; {"version": "2.1"} gives "2.1".
    co_return version.typeId() == QMetaType::QString ? version.toString() : QString();
}

QCoro::Task<> TunnelPlugin::startVpn(QString providerBundleIdentifier, QString serverAddress, QString wgQuickConfig)
{
    const QVariantMap arguments{{QStringLiteral("serverAddress"), serverAddress},
                                {QStringLiteral("wgQuickConfig"), wgQuickConfig},
                                {QStringLiteral("providerBundleIdentifier"), providerBundleIdentifier}};
    QCoro::Task<QVariant> call =
        PlatformChannels::method(QLatin1String(channels::tunnel::control)).invokeMethod(QLatin1String(name::start), arguments);
    co_await call;
}

QCoro::Task<> TunnelPlugin::exclude(qint64 pid)
{
    const QVariantMap arguments{{QStringLiteral("pid"), pid}};
    QCoro::Task<QVariant> call =
        PlatformChannels::method(QLatin1String(channels::tunnel::control)).invokeMethod(QLatin1String(name::exclude), arguments);
    co_await call;
}

QCoro::Task<std::optional<QString>> TunnelPlugin::splitTunnellingProblem()
{
    // Three results: no value when split tunnelling works, the service's own text when it says no,
    // an empty string when nothing is known. The optional starts out holding that empty string, so
    // a thrown call or an answer without the key leaves it.
    std::optional<QString> problem = QString();
    try {
        QCoro::Task<QVariant> call =
            PlatformChannels::method(QLatin1String(channels::tunnel::control)).invokeMethod(QLatin1String(name::status));
        const QVariant reply = co_await call;
        const QVariantMap answer = reply.toMap();
        if (answer.value(QStringLiteral("splitTunnelling")).toBool())
            problem.reset();
        else if (answer.contains(QStringLiteral("splitTunnelling")))
            problem = answer.value(QStringLiteral("splitTunnellingProblem")).toString();
    } catch (...) {
        // No service, or one too old to say: not available.
    }
    co_return problem;
}

QCoro::Task<> TunnelPlugin::stopVpn()
{
    QCoro::Task<QVariant> call = PlatformChannels::method(QLatin1String(channels::tunnel::control)).invokeMethod(QLatin1String(name::stop));
    co_await call;
}

QCoro::Task<std::optional<TunnelFigures>> TunnelPlugin::status()
{
    std::optional<TunnelFigures> figures;
    try {
        QCoro::Task<QVariant> call =
            PlatformChannels::method(QLatin1String(channels::tunnel::control)).invokeMethod(QLatin1String(name::status));
        const QVariant answer = co_await call;
        figures = tunnelFiguresFromAnswer(answer);
    } catch (...) {
        // An older service ("not_implemented"), none at all, or a failed reading: no figures.
    }
    co_return figures;
}

QCoro::Task<std::optional<VpnStage>> TunnelPlugin::currentStage()
{
    std::optional<VpnStage> stage;
    try {
        QCoro::Task<QVariant> call =
            PlatformChannels::method(QLatin1String(channels::tunnel::control)).invokeMethod(QLatin1String(name::status));
        const QVariant answer = co_await call;
        const QVariant wire = answer.toMap().value(QStringLiteral("stage"));
        // stageFromEvent would turn a missing or non-text stage into noConnection; the check keeps
        // that case as none, so a caller can tell "not said" from a stage.
        if (wire.typeId() == QMetaType::QString && !wire.toString().isEmpty())
            stage = stageFromEvent(wire);
    } catch (...) {
        // No service, or one that does not know "status": the stage events tell later.
    }
    co_return stage;
}

namespace {
// Serves both the answer to "settings" and the settings events; a missing key, or a value that is
// no map, reads as false.
GuardSettings guardSettingsFrom(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    return {map.value(QStringLiteral("blockWithoutVpn")).toBool(), map.value(QStringLiteral("allowLocalNetwork")).toBool()};
}
} // namespace

QCoro::Task<GuardSettings> TunnelPlugin::settings(std::optional<bool> blockWithoutVpn, std::optional<bool> allowLocalNetwork)
{
    // A key goes in only when the caller gave it: settings(true) sends blockWithoutVpn alone, and
    // the unset choice is not sent as false.
    QVariantMap arguments;
    if (blockWithoutVpn)
        arguments.insert(QStringLiteral("blockWithoutVpn"), *blockWithoutVpn);
    if (allowLocalNetwork)
        arguments.insert(QStringLiteral("allowLocalNetwork"), *allowLocalNetwork);
    QCoro::Task<QVariant> call =
        PlatformChannels::method(QLatin1String(channels::tunnel::control)).invokeMethod(QLatin1String(name::settings), arguments);
    const QVariant answer = co_await call;
    co_return guardSettingsFrom(answer);
}

void TunnelPlugin::listenOnce(const char *channel, QPointer<engine::Messenger> &from, std::function<void(const QVariant &)> onEvent)
{
    engine::Messenger *messenger = PlatformChannels::messenger();
    // from is one of the QPointer members, which turns null when its messenger is destroyed, so a
    // new messenger at the same address still gets a listener. Without a messenger nothing is
    // recorded, and a later call can subscribe.
    if (!messenger || from == messenger)
        return;
    from = messenger;
    PlatformChannels::events(QLatin1String(channel)).listen(this, std::move(onEvent));
}

void TunnelPlugin::followSettings()
{
    listenOnce(channels::tunnel::settings, m_settingsFrom,
               [this](const QVariant &event) { emit settingsReported(guardSettingsFrom(event)); });
}

void TunnelPlugin::followStages()
{
    listenOnce(channels::tunnel::stages, m_stagesFrom, [this](const QVariant &event) { emit stageReported(stageFromEvent(event)); });
}
