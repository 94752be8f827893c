#include "window_manager/window_manager_plugin.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QQuickWindow>

namespace {

using engine::PlatformException;

QSize sizeArgument(const QVariantMap &map)
{
    bool okW = false, okH = false;
    const int w = map.value(QStringLiteral("width")).toInt(&okW);
    const int h = map.value(QStringLiteral("height")).toInt(&okH);
    // A missing or non-numeric value fails the conversion, so {width: 360} alone is refused, as is
    // a height of 0. The throw comes before the window is touched.
    if (!okW || !okH || w <= 0 || h <= 0)
        throw PlatformException(QStringLiteral("argument_error"), QStringLiteral("width and height must be positive"));
    return {w, h};
}

QCoro::Task<> waitForFirstFrame(QPointer<engine::Engine> engine)
{
    // The signal is awaited only while the first frame is still to come; after it, show goes on at
    // once.
    if (engine && !engine->hasFirstFrame())
        co_await qCoro(engine.data(), &engine::Engine::firstFrameReady);
}

namespace name = channels::windowManager::method;

QCoro::Task<QVariant> handle(QPointer<engine::Engine> engine, QString method, QVariantMap args)
{
    QQuickWindow *window = engine ? engine->view() : nullptr;
    if (!window)
        throw PlatformException(QStringLiteral("no_window"), QStringLiteral("The main window does not exist"));

    if (method == QLatin1String(name::ensureInitialized))
        co_return true;
    if (method == QLatin1String(name::waitUntilReadyToShow)) {
        co_return true;
    }
    if (method == QLatin1String(name::isFullScreen))
        co_return window->visibility() == QWindow::FullScreen;
    if (method == QLatin1String(name::isMaximized))
        co_return window->visibility() == QWindow::Maximized;
    if (method == QLatin1String(name::isMinimized))
        co_return window->visibility() == QWindow::Minimized;
    if (method == QLatin1String(name::isVisible))
        co_return window->isVisible();
    if (method == QLatin1String(name::setFullScreen)) {
        const bool on = args.value(QStringLiteral("isFullScreen")).toBool();
        if (on)
            window->showFullScreen();
        else if (window->visibility() == QWindow::FullScreen)
            window->showNormal();
        co_return {};
    }
    if (method == QLatin1String(name::unmaximize) || method == QLatin1String(name::restore)) {
        if (window->isVisible())
            window->showNormal();
        else
            window->setWindowStates(Qt::WindowNoState);
        co_return {};
    }
    if (method == QLatin1String(name::setSize)) {
        window->resize(sizeArgument(args));
        co_return {};
    }
    if (method == QLatin1String(name::canPlace))
        co_return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (method == QLatin1String(name::setPosition)) {
        window->setPosition(args.value(QStringLiteral("x")).toInt(), args.value(QStringLiteral("y")).toInt());
        co_return {};
    }
    if (method == QLatin1String(name::getBounds)) {
        const QRect g = window->geometry();
        co_return QVariantMap{{QStringLiteral("x"), g.x()},
                              {QStringLiteral("y"), g.y()},
                              {QStringLiteral("width"), g.width()},
                              {QStringLiteral("height"), g.height()}};
    }
    if (method == QLatin1String(name::setMinimumSize)) {
        window->setMinimumSize(sizeArgument(args));
        co_return {};
    }
    if (method == QLatin1String(name::setMaximumSize)) {
        window->setMaximumSize(sizeArgument(args));
        co_return {};
    }
    if (method == QLatin1String(name::show)) {
        co_await waitForFirstFrame(engine);
        if (engine && engine->view()) {
            engine->view()->show();
            engine->view()->raise();
        }
        co_return {};
    }
    if (method == QLatin1String(name::focus)) {
        window->requestActivate();
        co_return {};
    }
    if (method == QLatin1String(name::close)) {
        // The same close as the window's own button: the host ends the program. A window
        // that was never shown (a start at login) has no native window, and closing such
        // a window sends no close event: make it first.
        window->create();
        window->close();
        co_return {};
    }
    throw engine::MethodNotImplemented{};
}

} // namespace

void WindowManagerPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar)
{
    QPointer<engine::Engine> engine(registrar->engine());
    engine::MethodChannel(registrar->messenger(), QLatin1String(channels::windowManager::channel))
        .setMethodCallHandler(
            [engine](const QString &method, const QVariant &arguments) { return handle(engine, method, arguments.toMap()); });
}
