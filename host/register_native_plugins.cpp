/*
 * Asks the engine for a registrar under each plug-in's name and passes it straight to that
 * plug-in's registration function; engine must not be null.
 */
#include "host/register_native_plugins.h"

#include "connectivity/connectivity_plugin.h"
#include "engine/engine.h"
#include "host/firebase_core_plugin.h"
#include "screen_info/screen_info_plugin.h"
#include "tunnel/tunnel_plugin.h"
#include "url_launcher/url_launcher_plugin.h"
#include "window_manager/window_manager_plugin.h"

namespace host {

void RegisterNativePlugins(engine::Engine *engine)
{
    ConnectivityPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("ConnectivityPlugin")));
    FirebaseCorePlugin::registerWithRegistrar(engine->registrarForPlugin(QStringLiteral("FirebaseCorePlugin")));
    ScreenInfoPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("ScreenInfoPlugin")));
    UrlLauncherPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("UrlLauncherPlugin")));
    WindowManagerPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("WindowManagerPlugin")));
    // The tunnel plug-in reads project().dataFolder through its registrar during this call, so the
    // engine needs its project before registration starts.
    TunnelPluginRegisterWithRegistrar(engine->registrarForPlugin(QStringLiteral("TunnelPlugin")));
}

} // namespace host
