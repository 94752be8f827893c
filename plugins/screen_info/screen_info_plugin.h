#pragma once

namespace engine {
class PluginRegistrar;
}

// Screen geometry in logical units: "getCursorScreen" answers the screen that holds the
// mouse pointer (the primary screen when none does) as {name, scaleFactor, frame,
// visibleFrame}, each frame {x, y, width, height}; "getPrimaryScreen" the primary one.
void ScreenInfoPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar);
