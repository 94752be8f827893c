/*
 * Controls the window by sending named calls to the native window plug-in, and asks the screen
 * plug-in for the cursor's screen when centring. Calls are awaited one after another, so a later
 * step sees the effect of the earlier replies. Window state is queried when needed, not cached
 * here.
 */
#include "platform/window_manager.h"

#include "platform/platform_channels.h"

#include "engine/channel_names.h"

namespace {

namespace method {
using namespace channels::windowManager::method;
using channels::screenInfo::method::getCursorScreen;
} // namespace method

// Plain functions, not coroutines: g++ 12 rejects QStringLiteral inside a co_await.
QCoro::Task<QVariant> callWindow(const char *method, const QVariantMap &arguments = {})
{
    return PlatformChannels::method(QLatin1String(channels::windowManager::channel)).invokeMethod(QString::fromLatin1(method), arguments);
}

QCoro::Task<QVariant> callScreenInfo(const char *method)
{
    return PlatformChannels::method(QLatin1String(channels::screenInfo::channel)).invokeMethod(QString::fromLatin1(method));
}

QVariantMap sizeArguments(QSize size)
{
    return {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}};
}

QVariantMap positionArguments(int x, int y)
{
    return {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

QVariantMap fullScreenArguments(bool on)
{
    return {{QStringLiteral("isFullScreen"), on}};
}

QVariantMap visibleFrame(const QVariantMap &screen)
{
    return screen.value(QStringLiteral("visibleFrame")).toMap();
}

// Field 0..3 of a rectangle map: x, y, width, height.
int intOf(const QVariantMap &rect, int field)
{
    static const char *const names[] = {"x", "y", "width", "height"};
    // A missing or non-numeric field reads as 0, so callers must rule out an empty map first.
    return rect.value(QLatin1String(names[field])).toInt();
}

} // namespace

WindowManager &WindowManager::shared()
{
    static WindowManager manager;
    return manager;
}

QCoro::Task<> WindowManager::ensureInitialized()
{
    co_await callWindow(method::ensureInitialized);
}

QCoro::Task<> WindowManager::waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> completion)
{
    co_await callWindow(method::waitUntilReadyToShow);
    const QVariant fullScreen = co_await callWindow(method::isFullScreen);
    // Full screen, maximised and minimised are left before sizing, so that the size and position
    // below apply to a normal window.
    if (fullScreen.toBool())
        co_await callWindow(method::setFullScreen, fullScreenArguments(false));
    const QVariant maximized = co_await callWindow(method::isMaximized);
    if (maximized.toBool())
        co_await callWindow(method::unmaximize);
    const QVariant minimized = co_await callWindow(method::isMinimized);
    if (minimized.toBool())
        co_await callWindow(method::restore);
    // A default QSize is (-1, -1), which is invalid and skips the call; 0 by 0 counts as valid and
    // is sent.
    if (options.size.isValid())
        co_await callWindow(method::setSize, sizeArguments(options.size));
    // Must follow setSize, because center() works from the bounds the window has at that moment.
    if (options.center)
        co_await center();
    if (options.minimumSize.isValid())
        co_await callWindow(method::setMinimumSize, sizeArguments(options.minimumSize));
    if (options.maximumSize.isValid())
        co_await callWindow(method::setMaximumSize, sizeArguments(options.maximumSize));
    // Runs last, once the geometry calls have been answered; calling an empty std::function would
    // throw.
    if (completion)
        co_await completion();
}

QCoro::Task<> WindowManager::show()
{
    co_await callWindow(method::show);
}

QCoro::Task<> WindowManager::focus()
{
    co_await callWindow(method::focus);
}

QCoro::Task<> WindowManager::bringToFront()
{
    co_await callWindow(method::show);
    co_await callWindow(method::restore);
    co_await callWindow(method::focus);
}

QCoro::Task<> WindowManager::close()
{
    co_await callWindow(method::close);
}

QCoro::Task<> WindowManager::center()
{
    // Wayland leaves the place of a window to the compositor: nothing to centre there.
    const QVariant placeable = co_await callWindow(method::canPlace);
    if (!placeable.toBool())
        co_return;
    const QVariant screenAnswer = co_await callScreenInfo(method::getCursorScreen);
    const QVariantMap screen = screenAnswer.toMap();
    const QVariantMap area = visibleFrame(screen);
    const QVariant boundsAnswer = co_await callWindow(method::getBounds);
    const QVariantMap bounds = boundsAnswer.toMap();
    // Without both rectangles the sums below would use zeros and move the window to a wrong place,
    // so it stays where it is.
    if (area.isEmpty() || bounds.isEmpty())
        co_return;
    // The area's own origin is added because a screen need not start at 0: area x 1920, width 1920
    // and window width 800 give 1920 + 560 = 2480. A window wider than the area gets a negative
    // offset and overhangs both sides equally.
    const int x = intOf(area, 0) + (intOf(area, 2) - intOf(bounds, 2)) / 2;
    const int y = intOf(area, 1) + (intOf(area, 3) - intOf(bounds, 3)) / 2;
    co_await callWindow(method::setPosition, positionArguments(x, y));
}
