/*
 * Makes sure the default Firebase app exists, asking the plug-in over its method channel and
 * keeping the answers in one process-wide State. The first call fetches the apps the plug-in
 * already has; the default app is created only if it is not among them, and later calls answer
 * from the map.
 */
#include "firebase_core.h"

#include "platform/platform_channels.h"

#include "engine/channel_names.h"

namespace {
struct State {
    bool coreInitialized = false;
    QMap<QString, QVariantMap> apps;
};
State &state()
{
    static State s;
    return s;
}
} // namespace

QCoro::Task<QVariantMap> FirebaseCore::initializeApp(QVariantMap options)
{
    const auto channel = PlatformChannels::method(QLatin1String(channels::firebaseCore::channel));
    if (!state().coreInitialized) {
        const QString method = QLatin1String(channels::firebaseCore::method::initializeCore);
        const QVariant answer = co_await channel.invokeMethod(method);
        const QVariantList existing = answer.toList();
        for (const QVariant &app : existing) {
            const QVariantMap map = app.toMap();
            state().apps.insert(map.value(QStringLiteral("name")).toString(), map);
        }
        // Set only after the answer has arrived: if the call throws, the next initializeApp() asks
        // again.
        state().coreInitialized = true;
    }
    const QString name = QLatin1String(defaultAppName);
    // When the default app is already known, options goes unused and the stored app is returned.
    if (!state().apps.contains(name)) {
        // Arguments built outside the co_await: g++ 12 miscompiles literals inside it.
        const QVariantMap arguments{{QStringLiteral("appName"), name}, {QStringLiteral("options"), options}};
        const QString method = QLatin1String(channels::firebaseCore::method::initializeApp);
        const QVariant answer = co_await channel.invokeMethod(method, arguments);
        const QVariantMap app = answer.toMap();
        state().apps.insert(name, app);
    }
    co_return state().apps.value(name);
}

void FirebaseCore::resetForTesting()
{
    state() = {};
}
