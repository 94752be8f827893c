/*
 * Passes an address to the native URL-opener plug-in over its method channel and hands the reply
 * back as a bool.
 */
#include "platform/url_opener.h"

#include "platform/platform_channels.h"

#include "engine/channel_names.h"

UrlOpener &UrlOpener::shared()
{
    static UrlOpener opener;
    return opener;
}

QCoro::Task<bool> UrlOpener::launch(QUrl url)
{
    const QVariantMap arguments{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}};
    const auto channel = PlatformChannels::method(QLatin1String(channels::urlLauncher::channel));
    const QString method = QLatin1String(channels::urlLauncher::method::launch);
    const QVariant answer = co_await channel.invokeMethod(method, arguments);
    // An empty reply converts to false.
    co_return answer.toBool();
}
