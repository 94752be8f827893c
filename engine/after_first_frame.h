#pragma once

#include <chrono>
#include <functional>

class QObject;
class QQuickWindow;

namespace engine {

// Runs work once on the UI thread: after the view has presented its first frame (and the
// frame's own work is done), or after fallback for a view that draws none (minimised
// before it shows, for one); with no view, from the event loop at once. Nothing runs once
// context is gone.
void afterFirstFrame(QQuickWindow *view, QObject *context, std::function<void()> work,
                     std::chrono::milliseconds fallback = std::chrono::milliseconds(500));

} // namespace engine
