#pragma once

namespace engine {
class PluginRegistrar;
}

// Network reachability ("check": "wifi", "ethernet", "mobile", "other", "none" or
// "unknown"). The application registers it and does not use it.
void ConnectivityPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar);
