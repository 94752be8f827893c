#pragma once

#include "engine/engine.h"

#include <functional>
#include <memory>

class QQuickWindow;

namespace engine {

// Owns an engine and the view its content is drawn in. The view is a top-level Qt Quick
// window, created hidden; the host decides when to show it.
class ViewController {
public:
    // Null, with "Failed to create view controller." on standard error, when the engine
    // cannot start its application module.
    static std::unique_ptr<ViewController> create(int width, int height, std::unique_ptr<Engine> engine);
    ~ViewController();

    Engine *engine() const { return m_engine.get(); }
    QQuickWindow *view() const { return m_view.get(); }

    // Runs once, on the UI thread, after the next frame has been presented.
    void setNextFrameCallback(std::function<void()> callback);
    void forceRedraw();

private:
    ViewController() = default;
    std::unique_ptr<QQuickWindow> m_view;
    std::unique_ptr<Engine> m_engine;
};

} // namespace engine
