/*
 * Takes clients' requests from the transport, decides which are answered at once and which wait,
 * and runs the waiting ones one after another against the supervisor and the guard. A start is
 * checked, has its server's name looked up if need be, and joins the queue, from which one
 * coroutine at a time takes work. The service's own work goes through the same queue, so it does
 * not overlap a start or a stop. Status and exclude go beside it. All of this rests on one thread:
 * state is consistent between two co_awaits, and after a co_await a lifetime ticket is checked
 * before members are touched again.
 */
#include "tunneld/tunnel_service.h"

#include "tunneld/wg_quick_check.h"
#include "tunneld/wg_quick_text.h"

#include <QDateTime>
#include <QTimer>

#include <QLoggingCategory>

#include <algorithm>
#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcTunneld, "korvessa.tunneld")

namespace tunneld {

namespace {
// How long a start's server name may take to look up before the start fails.
constexpr std::chrono::seconds kLookupLimit(5);

// A request refused because the tunnel is another user's.
struct Forbidden : std::domain_error {
    // The base class matters: handle and exclude turn std::domain_error into a "forbidden" reply,
    // so with another base this refusal would be reported as a plain tunnel error.
    Forbidden() : std::domain_error("the tunnel is in use by another user of this computer") {}
};
// A request refused until the service has less to do.
struct Busy : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A type of its own, so that handle can tell it from other runtime errors and answer
// "not_implemented".
struct UnknownMethod : std::runtime_error {
    UnknownMethod() : std::runtime_error("unknown method") {}
};
} // namespace

// The initialisers lean on the order the members are declared in: the folders are moved into
// m_folders first, and the guard then reads its paths from there; the supervisor in turn needs the
// guard. Moving a declaration in the header can break this.
TunnelService::TunnelService(std::unique_ptr<TunnelDriver> driver, std::unique_ptr<Firewall> firewall, ServiceFolders folders,
                             QSet<uint> allowedUids, QSet<uint> allowedGids, std::chrono::milliseconds handshakeLimit, ServiceLimits limits,
                             std::unique_ptr<Exclusions> exclusions, QObject *parent)
    : QObject(parent),
      m_transport(std::move(allowedUids), std::move(allowedGids), limits),
      m_limits(limits),
      m_folders(std::move(folders)),
      m_guard(std::move(firewall), m_folders.runtime, ServiceSettings::load(m_folders.state), std::move(exclusions)),
      m_supervisor(std::move(driver), m_guard, handshakeLimit),
      m_network([this] { return m_guard.tunnel() ? m_guard.tunnel()->interfaceName : m_supervisor.running(); })
{
    connect(&m_transport, &Transport::admitted, this, [this](QLocalSocket *client) {
        // A client that connects later learns where the tunnel stands.
        m_transport.send(client, stageEvent(client));
    });
    connect(&m_transport, &Transport::request, this, &TunnelService::onRequest);
    // The event is built anew for each client, because what it says about the tunnel depends on
    // the user at the other end.
    connect(&m_supervisor, &Supervisor::stageChanged, this,
            [this] { m_transport.broadcast([this](const QLocalSocket *client) { return stageEvent(client); }); });
    // The supervisor asks for work instead of doing it on the spot, so a reconnect waits until the
    // request now running has ended. Work other than Reconnect is queued as FollowNetwork.
    connect(&m_supervisor, &Supervisor::needs, this, [this](Supervisor::Work work) {
        enqueue(ownWork(work == Supervisor::Work::Reconnect ? Kind::Reconnect : Kind::FollowNetwork));
    });
    // The stage is looked at when the network changes, not when the work runs; while the tunnel is
    // not connected, a change queues nothing.
    const auto follow = [this] {
        if (m_supervisor.connected())
            enqueue(ownWork(Kind::FollowNetwork));
    };
    connect(&m_network, &NetworkWatch::changed, this, follow);
    connect(&m_network, &NetworkWatch::resumed, this, follow);
    // The guard in the kernel outlives the service; put back the one this state calls
    // for before any request is served.
    enqueue(ownWork(Kind::RestoreGuard));
}

// The order of the steps counts. Starts made moot are dropped before roomFor counts, so a stop can
// use the room they held. initialize and exclude come before that count and are answered even when
// the queue is full. A start already running has left the queue and is not superseded; a stop then
// waits for it to end.
void TunnelService::onRequest(QLocalSocket *client, const QJsonValue &id, const QString &method, const QJsonObject &args, qint64 bytes)
{
    const qint64 uid = Transport::uidOf(client);
    // One start waits per client, and a stop makes the starts of that user still waiting
    // moot (a stop that will be refused makes nothing moot).
    if (method == QLatin1String("start"))
        supersedeStarts([client](const Request &r) { return r.client == client; },
                        QStringLiteral("a newer start from the same client came"));
    else if (method == QLatin1String("stop") && m_guard.mayControl(uid))
        supersedeStarts([uid](const Request &r) { return r.uid == uid; }, QStringLiteral("a stop came after it"));
    if (method == QLatin1String("initialize")) {
        answerInitialize(client, id, args);
        return;
    }
    if (method == QLatin1String("exclude")) {
        // A write to the cgroup, beside the queue: the guard's rule names the cgroup, not
        // its processes, so nothing else changes.
        m_transport.send(client, exclude(id, args, uid));
        return;
    }
    // From here on a request takes up room, status included, although status does not enter the
    // queue.
    if (!roomFor(client, bytes)) {
        m_transport.send(
            client,
            Transport::errorReply(id, QStringLiteral("busy"), QStringLiteral("too many requests are waiting; try again in a moment")));
        return;
    }
    if (method == QLatin1String("status")) {
        // The waiter is added before the reading begins, since a QCoro task runs at once up to its
        // first wait and may answer within this very call. If a reading is under way, that one
        // answers this waiter too.
        m_statusWaiters.append({client, id});
        if (!m_readingStatus) {
            auto answering = answerStatus();
            Q_UNUSED(answering);
        }
        return;
    }
    // The braces follow the field order of Request: the two empty ones are args and start, filled
    // below for the methods that use them. The serial counts up from 1 and is how the end of a
    // lookup finds its start again.
    Request request{Kind::Client, client, uid, id, method, {}, {}, bytes, ++m_serial};
    if (method == QLatin1String("start")) {
        // Empty if this connection sent no valid initialize before; acceptStart refuses that.
        request.start.name = client->property("tunnelName").toString();
        request.start.config = args.value(QStringLiteral("wgQuickConfig")).toString();
        request.start.caller = uid;
        request.start.serverAddress = args.value(QStringLiteral("serverAddress")).toString();
        acceptStart(std::move(request));
        return;
    }
    if (method == QLatin1String("settings"))
        request.args = args;
    // An unknown method is queued as well, and is refused by carryOut when its turn comes.
    enqueue(std::move(request));
}

// Tells whether one more request fits, by number and by bytes, for the whole service and for this
// client. The request being run is in neither list and does not count; a start in lookup does.
// Status waiters count by number but not by size.
bool TunnelService::roomFor(const QLocalSocket *client, qint64 bytes) const
{
    int count = 0;
    qint64 size = 0;
    int countOfClient = 0;
    qint64 sizeOfClient = 0;
    for (const QList<Request> *list : {&m_queue, &m_lookingUp}) {
        for (const Request &r : *list) {
            ++count;
            size += r.bytes;
            if (r.client == client) {
                ++countOfClient;
                sizeOfClient += r.bytes;
            }
        }
    }
    for (const Waiter &waiter : m_statusWaiters) {
        ++count;
        countOfClient += waiter.client == client ? 1 : 0;
    }
    // The counts are of what waits already, so they must be below the limit, while the bytes
    // include the new request and may reach it. With a limit of 3 per client, a client with 2
    // waiting gets one more and is refused the next.
    return count < m_limits.waiting && size + bytes <= m_limits.waitingBytes && countOfClient < m_limits.waitingPerClient
        && sizeOfClient + bytes <= m_limits.waitingBytesPerClient;
}

void TunnelService::answerInitialize(QLocalSocket *client, const QJsonValue &id, const QJsonObject &args)
{
    // The name belongs to this client's starts alone, and is answered at once: it waits
    // for nothing.
    const QString name = args.value(QStringLiteral("win32ServiceName")).toString();
    // The name is checked here and not again in acceptStart, which just tests that there is one.
    if (!isValidTunnelName(name)) {
        client->setProperty("tunnelName", QString()); // a later start must not run under an earlier name
        m_transport.send(client,
                         Transport::errorReply(id, QStringLiteral("invalid_argument"), QStringLiteral("the tunnel name is not valid")));
        return;
    }
    client->setProperty("tunnelName", name);
    // Older clients take any result as success; newer ones compare versions. It also
    // says whether apps can be taken out of the VPN here.
    QJsonObject answer{{QStringLiteral("version"), QStringLiteral(KORVESSA_TUNNELD_VERSION)},
                       {QStringLiteral("splitTunnelling"), m_guard.exclusions().unavailable().isEmpty()}};
    if (const QString problem = m_guard.exclusions().unavailable(); !problem.isEmpty())
        answer[QStringLiteral("splitTunnellingProblem")] = problem;
    m_transport.send(client, {{QStringLiteral("id"), id}, {QStringLiteral("result"), answer}});
}

void TunnelService::acceptStart(Request request)
{
    // Replies through request, so it must not be called once request has been moved into a list.
    const auto refuse = [&](const QString &why) {
        m_transport.send(request.client, Transport::errorReply(request.id, QStringLiteral("invalid_argument"), why));
    };
    if (const auto problem = checkWgQuickConfig(request.start.config))
        return refuse(*problem);
    if (request.start.name.isEmpty())
        return refuse(QStringLiteral("start before initialize"));
    // A server given by name is looked up before the start takes its place, so that a slow
    // name server holds up no other request; the guard then lets out only the address.
    const std::optional<QString> host = endpointHostName(request.start.config);
    if (!host) {
        enqueue(std::move(request));
        return;
    }
    // The host name is kept beside the configuration, because lookedUp needs it to put the address
    // in its place.
    request.start.endpointHost = *host;
    // Copied before the move on the next line, as the lookup and the timer both need it
    // afterwards.
    const quint64 serial = request.serial;
    // The start must be in the list before lookUp is called: a lookup that ends at once calls
    // lookedUp straight away, which would find nothing and the start would be lost.
    m_lookingUp.append(std::move(request));
    // Whichever comes first, timer or lookup, takes the start out of the list; the other finds no
    // such serial and does nothing. If start 7 is looked up in 2 s, the timer still fires at 5 s,
    // without effect. The timer does not stop the lookup itself.
    QTimer::singleShot(kLookupLimit, this, [this, serial] { lookedUp(serial, QString()); });
    auto looking = lookUp(serial, *host);
    Q_UNUSED(looking);
}

// Takes the host by value, since the coroutine goes on after acceptStart has returned. An
// exception leaves the address empty, which lookedUp reads as a failed lookup.
QCoro::Task<> TunnelService::lookUp(quint64 serial, QString host)
{
    const Epoch::Ticket alive = m_lifetime.ticket();
    QString address;
    try {
        QCoro::Task<QString> resolving = m_supervisor.lookUp(host);
        address = co_await resolving;
    } catch (const std::exception &e) {
        // The start fails in its turn, saying the name cannot be looked up.
        qCWarning(lcTunneld).noquote() << "looking up the server's name failed:" << e.what();
    }
    if (alive)
        lookedUp(serial, address);
}

// Queues the start now that its lookup is over, so starts line up by when they are ready, not by
// when they came. One that names its server by address can overtake an earlier one still in
// lookup.
void TunnelService::lookedUp(quint64 serial, const QString &address)
{
    const auto at = std::find_if(m_lookingUp.begin(), m_lookingUp.end(), [serial](const Request &r) { return r.serial == serial; });
    if (at == m_lookingUp.end())
        return; // answered already: superseded, or out of time
    Request request = std::move(*at);
    m_lookingUp.erase(at);
    // A failed lookup does not answer the client here; the start is queued with a mark, so its
    // failure comes in its turn like that of other starts.
    if (address.isEmpty())
        request.start.lookupFailed = true;
    else
        request.start.config = withEndpointAddress(request.start.config, request.start.endpointHost, address);
    enqueue(std::move(request));
}

// Goes through both lists, so a start is found whether it is queued or still in lookup. Its lookup
// and timer run on and later find no such serial. The service's own work is passed over.
void TunnelService::supersedeStarts(const std::function<bool(const Request &)> &moot, const QString &why)
{
    for (QList<Request> *list : {&m_queue, &m_lookingUp}) {
        list->removeIf([&](const Request &queued) {
            if (queued.kind != Kind::Client || queued.method != QLatin1String("start") || !moot(queued))
                return false;
            m_transport.send(queued.client, Transport::errorReply(queued.id, QStringLiteral("superseded"), why));
            return true;
        });
    }
}

// Starts the serving coroutine if none runs. It sets m_serving before its first wait, so a request
// added during that wait is just appended and picked up by the running loop; two loops would run
// requests at the same time. Letting go of the task does not stop it.
void TunnelService::enqueue(Request request)
{
    m_queue.append(std::move(request));
    if (!m_serving) {
        auto serving = serveQueue();
        Q_UNUSED(serving);
    }
}

// Takes the first entry that is not a client's start, or the oldest start if there are only
// starts. From start A, start B, stop, settings the order is stop, settings, A, B. The queue must
// not be empty.
TunnelService::Request TunnelService::takeNext()
{
    const auto first = std::find_if(m_queue.begin(), m_queue.end(),
                                    [](const Request &r) { return r.kind != Kind::Client || r.method != QLatin1String("start"); });
    const qsizetype index = first == m_queue.end() ? 0 : first - m_queue.begin();
    return m_queue.takeAt(index);
}

QCoro::Task<> TunnelService::serveQueue()
{
    const Epoch::Ticket alive = m_lifetime.ticket();
    m_serving = true;
    while (!m_queue.isEmpty()) {
        QCoro::Task<> handling = handle(takeNext());
        co_await handling;
        // Checked before the loop looks at m_queue again, as that is a member too.
        if (!alive)
            co_return;
    }
    // No wait lies between finding the queue empty and this line, so no request can slip in that
    // would be left without a loop to serve it.
    m_serving = false;
}

// Runs one piece of work to its end. The service's own work gets no reply; a client's request gets
// one, its error code chosen by the type of the exception.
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
    // Client and id are copied out because the request is moved away below. The QPointer turns
    // null if the socket is deleted while the request runs.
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
    } catch (const Busy &e) {
        // Busy and UnknownMethod derive from std::runtime_error, so their handlers must stand
        // before the one for std::exception, which would otherwise take them and answer
        // "tunnel_error".
        answer = Transport::errorReply(id, QStringLiteral("busy"), QString::fromUtf8(e.what()));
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
    // The reference stays valid across the waits, because request is a by-value parameter and
    // lives in the coroutine's frame. Moving request.start below leaves the method untouched.
    const QString &method = request.method;
    if (method == QLatin1String("start")) {
        // Asked when the request's turn comes, not when it arrived: requests run in between may
        // have changed whose tunnel it is.
        if (!m_guard.mayControl(request.uid))
            throw Forbidden();
        QCoro::Task<> starting = m_supervisor.start(std::move(request.start));
        co_await starting;
        co_return true;
    }
    if (method == QLatin1String("stop")) {
        // Asked again, although onRequest asked on arrival; that answer just decided which waiting
        // starts to drop.
        if (!m_guard.mayControl(request.uid))
            throw Forbidden();
        QCoro::Task<> stopping = m_supervisor.stop();
        co_await stopping;
        co_return true;
    }
    if (method == QLatin1String("settings")) {
        QCoro::Task<QJsonObject> changing = changeSettings(request.args, request.uid);
        const QJsonObject settings = co_await changing;
        co_return settings;
    }
    throw UnknownMethod();
}

// Saves first, then puts the guard in place, and goes back to the old settings if the guard cannot
// be applied. A request that changes nothing gets the current settings back without being counted,
// saved or announced.
QCoro::Task<QJsonObject> TunnelService::changeSettings(QJsonObject args, qint64 uid)
{
    const Epoch::Ticket alive = m_lifetime.ticket();
    const ServiceSettings before = m_guard.settings();
    const ServiceSettings changed = before.changedBy(args);
    if (changed == before)
        co_return before.toJson(); // nothing to write, nothing to put in place
    // Each change rewrites the guard and the file: a user makes a few at a time, not more.
    QList<qint64> &changes = m_settingsChanges[uid];
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A sliding window per user: at 11000 ms a change made at 1000 is exactly 10000 old and drops
    // out, while one made at 4000 still counts.
    changes.removeIf([now](qint64 at) { return now - at >= 10000; });
    if (changes.size() >= m_limits.settingsChangesPer10s)
        throw Busy("the settings were changed too often; try again in a moment");
    // Counted before the save, so an attempt that fails later uses up a place too; one refused as
    // busy does not. The reference into the hash must not be used past the co_await below, as an
    // insertion may move its entries.
    changes.append(now);
    if (!changed.save(m_folders.state))
        throw std::runtime_error("the settings cannot be saved");
    // Set after the save has worked, so a failed save leaves the guard's settings as they were;
    // apply below then works from the new ones.
    m_guard.setSettings(changed);
    qCInfo(lcTunneld).noquote() << "settings: block without VPN" << (changed.blockWithoutVpn ? "on" : "off") << "- local network"
                                << (changed.allowLocalNetwork ? "allowed" : "blocked");
    const Failure failure = co_await failureOf(m_guard.apply());
    // The empty result reaches no one: handle checks its own ticket before it sends.
    if (!alive)
        co_return {};
    if (failure) {
        // The guard in the kernel is the one before: so are the settings.
        m_guard.setSettings(before);
        before.save(m_folders.state);
        // Leaves the function here, so no settings event goes out for a change that was taken
        // back, and handle reports the failure to the client.
        failure.rethrow();
    }
    // Sent before the requester's own reply, which handle sends once this coroutine has returned.
    m_transport.broadcast([this](const QLocalSocket *) { return settingsEvent(); });
    co_return changed.toJson();
}

QJsonObject TunnelService::exclude(const QJsonValue &id, const QJsonObject &args, qint64 caller)
{
    const QJsonValue pid = args.value(QStringLiteral("pid"));
    try {
        // JSON numbers are doubles, and toInteger gives 0 for one that is not whole: 12.5 is
        // compared with 0 and refused, 1234 equals itself and passes. A missing pid or one given
        // as a string already fails isDouble.
        if (!pid.isDouble() || pid.toDouble() != double(pid.toInteger()))
            throw std::invalid_argument("pid must be a process id");
        m_guard.exclusions().exclude(pid.toInteger(), caller);
        return {{QStringLiteral("id"), id}, {QStringLiteral("result"), true}};
    } catch (const std::invalid_argument &e) {
        return Transport::errorReply(id, QStringLiteral("invalid_argument"), QString::fromUtf8(e.what()));
    } catch (const std::domain_error &e) {
        // The pid has passed the check above by now, unless the exception came from there, which
        // is an invalid_argument and handled before.
        qCInfo(lcTunneld).noquote() << "refused to take process" << pid.toInteger() << "out of the VPN for uid" << caller << "-"
                                    << e.what();
        return Transport::errorReply(id, QStringLiteral("forbidden"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        return Transport::errorReply(id, QStringLiteral("not_available"), QString::fromUtf8(e.what()));
    }
}

// Makes one reading of the tunnel's figures and answers with it the clients that wait when it
// ends, including those that joined meanwhile. Without an interface the zeros and the null set at
// the start are the answer; a failed reading gives them all the same error.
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
    // Stage and guard are read after the wait, so they tell how things stand when the answer goes
    // out.
    result[QStringLiteral("stage")] = wireText(m_supervisor.stage());
    result[QStringLiteral("guard")] = m_guard.inForce();
    // As "initialize" says it, for a client that asks before naming a tunnel.
    result[QStringLiteral("splitTunnelling")] = m_guard.exclusions().unavailable().isEmpty();
    if (const QString problem = m_guard.exclusions().unavailable(); !problem.isEmpty())
        result[QStringLiteral("splitTunnellingProblem")] = problem;
    // The list is emptied before the first answer is sent, so the loop walks a list nobody adds
    // to, and a later status starts a new reading.
    for (const Waiter &waiter : std::exchange(m_statusWaiters, {})) {
        // One result object serves all waiters in turn, so the parts that depend on the user are
        // set again for each.
        result[QStringLiteral("own")] = m_guard.mayControl(Transport::uidOf(waiter.client));
        withTunnelFacts(result, waiter.client);
        m_transport.send(waiter.client,
                         failure.isEmpty() ? QJsonObject{{QStringLiteral("id"), waiter.id}, {QStringLiteral("result"), result}}
                                           : Transport::errorReply(waiter.id, QStringLiteral("tunnel_error"), failure));
    }
}

QJsonObject TunnelService::stageEvent(const QLocalSocket *client) const
{
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("stage")},
                      {QStringLiteral("stage"), wireText(m_supervisor.stage())},
                      {QStringLiteral("guard"), m_guard.inForce()},
                      {QStringLiteral("own"), m_guard.mayControl(Transport::uidOf(client))}};
    withTunnelFacts(event, client);
    return event;
}

// Adds the facts meant for the tunnel's own user. The old ones are removed first because
// answerStatus passes the same object for one client after another: after an answer to the owner,
// uid 1000, the one to uid 1001 would otherwise still hold the server's address.
void TunnelService::withTunnelFacts(QJsonObject &message, const QLocalSocket *client) const
{
    message.remove(QStringLiteral("serverAddress"));
    message.remove(QStringLiteral("connectedSince"));
    // Another user's tunnel is that user's business.
    const std::optional<TunnelRoutes> &tunnel = m_guard.tunnel();
    if (!tunnel || !m_guard.mayControl(Transport::uidOf(client)))
        return;
    if (!tunnel->serverAddress.isEmpty())
        message[QStringLiteral("serverAddress")] = tunnel->serverAddress;
    // The recorded time can be there while the tunnel is not connected, so the stage is asked as
    // well.
    if (tunnel->connectedSince > 0 && m_supervisor.stage() == Stage::Connected)
        message[QStringLiteral("connectedSince")] = tunnel->connectedSince;
}

// Holds nothing that depends on the user, so the same event can go to all clients.
QJsonObject TunnelService::settingsEvent() const
{
    QJsonObject event = m_guard.settings().toJson();
    event[QStringLiteral("event")] = QStringLiteral("settings");
    event[QStringLiteral("guard")] = m_guard.inForce();
    return event;
}

} // namespace tunneld
