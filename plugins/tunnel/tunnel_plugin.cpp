#include "tunnel/tunnel_plugin.h"

#include "engine/plugin_registrar.h"

void TunnelPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar)
{
    // The channel handlers that talk to korvessa-tunneld are not installed yet: until
    // they are, every tunnel call fails as a missing plug-in.
    Q_UNUSED(registrar);
}
