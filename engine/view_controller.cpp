#include "engine/view_controller.h"

#include <QQuickWindow>

#include <cstdio>

namespace engine {

std::unique_ptr<ViewController> ViewController::create(int width, int height, std::unique_ptr<Engine> engine)
{
    std::unique_ptr<ViewController> controller(new ViewController);
    if (engine) {
        controller->m_engine = std::move(engine);
        // The module's first import keeps this thread waiting on the QML loader's; the
        // window is made after it, while the loader reads the root view.
        if (controller->m_engine->start()) {
            controller->m_view = std::make_unique<QQuickWindow>();
            controller->m_view->resize(width, height);
            controller->m_engine->attachView(controller->m_view.get());
            return controller;
        }
    }
    std::fputs("Failed to create view controller.\n", stderr);
    std::fflush(stderr);
    return nullptr;
}

ViewController::~ViewController()
{
    // The engine's items live in the view: shut the engine down first.
    m_engine.reset();
    m_view.reset();
}

void ViewController::setNextFrameCallback(std::function<void()> callback)
{
    // Shared by every copy of the lambda, so emptying it once empties it for all.
    auto shared = std::make_shared<std::function<void()>>(std::move(callback));
    auto fire = [shared] {
        if (*shared) {
            // Moved out before the call, so a callback that triggers the signal again cannot run
            // twice.
            auto f = std::move(*shared);
            *shared = nullptr;
            f();
        }
    };
    if (!m_engine->hasFirstFrame())
        QObject::connect(m_engine.get(), &Engine::firstFrameReady, m_view.get(), fire, Qt::SingleShotConnection);
    else
        QObject::connect(m_view.get(), &QQuickWindow::frameSwapped, m_view.get(), fire, Qt::SingleShotConnection);
}

void ViewController::forceRedraw()
{
    m_view->update();
}

} // namespace engine
