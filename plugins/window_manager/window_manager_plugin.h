#pragma once

namespace engine {
class PluginRegistrar;
}

// Controls the main window on channel "korvessa/window_manager". Sizes and positions
// are logical units. "show" waits for the view's first frame, so the window never
// appears empty.
void WindowManagerPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar);
