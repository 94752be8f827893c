#pragma once

namespace host {

// Picks how Qt Quick draws before the first window exists: the graphics hardware when the
// machine has a GPU render node, else Qt Quick's software renderer. Without a GPU, OpenGL
// falls back to a software rasteriser that redraws the whole window for every frame
// (the clock ticks once a second); the software renderer redraws only what changed and
// needs far less memory. QT_QUICK_BACKEND or QSG_RHI_BACKEND in the environment wins.
void chooseSceneGraphBackend();

} // namespace host
