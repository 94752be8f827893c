#include "url_launcher/url_launcher_plugin.h"

#include "engine/channel_names.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {
// KORVESSA_BROWSER names the browser command (with its own arguments) to use instead
// of the desktop's default; the address is passed as one more argument, never through
// a shell.
bool openInBrowser(const QUrl &url)
{
    const QString command = qEnvironmentVariable("KORVESSA_BROWSER");
    if (command.isEmpty())
        return QDesktopServices::openUrl(url);
    // "browser --new-tab" becomes the program browser with the arguments --new-tab and the
    // address; a command of spaces alone gives an empty list and the answer false.
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    arguments << url.toString(QUrl::FullyEncoded);
    // True means that the program started, not that it opened the page.
    return QProcess::startDetached(program, arguments);
}
} // namespace

void UrlLauncherPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar)
{
    engine::MethodChannel(registrar->messenger(), QLatin1String(channels::urlLauncher::channel))
        .setMethodCallHandler([](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
            if (method != QLatin1String(channels::urlLauncher::method::launch))
                throw engine::MethodNotImplemented{};
            const QUrl url(arguments.toMap().value(QStringLiteral("url")).toString(), QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
                throw engine::PlatformException(QStringLiteral("argument_error"),
                                                QStringLiteral("Only http and https addresses can be opened"));
            co_return openInBrowser(url);
        });
}
