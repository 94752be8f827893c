/*
 * Two triggers, the window's first swapped frame and a timer, share one stored function, and
 * whichever comes first takes it out and runs it.
 */
#include "engine/after_first_frame.h"

#include <QQuickWindow>
#include <QTimer>

#include <memory>
#include <utility>

namespace engine {

void afterFirstFrame(QQuickWindow *view, QObject *context, std::function<void()> work, std::chrono::milliseconds fallback)
{
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    const auto runOnce = [pending] {
        // Emptying the shared slot before the call leaves the later trigger nothing to run.
        if (auto run = std::exchange(*pending, nullptr))
            run();
    };
    if (view)
        QObject::connect(
            view, &QQuickWindow::frameSwapped, context, [context, runOnce] { QTimer::singleShot(0, context, runOnce); },
            Qt::SingleShotConnection);
    QTimer::singleShot(view ? fallback : std::chrono::milliseconds(0), context, runOnce);
}

} // namespace engine
