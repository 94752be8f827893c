#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

namespace engine {
class PluginRegistrar;
}

namespace host {

// Stand-in for the Firebase core plug-in, inside the host: answers "initializeCore"
// with the apps that exist and "initializeApp" {appName, options} by recording the
// app. Nothing else of Firebase is used by the client.
class FirebaseCorePlugin {
public:
    static void registerWithRegistrar(engine::PluginRegistrar *registrar);
    // The apps recorded in this process, by name ("[DEFAULT]" for the default app).
    static QMap<QString, QVariantMap> apps();
};

} // namespace host
