#include "tunneld/tunnel_service.h"

#include "tunneld/wg_quick_check.h"

#include <QLoggingCategory>

#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcTunneld, "korvessa.tunneld")

namespace tunneld {

namespace {
// A request refused because the tunnel is another user's.
struct Forbidden : std::domain_error {
    Forbidden() : std::domain_error("the tunnel is in use by another user of this computer") {}
};
struct UnknownMethod : std::runtime_error {
    UnknownMethod() : std::runtime_error("unknown method") {}
};
} // namespace

TunnelService::TunnelService(std::unique_ptr<TunnelDriver> driver, std::unique_ptr<Firewall> firewall, ServiceFolders folders,
                             QSet<uint> allowedUids, QSet<uint> allowedGids, std::chrono::milliseconds handshakeLimit, ServiceLimits limits,
                             QObject *parent)
    : QObject(parent),
      m_transport(std::move(allowedUids), std::move(allowedGids), limits),
      m_folders(std::move(folders)),
      m_guard(std::move(firewall), m_folders.runtime, ServiceSettings::load(m_folders.state)),
      m_supervisor(std::move(driver), m_guard, handshakeLimit)
{
    if (!m_supervisor.running().isEmpty())
        m_name = m_supervisor.running();
    else if (m_guard.tunnel())
        m_name = m_guard.tunnel()->interfaceName;
    connect(&m_transport, &Transport::admitted, this, [this](QLocalSocket *client) {
        // A client that connects later learns where the tunnel stands.
        m_transport.send(client, stageEvent(client));
    });
    connect(&m_transport, &Transport::request, this, &TunnelService::onRequest);
    connect(&m_supervisor, &Supervisor::stageChanged, this,
            [this] { m_transport.broadcast([this](const QLocalSocket *client) { return stageEvent(client); }); });
    connect(&m_supervisor, &Supervisor::needs, this, [this](Supervisor::Work work) {
        enqueue({work == Supervisor::Work::Reconnect ? Kind::Reconnect : Kind::FollowNetwork, nullptr, {}, {}, {}});
    });
    const auto follow = [this] {
        if (m_supervisor.connected())
            enqueue({Kind::FollowNetwork, nullptr, {}, {}, {}});
    };
    connect(&m_network, &NetworkWatch::changed, this, follow);
    connect(&m_network, &NetworkWatch::resumed, this, follow);
    // The guard in the kernel outlives the service; put back the one this state calls
    // for before any request is served.
    enqueue({Kind::RestoreGuard, nullptr, {}, {}, {}});
}

void TunnelService::onRequest(QLocalSocket *client, const QJsonValue &id, const QString &method, const QJsonObject &args)
{
    // One start waits per client, and a stop makes every start still waiting moot (a stop
    // that will be refused makes nothing moot).
    if (method == QLatin1String("start"))
        supersedeQueuedStarts(client, QStringLiteral("a newer start from the same client came"));
    else if (method == QLatin1String("stop") && m_guard.mayControl(Transport::uidOf(client)))
        supersedeQueuedStarts(nullptr, QStringLiteral("a stop came after it"));
    if (method == QLatin1String("status")) {
        m_statusWaiters.append({client, id});
        if (!m_readingStatus) {
            auto answering = answerStatus();
            Q_UNUSED(answering);
        }
        return;
    }
    enqueue({Kind::Client, client, id, method, args});
}

void TunnelService::supersedeQueuedStarts(const QPointer<QLocalSocket> &ofClient, const QString &why)
{
    m_queue.removeIf([&](const Request &queued) {
        if (queued.kind != Kind::Client || queued.method != QLatin1String("start") || (ofClient && queued.client != ofClient))
            return false;
        m_transport.send(queued.client, Transport::errorReply(queued.id, QStringLiteral("superseded"), why));
        return true;
    });
}

void TunnelService::enqueue(Request request)
{
    m_queue.append(std::move(request));
    if (!m_serving) {
        auto serving = serveQueue();
        Q_UNUSED(serving);
    }
}

QCoro::Task<> TunnelService::serveQueue()
{
    const Epoch::Ticket alive = m_lifetime.ticket();
    m_serving = true;
    while (!m_queue.isEmpty()) {
        QCoro::Task<> handling = handle(m_queue.takeFirst());
        co_await handling;
        if (!alive)
            co_return;
    }
    m_serving = false;
}

QCoro::Task<> TunnelService::handle(Request request)
{
    switch (request.kind) {
    case Kind::RestoreGuard: {
        QCoro::Task<> restoring = m_supervisor.restore();
        co_await restoring;
        co_return;
    }
    case Kind::Reconnect: {
        QCoro::Task<> bringingBack = m_supervisor.bringBack();
        co_await bringingBack;
        co_return;
    }
    case Kind::FollowNetwork: {
        QCoro::Task<> following = m_supervisor.followNetwork();
        co_await following;
        co_return;
    }
    case Kind::Client: break;
    }
    const Epoch::Ticket alive = m_lifetime.ticket();
    const QPointer<QLocalSocket> client = request.client;
    const QJsonValue id = request.id;
    QJsonObject answer;
    try {
        QCoro::Task<QJsonValue> carrying = carryOut(std::move(request));
        const QJsonValue result = co_await carrying;
        answer = {{QStringLiteral("id"), id}, {QStringLiteral("result"), result}};
    } catch (const std::invalid_argument &e) {
        answer = Transport::errorReply(id, QStringLiteral("invalid_argument"), QString::fromUtf8(e.what()));
    } catch (const std::domain_error &e) {
        answer = Transport::errorReply(id, QStringLiteral("forbidden"), QString::fromUtf8(e.what()));
    } catch (const UnknownMethod &e) {
        answer = Transport::errorReply(id, QStringLiteral("not_implemented"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        answer = Transport::errorReply(id, QStringLiteral("tunnel_error"), QString::fromUtf8(e.what()));
    } catch (...) {
        // Nothing here throws anything but std::exception on purpose; whatever this was,
        // the client gets an answer and the queue goes on with the next request.
        answer = Transport::errorReply(id, QStringLiteral("tunnel_error"), QStringLiteral("unexpected failure"));
    }
    if (alive)
        m_transport.send(client, answer);
}

QCoro::Task<QJsonValue> TunnelService::carryOut(Request request)
{
    const QString &method = request.method;
    const qint64 uid = Transport::uidOf(request.client);
    if (method == QLatin1String("initialize")) {
        const QString name = request.args.value(QStringLiteral("win32ServiceName")).toString();
        if (!isValidTunnelName(name)) {
            m_name.clear(); // a later start must not run under an earlier name
            throw std::invalid_argument("the tunnel name is not valid");
        }
        m_name = name;
        // Older clients take any result as success; newer ones compare versions.
        co_return QJsonObject{{QStringLiteral("version"), QStringLiteral(KORVESSA_TUNNELD_VERSION)}};
    }
    if (method == QLatin1String("start")) {
        const QString config = request.args.value(QStringLiteral("wgQuickConfig")).toString();
        if (const auto problem = checkWgQuickConfig(config))
            throw std::invalid_argument(problem->toStdString());
        if (m_name.isEmpty())
            throw std::invalid_argument("start before initialize");
        if (!m_guard.mayControl(uid))
            throw Forbidden();
        QCoro::Task<> starting = m_supervisor.start(m_name, config, uid);
        co_await starting;
        co_return true;
    }
    if (method == QLatin1String("stop")) {
        if (!m_guard.mayControl(uid))
            throw Forbidden();
        QCoro::Task<> stopping = m_supervisor.stop();
        co_await stopping;
        co_return true;
    }
    if (method == QLatin1String("settings")) {
        QCoro::Task<QJsonObject> changing = changeSettings(request.args);
        const QJsonObject settings = co_await changing;
        co_return settings;
    }
    throw UnknownMethod();
}

QCoro::Task<QJsonObject> TunnelService::changeSettings(QJsonObject args)
{
    const Epoch::Ticket alive = m_lifetime.ticket();
    const ServiceSettings before = m_guard.settings();
    const ServiceSettings changed = before.changedBy(args);
    if (changed == before)
        co_return before.toJson();
    if (!changed.save(m_folders.state))
        throw std::runtime_error("the settings cannot be saved");
    m_guard.setSettings(changed);
    qCInfo(lcTunneld).noquote() << "settings: block without VPN" << (changed.blockWithoutVpn ? "on" : "off") << "- local network"
                                << (changed.allowLocalNetwork ? "allowed" : "blocked");
    const Failure failure = co_await failureOf(m_guard.apply());
    if (!alive)
        co_return {};
    if (failure) {
        // The guard in the kernel is the one before: so are the settings.
        m_guard.setSettings(before);
        before.save(m_folders.state);
        failure.rethrow();
    }
    m_transport.broadcast([this](const QLocalSocket *) { return settingsEvent(); });
    co_return changed.toJson();
}

QCoro::Task<> TunnelService::answerStatus()
{
    const Epoch::Ticket alive = m_lifetime.ticket();
    m_readingStatus = true;
    QJsonObject result{{QStringLiteral("receivedBytes"), 0},
                       {QStringLiteral("sentBytes"), 0},
                       {QStringLiteral("secondsSinceHandshake"), QJsonValue::Null}};
    QString failure;
    try {
        QCoro::Task<std::optional<PeerFigures>> reading = m_supervisor.figures();
        const std::optional<PeerFigures> figures = co_await reading;
        if (figures) {
            result[QStringLiteral("receivedBytes")] = figures->receivedBytes;
            result[QStringLiteral("sentBytes")] = figures->sentBytes;
            if (figures->secondsSinceHandshake)
                result[QStringLiteral("secondsSinceHandshake")] = *figures->secondsSinceHandshake;
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        // The driver throws std::exception alone; anything else still ends this reading,
        // so that the next status is read afresh.
        failure = QStringLiteral("unexpected failure");
    }
    if (!alive)
        co_return;
    m_readingStatus = false;
    result[QStringLiteral("stage")] = wireText(m_supervisor.stage());
    result[QStringLiteral("guard")] = m_guard.inForce();
    for (const Waiter &waiter : std::exchange(m_statusWaiters, {})) {
        result[QStringLiteral("own")] = m_guard.mayControl(Transport::uidOf(waiter.client));
        m_transport.send(waiter.client,
                         failure.isEmpty() ? QJsonObject{{QStringLiteral("id"), waiter.id}, {QStringLiteral("result"), result}}
                                           : Transport::errorReply(waiter.id, QStringLiteral("tunnel_error"), failure));
    }
}

QJsonObject TunnelService::stageEvent(const QLocalSocket *client) const
{
    return {{QStringLiteral("event"), QStringLiteral("stage")},
            {QStringLiteral("stage"), wireText(m_supervisor.stage())},
            {QStringLiteral("guard"), m_guard.inForce()},
            {QStringLiteral("own"), m_guard.mayControl(Transport::uidOf(client))}};
}

QJsonObject TunnelService::settingsEvent() const
{
    QJsonObject event = m_guard.settings().toJson();
    event[QStringLiteral("event")] = QStringLiteral("settings");
    event[QStringLiteral("guard")] = m_guard.inForce();
    return event;
}

} // namespace tunneld
