#include "host/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcHost)

namespace host {

namespace {
constexpr char kObjectPath[] = "/com/korvessa/VPN";
constexpr int kAnswerLimitMs = 3000;
} // namespace

bool SingleInstance::handOverToRunningInstance(bool showWindow)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QLatin1String(kServiceName)))
        return false;
    if (!showWindow)
        return true;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kServiceName), QLatin1String(kObjectPath),
                                                       QLatin1String(kServiceName), QStringLiteral("Show"));
    // A client that hangs must not keep this start from running on its own.
    const QDBusMessage answer = bus.call(call, QDBus::Block, kAnswerLimitMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

bool SingleInstance::claim(QWindow *window)
{
    m_window = window;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportScriptableSlots))
        return false;
    if (!bus.registerService(QLatin1String(kServiceName))) {
        bus.unregisterObject(QLatin1String(kObjectPath));
        qCDebug(lcHost) << "another client owns" << kServiceName << "on the session bus";
        return false;
    }
    return true;
}

void SingleInstance::Show()
{
    if (!m_window)
        return;
    m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
}

} // namespace host
