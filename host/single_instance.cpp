/*
 * Keeps one client per session through a name on the session bus, and waits for a desktop panel at
 * login. The first client exports an object and owns the name; a later one calls Show on it over
 * the bus. Show and setWindow may come in either order, and m_showRequested carries an early
 * request over to the window. waitForPanel is separate from the class: it asks the panel watcher,
 * then listens in a local event loop until a panel registers or time runs out.
 */
#include "host/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcHost)

namespace host {

namespace {
constexpr char kObjectPath[] = "/com/korvessa/VPN";
constexpr int kAnswerLimitMs = 3000;
constexpr char kPanelWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
} // namespace

SingleInstance::Claim SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Claim::noSessionBus;
    // The object is exported before the name is taken: once the name is owned, a later start may
    // call Show at once and must find it.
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
    // An error reply and a timeout both count as no answer.
    return answer.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::setWindow(QWindow *window)
{
    m_window = window;
    if (m_showRequested && m_window) {
        qCDebug(lcHost) << "a start asked for the window while it was being made: shown";
        showWindow();
    }
}

void SingleInstance::Show()
{
    // The QPointer is null again after the window is destroyed, so a request is then kept as well.
    if (!m_window) {
        // Asked for before the window exists: it shows as soon as it does.
        m_showRequested = true;
        return;
    }
    showWindow();
}

void SingleInstance::showWindow()
{
    m_showRequested = false;
    // Unlike raise alone, showNormal also brings back a hidden or minimised window.
    m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
}

namespace {

// Whether a panel has registered with the watcher; false when no watcher answers.
bool panelHostRegistered(QDBusConnection &bus, const QDeadlineTimer &deadline)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(kPanelWatcher), QLatin1String(kWatcherPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QLatin1String(kPanelWatcher) << QStringLiteral("IsStatusNotifierHostRegistered");
    // With 10 s left the question may take 3000 ms, with 1200 ms left 1200, and after the deadline
    // 1.
    const int limit = int(std::clamp<qint64>(deadline.remainingTime(), 1, kAnswerLimitMs));
    const QDBusMessage answer = bus.call(get, QDBus::Block, limit);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && answer.arguments().first().value<QDBusVariant>().variant().toBool();
}

} // namespace

bool waitForPanel(std::chrono::milliseconds limit)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    // Listening first: a panel that registers between the question and the wait is heard.
    bus.connect(QString(), QLatin1String(kWatcherPath), QLatin1String(kPanelWatcher), QStringLiteral("StatusNotifierHostRegistered"), &loop,
                SLOT(quit()));
    QDBusServiceWatcher watcher(QLatin1String(kPanelWatcher), bus, QDBusServiceWatcher::WatchForRegistration);
    // The watcher service may itself start late. Its arrival does not prove that a panel exists,
    // so it is asked; on a no the loop keeps waiting for the panel's own signal.
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, [&] {
        if (panelHostRegistered(bus, deadline))
            loop.quit();
    });
    bool registered = panelHostRegistered(bus, deadline);
    if (!registered) {
        // The first question has used part of the limit: after 3 s of 10 s, the loop gets 7 s.
        QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())), &loop, &QEventLoop::quit);
        loop.exec();
        // The loop ends the same way on a panel and on the timeout, so the answer is asked for
        // again, with a fresh limit because the deadline may be used up.
        registered = panelHostRegistered(bus, QDeadlineTimer(kAnswerLimitMs));
    }
    bus.disconnect(QString(), QLatin1String(kWatcherPath), QLatin1String(kPanelWatcher), QStringLiteral("StatusNotifierHostRegistered"),
                   &loop, SLOT(quit()));
    qCDebug(lcHost) << (registered ? "a panel is there" : "no panel registered in time");
    return registered;
}

} // namespace host
