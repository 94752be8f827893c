#include "host/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcHost)

namespace host {

namespace {
constexpr char kObjectPath[] = "/com/korvessa/VPN";
constexpr int kAnswerLimitMs = 3000;
constexpr char kPanelWatcher[] = "org.kde.StatusNotifierWatcher";
} // namespace

SingleInstance::Claim SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Claim::noSessionBus;
    if (!bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportScriptableSlots))
        return Claim::noSessionBus;
    if (!bus.registerService(QLatin1String(kServiceName))) {
        bus.unregisterObject(QLatin1String(kObjectPath));
        qCDebug(lcHost) << "another client owns" << kServiceName << "on the session bus";
        return Claim::takenByAnother;
    }
    return Claim::owned;
}

bool SingleInstance::showRunningInstance()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kServiceName), QLatin1String(kObjectPath), QLatin1String(kServiceName),
                                                       QStringLiteral("Show"));
    // A client that hangs must not keep this start waiting long.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, kAnswerLimitMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Show()
{
    if (!m_window)
        return;
    m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
}

bool waitForPanel(std::chrono::milliseconds limit)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (bus.interface()->isServiceRegistered(QLatin1String(kPanelWatcher)))
        return true;
    QDBusServiceWatcher watcher(QLatin1String(kPanelWatcher), bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return bus.interface()->isServiceRegistered(QLatin1String(kPanelWatcher));
}

} // namespace host
