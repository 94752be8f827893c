#pragma once

#include <QString>

namespace engine {
class PluginRegistrar;
}

namespace tunnel {
// Where korvessa-tunneld listens: KORVESSA_TUNNEL_SOCKET, else the absolute path that
// dataFolder/config.json gives, else /run/korvessa-vpn/tunneld.sock.
QString tunnelSocketPath(const QString &dataFolder);
} // namespace tunnel

// The WireGuard tunnel plug-in, a client of korvessa-tunneld.
void TunnelPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar);
