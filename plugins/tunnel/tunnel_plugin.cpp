#include "tunnel/tunnel_plugin.h"

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/engine.h"
#include "engine/plugin_registrar.h"
#include "tunnel/tunneld_client.h"

#include <QJsonObject>

namespace {
QString socketPath()
{
    return qEnvironmentVariable("KORVESSA_TUNNEL_SOCKET", QStringLiteral("/run/korvessa-vpn/tunneld.sock"));
}
} // namespace

void TunnelPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar)
{
    auto *client = new tunnel::TunneldClient(socketPath(), registrar->engine());
    QPointer<tunnel::TunneldClient> guard(client);

    engine::MethodChannel(registrar->messenger(), QStringLiteral("korvessa/tunnel"))
        .setMethodCallHandler([guard](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
            if (!guard || (method != QLatin1String("initialize") && method != QLatin1String("start")
                           && method != QLatin1String("stop")))
                throw engine::MethodNotImplemented{};
            QCoro::Task<QVariant> call = guard->call(method, QJsonObject::fromVariantMap(arguments.toMap()));
            QVariant answer = co_await call;
            co_return answer;
        });
    engine::EventChannel(registrar->messenger(), QStringLiteral("korvessa/tunnel_stage"))
        .setStreamHandler({[guard](const QVariant &, engine::EventSink sink) {
                               if (guard)
                                   guard->setStageSink(sink);
                           },
                           [guard](const QVariant &) {
                               if (guard)
                                   guard->setStageSink(std::nullopt);
                           }});
}
