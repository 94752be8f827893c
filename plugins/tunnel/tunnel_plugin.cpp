#include "tunnel/tunnel_plugin.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "tunnel/tunneld_client.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

QString tunnel::tunnelSocketPath(const QString &dataFolder)
{
    // Taken as it is, even when relative; only the path from config.json must be absolute.
    if (const QString fromEnvironment = qEnvironmentVariable("KORVESSA_TUNNEL_SOCKET"); !fromEnvironment.isEmpty())
        return fromEnvironment;
    QFile file(dataFolder + QStringLiteral("/config.json"));
    if (file.open(QIODevice::ReadOnly)) {
        // Malformed JSON, a missing key or a value that is not a string all give an empty string
        // here, which fails the test below and leads to the default path.
        const QString configured =
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("KORVESSA_TUNNEL_SOCKET")).toString();
        if (configured.startsWith(QLatin1Char('/')))
            return configured;
    }
    return QStringLiteral("/run/korvessa-vpn/tunneld.sock");
}

void TunnelPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar)
{
    auto *client = new tunnel::TunneldClient(tunnel::tunnelSocketPath(registrar->engine()->project().dataFolder), registrar->engine());
    QPointer<tunnel::TunneldClient> guard(client);

    engine::MethodChannel(registrar->messenger(), QLatin1String(channels::tunnel::control))
        .setMethodCallHandler([guard](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
            namespace name = channels::tunnel::method;
            static const QStringList forwarded{QLatin1String(name::initialize), QLatin1String(name::start),
                                               QLatin1String(name::stop),       QLatin1String(name::status),
                                               QLatin1String(name::settings),   QLatin1String(name::exclude)};
            if (!guard || !forwarded.contains(method))
                throw engine::MethodNotImplemented{};
            QCoro::Task<QVariant> call = guard->call(method, QJsonObject::fromVariantMap(arguments.toMap()));
            QVariant answer = co_await call;
            co_return answer;
        });
    engine::EventChannel(registrar->messenger(), QLatin1String(channels::tunnel::stages))
        .setStreamHandler({[guard](const QVariant &, engine::EventSink sink) {
                               if (guard)
                                   guard->setStageSink(sink);
                           },
                           [guard](const QVariant &) {
                               if (guard)
                                   guard->setStageSink(std::nullopt);
                           }});
    engine::EventChannel(registrar->messenger(), QLatin1String(channels::tunnel::settings))
        .setStreamHandler({[guard](const QVariant &, engine::EventSink sink) {
                               if (guard)
                                   guard->setSettingsSink(sink);
                           },
                           [guard](const QVariant &) {
                               if (guard)
                                   guard->setSettingsSink(std::nullopt);
                           }});
}
