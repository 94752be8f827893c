/*
 * Uses ownership of a session bus name to decide which process is the running client, and lets a
 * later start ask that client to show its window. A request that arrives before setWindow() is
 * remembered and carried out there. Separately, waitForPanel() runs a local event loop until a
 * panel host is reported or the time limit passes.
 */
#include "host/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <utility>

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
    // The object goes on the bus before the name is claimed, so whoever finds the name owned can
    // already call Show. If the name is taken, the object is withdrawn again.
    if (!bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportScriptableSlots))
        return Claim::noSessionBus;
    if (!bus.registerService(QLatin1String(kServiceName))) {
        bus.unregisterObject(QLatin1String(kObjectPath));
        qCDebug(lcHost) << "another client owns" << kServiceName << "on the session bus";
        return Claim::takenByAnother;
    }
    return Claim::owned;
}

// True only when a reply comes back. An error or a timeout gives false, and main() then goes on
// with a client of its own.
bool SingleInstance::showRunningInstance()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kServiceName), QLatin1String(kObjectPath), QLatin1String(kServiceName),
                                                       QStringLiteral("Show"));
    // Asked from the claim's thread, never the UI thread, whose event loop must not run
    // this start's own client meanwhile. A client that hangs keeps this start waiting no
    // longer than the limit.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kAnswerLimitMs).type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::setWindow(QWindow *window)
{
    m_window = window;
    // With a null window the request stays pending for a later call.
    if (m_showRequested && m_window) {
        qCDebug(lcHost) << "a start asked for the window while it was being made: shown";
        showWindow();
    }
}

void SingleInstance::Show()
{
    if (!m_window) {
        // Asked for before the window exists: it shows as soon as it does.
        m_showRequested = true;
        return;
    }
    showWindow();
}

// Both callers check m_window first; this method relies on it.
void SingleInstance::showWindow()
{
    m_showRequested = false;
    m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
}

namespace {

bool hostRegisteredIn(const QDBusMessage &answer)
{
    // Properties.Get wraps its value in a variant, hence the two steps. An error, an empty reply
    // or a value of another type all count as no host.
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && answer.arguments().first().value<QDBusVariant>().variant().toBool();
}

} // namespace

// The wait for a panel: every question to the watcher is asked without blocking, so that
// a watcher that never answers costs the wait's limit and no more.
class PanelWait : public QObject {
    Q_OBJECT
public:
    PanelWait(QDBusConnection bus, QDeadlineTimer deadline) : m_bus(std::move(bus)), m_deadline(deadline) {}

    bool run()
    {
        // Listening first: a panel that registers between the question and the wait is heard.
        m_bus.connect(QString(), QLatin1String(kWatcherPath), QLatin1String(kPanelWatcher), QStringLiteral("StatusNotifierHostRegistered"),
                      this, SLOT(hostRegistered()));
        QDBusServiceWatcher watcher(QLatin1String(kPanelWatcher), m_bus, QDBusServiceWatcher::WatchForRegistration);
        // A watcher service that appears during the wait is asked afresh, since the first question
        // may have failed for want of one. An answer of "no host" does not end the wait; only a
        // registered host or the timer does.
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, this, &PanelWait::ask);
        QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(0, m_deadline.remainingTime())), &m_loop, &QEventLoop::quit);
        ask();
        // quit() has no effect on a loop that is not running yet, so a host already known must
        // skip exec().
        if (!m_registered)
            m_loop.exec();
        m_bus.disconnect(QString(), QLatin1String(kWatcherPath), QLatin1String(kPanelWatcher),
                         QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
        return m_registered;
    }

private slots:
    void hostRegistered()
    {
        m_registered = true;
        m_loop.quit();
    }

private:
    void ask()
    {
        if (m_registered)
            return;
        QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(kPanelWatcher), QLatin1String(kWatcherPath),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QLatin1String(kPanelWatcher) << QStringLiteral("IsStatusNotifierHostRegistered");
        // No question outlasts the wait itself. With a 10 s limit the first gets 3000 ms, while
        // one asked 9.2 s in gets about 800 ms. The lower bound of 1 keeps the timeout positive
        // once the deadline has passed.
        const int limit = int(std::clamp<qint64>(m_deadline.remainingTime(), 1, kAnswerLimitMs));
        // Parented to this object, so a call still unanswered when the wait ends is dropped along
        // with it.
        auto *answer = new QDBusPendingCallWatcher(m_bus.asyncCall(get, limit), this);
        QObject::connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            if (hostRegisteredIn(call->reply()))
                hostRegistered();
        });
    }

    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
    QEventLoop m_loop;
    bool m_registered = false;
};

// Blocks the caller but keeps dispatching its thread's events, so Show can arrive during the wait,
// before main() has made a window. Without a session bus it returns false at once.
bool waitForPanel(std::chrono::milliseconds limit)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    PanelWait wait(bus, QDeadlineTimer(limit));
    const bool registered = wait.run();
    qCDebug(lcHost) << (registered ? "a panel is there" : "no panel registered in time");
    return registered;
}

} // namespace host

#include "single_instance.moc"
