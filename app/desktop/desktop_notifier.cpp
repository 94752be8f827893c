/*
 * Sends desktop notifications as asynchronous D-Bus calls to the session's notification service,
 * so the caller does not wait for an answer. The reply is looked at only for an error, and just
 * the first error is logged, so a desktop without the service does not fill the log.
 */
#include "desktop/desktop_notifier.h"

#include "base/log_text.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDesktop, "korvessa.desktop")

namespace {
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr int kServerDecidesTimeout = -1;
} // namespace

DesktopNotifier &DesktopNotifier::shared()
{
    static DesktopNotifier notifier;
    return notifier;
}

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService), QStringLiteral("Notify"));
    // The desktop entry lets the notification server show the program's name and icon.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("korvessa-vpn")}};
    // The order and D-Bus types are fixed by the Notify method, hence the explicit quint32 and
    // qint32. A replaced id of 0 asks for a new notification.
    call << QCoreApplication::applicationName() << quint32(0) << QStringLiteral("korvessa-vpn") << summary << body << QStringList() << hints
         << qint32(kServerDecidesTimeout);
    qCDebug(lcDesktop).noquote() << QStringLiteral("notification: ") + logText::oneLine(summary);
    // The watcher has no parent: it deletes itself in its own finished handler.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError() && !m_toldNoService) {
            m_toldNoService = true;
            qCDebug(lcDesktop).noquote() << QStringLiteral("no notification shown - ") + logText::oneLine(w->error().message());
        }
    });
}
