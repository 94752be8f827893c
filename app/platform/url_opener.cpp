/*
 * Sends the address, fully percent-encoded, to a native plug-in and awaits its answer; an empty
 * answer converts to false, so it counts as not launched.
 */
#include "platform/url_opener.h"

#include "platform/platform_channels.h"

UrlOpener &UrlOpener::shared()
{
    static UrlOpener opener;
    return opener;
}

QCoro::Task<bool> UrlOpener::launch(QUrl url)
{
    const QVariantMap arguments{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}};
    const auto channel = PlatformChannels::method(QStringLiteral("korvessa/url_launcher"));
    const QString method = QStringLiteral("launch");
    const QVariant answer = co_await channel.invokeMethod(method, arguments);
    co_return answer.toBool();
}
