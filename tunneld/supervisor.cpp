#include "tunneld/supervisor.h"

#include "tunneld/wg_quick_text.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTunneld)

namespace tunneld {

Supervisor::Supervisor(std::unique_ptr<TunnelDriver> driver, Guard &guard, std::chrono::milliseconds handshakeLimit, QObject *parent)
    : QObject(parent), m_driver(std::move(driver)), m_guard(guard), m_handshakeLimit(handshakeLimit)
{
    m_watch.setInterval(2000);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        auto looking = checkStillUp();
        Q_UNUSED(looking);
    });
    m_watch.start();
    m_running = m_driver->runningTunnel();
    m_guard.holdRecorded();
    if (!m_running.isEmpty()) {
        m_stage = Stage::Connected;
        // What it came up with: a tunnel that then goes is brought back as by the run
        // that started it.
        m_runningConfig = m_driver->keptConfig(m_running).value_or(QString());
        qCInfo(lcTunneld).noquote() << "found tunnel" << m_running << "up";
    } else if (m_guard.tunnel()) {
        // The tunnel went while the service was away, and nobody asked for that.
        m_stage = Stage::ConnectionLost;
        qCWarning(lcTunneld).noquote() << "tunnel" << m_guard.tunnel()->interfaceName << "was lost; its traffic stays blocked";
    }
}

void Supervisor::transition(TunnelEvent event)
{
    const Stage from = m_stage;
    m_stage = nextStage(event, m_beforeStart);
    if (m_stage == Stage::Connected && m_guard.tunnel() && m_guard.tunnel()->connectedSince == 0) {
        // The tunnel's first handshake: the time its clock counts from, kept in the record
        // for a restarted service. A tunnel brought back keeps the time it first came up.
        TunnelRoutes routes = *m_guard.tunnel();
        routes.connectedSince = QDateTime::currentMSecsSinceEpoch();
        m_guard.holdFor(routes);
    }
    qCInfo(lcTunneld).noquote() << "stage" << wireText(m_stage) + (m_guard.inForce() ? QStringLiteral(" (guard in force)") : QString())
                                << "- from" << wireText(from) << "on" << eventName(event);
    emit stageChanged(m_stage);
}

QCoro::Task<> Supervisor::restore()
{
    const Epoch::Ticket current = m_epoch.ticket();
    if (m_guard.tunnel() && m_running.isEmpty()) {
        QCoro::Task<> forgetting = m_driver->forget(m_guard.tunnel()->interfaceName);
        co_await forgetting;
        if (!current.alive())
            co_return;
    }
    const Failure failure = co_await failureOf(m_guard.apply());
    if (current.alive() && failure)
        qCWarning(lcTunneld).noquote() << "the leak guard could not be restored:" << failure.reason();
}

QCoro::Task<> Supervisor::checkStillUp()
{
    if (!connected())
        co_return;
    const Epoch::Ticket current = m_epoch.ticket();
    const QString name = m_running;
    QCoro::Task<std::optional<bool>> asking = m_driver->isUp(name);
    const std::optional<bool> up = co_await asking;
    // Not known is not gone: the next look decides.
    if (!current || up != false || m_running != name)
        co_return;
    qCWarning(lcTunneld).noquote() << "tunnel" << name << "went down behind the service's back";
    m_running.clear();
    QCoro::Task<> forgetting = m_driver->forget(name);
    co_await forgetting;
    if (!current)
        co_return;
    // The user asked for the tunnel and has not asked to stop: it comes back, and the
    // guard stays until the user's own stop.
    if (m_guard.tunnel() && !m_runningConfig.isEmpty())
        emit needs(Work::Reconnect);
    else
        transition(m_guard.tunnel() ? TunnelEvent::Lost : TunnelEvent::VanishedUnguarded);
}

QCoro::Task<bool> Supervisor::takeDown(Epoch::Ticket current, QString name)
{
    const Failure failure = co_await failureOf(m_driver->down(name));
    if (!current)
        co_return false;
    if (failure)
        qCWarning(lcTunneld).noquote() << failure.reason();
    m_running.clear();
    co_return true;
}

QCoro::Task<std::optional<PeerFigures>> Supervisor::figures()
{
    if (m_running.isEmpty())
        co_return std::nullopt;
    QCoro::Task<std::optional<PeerFigures>> reading = m_driver->figures(m_running);
    const std::optional<PeerFigures> figures = co_await reading;
    co_return figures;
}

QCoro::Task<> Supervisor::followNetwork()
{
    if (!connected())
        co_return;
    const Epoch::Ticket current = m_epoch.ticket();
    const QString name = m_running;
    // "address:port" or "[v6 address]:port", as the tunnel came up with it.
    const QString endpointNow = configValues(m_runningConfig, QStringLiteral("Peer"), QStringLiteral("Endpoint")).value(0);
    const QString port = endpointNow.section(QLatin1Char(':'), -1);
    QString addressNow = endpointNow.left(endpointNow.lastIndexOf(QLatin1Char(':')));
    addressNow.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    QString endpoint = endpointNow;
    if (!m_endpointHost.isEmpty()) {
        QString address;
        try {
            QCoro::Task<QString> resolving = m_driver->resolveHost(m_endpointHost);
            address = co_await resolving;
        } catch (const std::exception &e) {
            // The server keeps the address the tunnel has; the endpoint is set again as it is.
            qCWarning(lcTunneld).noquote() << "the server's name cannot be looked up again:" << e.what();
        }
        if (!current)
            co_return;
        if (!address.isEmpty() && address != addressNow) {
            // The server moved: the tunnel follows, and so would a tunnel brought back.
            endpoint =
                (address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address) + QLatin1Char(':') + port;
            m_runningConfig = withEndpointAddress(m_runningConfig, addressNow, address);
        }
    }
    std::optional<PeerFigures> before;
    try {
        QCoro::Task<std::optional<PeerFigures>> reading = m_driver->figures(name);
        before = co_await reading;
    } catch (const std::exception &e) {
        // Without figures to compare with, the path is not judged; the endpoint still is set.
        qCWarning(lcTunneld).noquote() << "the figures of" << name << "cannot be read:" << e.what();
    }
    if (!current)
        co_return;
    const Failure failure = co_await failureOf(m_driver->setEndpoint(name, endpoint));
    if (!current)
        co_return;
    if (failure)
        qCWarning(lcTunneld).noquote() << "the endpoint of" << name << "could not be set again";
    else
        qCInfo(lcTunneld).noquote() << "the network changed; the endpoint of" << name << "is set again";
    if (!before)
        co_return;
    // Judged beside the queue.
    auto judging = judgePath(current, name, *before);
    Q_UNUSED(judging);
}

QCoro::Task<> Supervisor::judgePath(Epoch::Ticket current, QString name, PeerFigures before)
{
    // Traffic that goes out while nothing comes back and no handshake comes for 20 s means
    // the path is gone.
    QElapsedTimer since;
    since.start();
    bool sent = false;
    while (since.elapsed() < 20000) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1000));
        if (!current || m_running != name)
            co_return;
        std::optional<PeerFigures> now;
        try {
            QCoro::Task<std::optional<PeerFigures>> reading = m_driver->figures(name);
            now = co_await reading;
        } catch (const std::exception &) {
            // Figures that cannot be read judge nothing: the look ends as it does without them.
        }
        if (!current || m_running != name || !now)
            co_return;
        const bool freshHandshake =
            now->secondsSinceHandshake && (!before.secondsSinceHandshake || *now->secondsSinceHandshake * 1000 < since.elapsed());
        if (now->receivedBytes > before.receivedBytes || freshHandshake)
            co_return; // the tunnel answers
        sent = sent || now->sentBytes > before.sentBytes;
    }
    if (!sent)
        co_return; // nothing went out: nothing to judge
    qCWarning(lcTunneld).noquote() << "no answer through" << name << "since the network changed; bringing it up again";
    QCoro::Task<bool> downing = takeDown(current, name);
    const bool down = co_await downing;
    if (down)
        emit needs(Work::Reconnect);
}

QCoro::Task<> Supervisor::bringBack()
{
    // A start or stop of the user's since the tunnel went has settled where it stands.
    if (!m_guard.tunnel() || m_runningConfig.isEmpty() || !m_running.isEmpty())
        co_return;
    const QString name = m_guard.tunnel()->interfaceName;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_restarts.removeIf([now](qint64 at) { return now - at >= 60 * 1000; });
    if (m_restarts.size() >= restartsPerMinute) {
        qCWarning(lcTunneld).noquote() << "tunnel" << name << "was lost" << restartsPerMinute
                                       << "times within a minute; its traffic stays blocked";
        transition(TunnelEvent::GaveUp);
        transition(TunnelEvent::Lost);
        co_return;
    }
    m_restarts.append(now);
    transition(TunnelEvent::BringingBack);
    const Epoch::Ticket current = m_epoch.ticket();
    const Failure failure = co_await failureOf(m_driver->up(name, m_runningConfig));
    if (!current)
        co_return;
    if (failure) {
        qCWarning(lcTunneld).noquote() << "bringing" << name << "back failed:" << failure.reason();
        // Another attempt a moment later, within the allowance.
        QTimer::singleShot(2000, this, [this, current] {
            if (current)
                emit needs(Work::Reconnect);
        });
        co_return;
    }
    m_running = name;
    awaitHandshake(name, true);
}

void Supervisor::awaitHandshake(QString name, bool broughtBack)
{
    auto waiting = awaitingHandshake(m_epoch.ticket(), std::move(name), broughtBack);
    Q_UNUSED(waiting);
}

QCoro::Task<> Supervisor::awaitingHandshake(Epoch::Ticket current, QString name, bool broughtBack)
{
    QCoro::Task<bool> handshake = m_driver->waitForHandshake(name, m_handshakeLimit);
    const bool shaken = co_await handshake;
    if (!current)
        co_return;
    if (shaken) {
        transition(TunnelEvent::HandshakeCame);
        co_return;
    }
    qCWarning(lcTunneld).noquote() << "no handshake with the peer of" << name << "in time";
    QCoro::Task<bool> downing = takeDown(current, name);
    const bool down = co_await downing;
    if (!down)
        co_return;
    if (broughtBack)
        emit needs(Work::Reconnect);
    else
        transition(TunnelEvent::HandshakeMissing);
}

// The supervisor can be destroyed while a tunnel command runs (the tests make and drop
// one per case): each coroutine reads its ticket after every wait before it touches a
// member, and stops quietly when the supervisor is gone or overtaken.
QCoro::Task<QString> Supervisor::lookUp(QString host)
{
    QCoro::Task<QString> resolving = m_driver->resolveHost(host);
    const QString address = co_await resolving;
    co_return address;
}

QCoro::Task<> Supervisor::start(StartOrder order)
{
    const Epoch::Ticket current = m_epoch.advance();
    const QString name = order.name;
    QString config = order.config;
    m_beforeStart = m_stage;
    transition(TunnelEvent::StartBegun);
    if (order.lookupFailed) {
        transition(TunnelEvent::StartAbandoned);
        throw std::runtime_error(
            QStringLiteral("the server's name %1 cannot be looked up%2")
                .arg(order.endpointHost, m_guard.inForce() ? QStringLiteral(" while traffic outside the tunnel is blocked") : QString())
                .toStdString());
    }
    config = withFirewallMark(config, kTunnelMark);

    // The guard for the new tunnel goes up before anything of it, and before the tunnel it
    // replaces goes down.
    const std::optional<TunnelRoutes> guardedBefore = m_guard.tunnel();
    TunnelRoutes routes = TunnelRoutes::fromConfig(name, config);
    routes.owner = order.caller;
    routes.serverAddress = isServerAddress(order.serverAddress) ? order.serverAddress : QString();
    m_guard.holdFor(routes);
    if (const Failure failure = co_await failureOf(m_guard.apply())) {
        if (!current.alive())
            co_return;
        m_guard.holdFor(guardedBefore); // the kernel still holds the guard from before, if any
        if (current)
            transition(TunnelEvent::StartAbandoned);
        failure.rethrow();
    }
    if (!current.alive())
        co_return;

    if (!m_running.isEmpty()) {
        const Failure failure = co_await failureOf(m_driver->down(m_running));
        if (!current.alive())
            co_return;
        if (failure) {
            transition(TunnelEvent::StartAbandoned); // the tunnel that was up still is
            failure.rethrow();
        }
        m_running.clear();
        m_runningConfig.clear();
    }
    const Failure failure = co_await failureOf(m_driver->up(name, config));
    if (!current.alive())
        co_return;
    if (failure) {
        // The guard holds: the user asked for the tunnel and has not asked to stop.
        if (current)
            transition(TunnelEvent::UpFailed);
        failure.rethrow();
    }
    m_running = name;
    m_runningConfig = config;
    m_endpointHost = order.endpointHost;
    m_restarts.clear();
    // Answer the start now; the handshake is reported through the stages.
    awaitHandshake(name, false);
}

QCoro::Task<> Supervisor::stop()
{
    const Epoch::Ticket current = m_epoch.advance();
    if (!m_running.isEmpty()) {
        transition(TunnelEvent::StopBegun);
        const QString name = m_running;
        const Failure failure = co_await failureOf(m_driver->down(name));
        if (!current.alive())
            co_return;
        if (failure) {
            // Say where the tunnel really stands: a failed down may have left it up. The
            // guard holds either way until a stop succeeds.
            QCoro::Task<std::optional<bool>> asking = m_driver->isUp(name);
            const std::optional<bool> up = co_await asking;
            if (!current.alive())
                co_return;
            const bool stillUp = up.value_or(true);
            if (!stillUp)
                m_running.clear();
            transition(stillUp ? TunnelEvent::StopFailedStillUp : TunnelEvent::StopFailedGone);
            failure.rethrow();
        }
        m_running.clear();
    }
    // Nothing of the tunnel is left to leak: the guard goes, or stays without the tunnel
    // where connections without VPN are blocked.
    m_runningConfig.clear();
    m_guard.holdFor(std::nullopt);
    const Failure failure = co_await failureOf(m_guard.apply());
    if (!current.alive())
        co_return;
    transition(TunnelEvent::Stopped);
    if (failure)
        failure.rethrow();
}

} // namespace tunneld
