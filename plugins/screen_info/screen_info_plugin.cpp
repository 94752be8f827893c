#include "screen_info/screen_info_plugin.h"

#include "engine/channel_names.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

QVariantMap rectMap(const QRect &r)
{
    return {{QStringLiteral("x"), r.x()},
            {QStringLiteral("y"), r.y()},
            {QStringLiteral("width"), r.width()},
            {QStringLiteral("height"), r.height()}};
}

QVariant describe(const QScreen *screen)
{
    // Without a screen the answer is an empty QVariant, not a map with empty fields.
    if (!screen)
        return {};
    // visibleFrame leaves out space reserved by panels: on a 1920x1080 screen with a 40 high panel
    // on top, frame has y 0 and height 1080, visibleFrame y 40 and height 1040.
    return QVariantMap{{QStringLiteral("name"), screen->name()},
                       {QStringLiteral("scaleFactor"), screen->devicePixelRatio()},
                       {QStringLiteral("frame"), rectMap(screen->geometry())},
                       {QStringLiteral("visibleFrame"), rectMap(screen->availableGeometry())}};
}

} // namespace

void ScreenInfoPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar)
{
    engine::MethodChannel(registrar->messenger(), QLatin1String(channels::screenInfo::channel))
        .setMethodCallHandler([](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
            if (method == QLatin1String(channels::screenInfo::method::getCursorScreen)) {
                const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
                co_return describe(screen ? screen : QGuiApplication::primaryScreen());
            }
            if (method == QLatin1String(channels::screenInfo::method::getPrimaryScreen))
                co_return describe(QGuiApplication::primaryScreen());
            throw engine::MethodNotImplemented{};
        });
}
