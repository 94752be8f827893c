#pragma once

namespace engine {
class Engine;
}

namespace host {

// Registers the native plug-ins with the engine, in their fixed order: network
// connectivity, Firebase core (inside the host), screen information, URL opener,
// window management, tunnel.
void RegisterNativePlugins(engine::Engine *engine);

} // namespace host
