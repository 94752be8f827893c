#pragma once

namespace engine { class PluginRegistrar; }

// The WireGuard tunnel plug-in, a client of korvessa-tunneld.
void TunnelPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar);
