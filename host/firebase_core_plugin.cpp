/*
 * Answers the two Firebase core calls from one map held in this process. The channel handler and
 * apps() share that map, so an app recorded through initializeApp appears in later initializeCore
 * answers. No code here removes an entry, so a record lasts until the process ends.
 */
#include "host/firebase_core_plugin.h"

#include "engine/channel_names.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFirebase, "korvessa.firebase")

namespace host {

namespace {

QMap<QString, QVariantMap> &registry()
{
    static QMap<QString, QVariantMap> apps;
    return apps;
}

const QStringList &requiredOptions()
{
    static const QStringList names{QStringLiteral("apiKey"),       QStringLiteral("appId"),      QStringLiteral("messagingSenderId"),
                                   QStringLiteral("projectId"),    QStringLiteral("authDomain"), QStringLiteral("storageBucket"),
                                   QStringLiteral("measurementId")};
    return names;
}

QVariantMap describe(const QString &name, const QVariantMap &options)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("options"), options}};
}

QVariant initializeApp(const QVariantMap &arguments)
{
    const QString name = arguments.value(QStringLiteral("appName")).toString();
    const QVariantMap options = arguments.value(QStringLiteral("options")).toMap();
    if (name.isEmpty())
        throw engine::PlatformException(QStringLiteral("invalid-argument"), QStringLiteral("appName is missing"));
    // Every check comes before the map is touched, so a refused call records nothing. An absent
    // key and an empty text both read as empty; the error names the first gap in list order, for
    // example appId when appId and projectId are both empty.
    for (const QString &option : requiredOptions()) {
        if (options.value(option).toString().isEmpty())
            throw engine::PlatformException(QStringLiteral("invalid-argument"),
                                            QStringLiteral("Firebase option %1 is missing").arg(option));
    }
    auto &apps = registry();
    // The first call for a name wins: a repeat with other options leaves the record as it is, and
    // the answer, built from the map, carries the first call's options.
    if (!apps.contains(name)) {
        apps.insert(name, options);
        qCDebug(lcFirebase).noquote() << "app" << name << "initialised for project"
                                      << options.value(QStringLiteral("projectId")).toString();
    }
    return describe(name, apps.value(name));
}

} // namespace

void FirebaseCorePlugin::registerWithRegistrar(engine::PluginRegistrar *registrar)
{
    engine::MethodChannel(registrar->messenger(), QLatin1String(channels::firebaseCore::channel))
        .setMethodCallHandler([](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
            if (method == QLatin1String(channels::firebaseCore::method::initializeCore)) {
                QVariantList existing;
                const auto &apps = registry();
                // QMap iterates in key order, so apps are listed by name, not by when they were
                // recorded; before the first one the list is empty.
                for (auto it = apps.cbegin(); it != apps.cend(); ++it)
                    existing.append(describe(it.key(), it.value()));
                co_return existing;
            }
            if (method == QLatin1String(channels::firebaseCore::method::initializeApp))
                co_return initializeApp(arguments.toMap());
            throw engine::MethodNotImplemented{};
        });
}

QMap<QString, QVariantMap> FirebaseCorePlugin::apps()
{
    // Returned by value: later recordings do not change what the caller holds.
    return registry();
}

} // namespace host
