/*
 * Serves clients on a local socket with one JSON message per line, and through a driver and a
 * firewall runs one tunnel and a guard that blocks traffic around it. Status is answered beside
 * the queue; other requests, and the service's own reconnects and network changes, wait in m_queue
 * and are handled in turn. m_running names the tunnel that is up, while m_guardedTunnel names the
 * one the user asked for and outlives its loss, so that the guard holds until a stop. Work beside
 * the queue remembers m_generation, which start and stop raise, and ends when it no longer
 * matches.
 */
#include "tunneld/tunnel_service.h"

#include "tunneld/wg_quick_check.h"
#include "tunneld/wg_quick_text.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcTunneld, "korvessa.tunneld")

namespace tunneld {

namespace {
// Longest line taken from a client, in bytes and without its newline.
constexpr qint64 kMaxLine = 64 * 1024;

// The kernel recorded these when the peer connected, so they do not depend on anything the client
// says. An empty result means the uid is unknown, and admits() then refuses.
std::optional<ucred> peerCredentials(QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials;
}

// The supplementary groups the peer had when it connected: a user is made a member of a
// group through these, not through the primary group.
std::optional<std::vector<gid_t>> peerGroups(QLocalSocket *socket)
{
    // 64 groups are tried first. A peer with 100 gets ERANGE and a length of 400 bytes, the buffer
    // grows to 100 entries of 4 bytes, and the second attempt fits.
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t length = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            // The unused tail has to go: its entries are zero and would read as membership of
            // group 0.
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE)
            return std::nullopt;
        groups.resize(length / sizeof(gid_t)); // the kernel said how many there are
    }
    return std::nullopt;
}

// The id goes back as it came, so that the client can match the reply to its request. A request
// without an id gets a reply without one, because an undefined value is not stored in a
// QJsonObject.
QJsonObject errorReply(const QJsonValue &id, const QString &code, const QString &message)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

QString guardRecordPath(const ServiceFolders &folders)
{
    return folders.runtime + QStringLiteral("/guard.json");
}

// Tells a restarted service which tunnel the guard was held for. Without a runtime folder or a
// readable file there is no record; a file that does not parse reaches fromJson as an empty
// object.
std::optional<TunnelRoutes> readGuardRecord(const ServiceFolders &folders)
{
    if (folders.runtime.isEmpty())
        return std::nullopt;
    QFile file(guardRecordPath(folders));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TunnelRoutes::fromJson(QJsonDocument::fromJson(file.read(64 * 1024)).object());
}

// Keeps the record in step with m_guardedTunnel: no tunnel removes the file. A failed write is
// logged and not thrown, so it does not stop the start or stop that caused it.
void writeGuardRecord(const ServiceFolders &folders, const std::optional<TunnelRoutes> &tunnel)
{
    if (folders.runtime.isEmpty())
        return;
    if (!tunnel) {
        QFile::remove(guardRecordPath(folders));
        return;
    }
    QDir().mkpath(folders.runtime);
    // mkpath leaves the mode to the umask, so the folder is narrowed to its owner before the
    // record goes in.
    QFile::setPermissions(folders.runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QSaveFile writes beside the target and renames on commit, so a crash in between leaves the
    // earlier record whole instead of half a new one.
    QSaveFile file(guardRecordPath(folders));
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcTunneld).noquote() << "cannot write" << file.fileName();
        return;
    }
    file.write(QJsonDocument(tunnel->toJson()).toJson(QJsonDocument::Compact));
    if (!file.commit())
        qCWarning(lcTunneld).noquote() << "cannot write" << file.fileName();
}

// Runs a task and hands back what it threw, so that the caller can look at its own state
// again (it may be gone) before it reports the failure.
struct Failure {
    // Null when the task ended without throwing.
    std::exception_ptr error;
    explicit operator bool() const { return bool(error); }
    // Call it only when the Failure tests true: rethrowing a null exception_ptr is undefined.
    [[noreturn]] void rethrow() const { std::rethrow_exception(error); }
};

// Turns an exception into a value because co_await is not allowed inside a catch block, and
// callers such as stop() have to wait again after a failure. The task's own result is dropped.
template<typename T> QCoro::Task<Failure> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}
} // namespace

// Takes up the state it finds: a tunnel that is up becomes "connected", and a guard record without
// its tunnel becomes "connection_lost". A tunnel found up has no config here, so m_runningConfig
// is not filled and a later loss cannot be mended by a reconnect. The settings are loaded through
// m_folders, since the parameter has been moved from; m_folders must therefore be declared before
// m_settings.
TunnelService::TunnelService(std::unique_ptr<TunnelDriver> driver, std::unique_ptr<Firewall> firewall, ServiceFolders folders,
                             QSet<uint> allowedUids, QSet<uint> allowedGids, std::chrono::milliseconds handshakeLimit, ServiceLimits limits,
                             QObject *parent)
    : QObject(parent),
      m_driver(std::move(driver)),
      m_firewall(std::move(firewall)),
      m_folders(std::move(folders)),
      m_settings(ServiceSettings::load(m_folders.state)),
      m_allowed(std::move(allowedUids)),
      m_allowedGroups(std::move(allowedGids)),
      m_handshakeLimit(handshakeLimit),
      m_limits(limits)
{
    m_watch.setInterval(2000);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        // A service that can no longer take clients ends, so that systemd starts it again.
        if (!m_server.fullServerName().isEmpty() && !m_server.isListening()) {
            qCCritical(lcTunneld) << "the service's socket stopped listening; ending";
            QCoreApplication::exit(1);
            return;
        }
        dropStalledClients();
        // QCoro runs a task at once up to its first wait and lets it go on after the Task object
        // is gone, so the look at the tunnel does not hold up the timer.
        auto task = checkStillUp();
        Q_UNUSED(task);
    });
    m_watch.start();
    // This only queues the work. followNetwork() tests the same two conditions again, because a
    // request ahead of it in the queue may have changed them.
    const auto follow = [this] {
        if (!m_running.isEmpty() && m_stage == QLatin1String("connected"))
            enqueueInternal(QStringLiteral("follow network"));
    };
    connect(&m_network, &NetworkWatch::changed, this, follow);
    connect(&m_network, &NetworkWatch::resumed, this, follow);
    m_allowed.insert(0); // root is always allowed
    m_running = m_driver->runningTunnel();
    m_guardedTunnel = readGuardRecord(m_folders);
    if (!m_running.isEmpty()) {
        m_name = m_running;
        m_stage = QStringLiteral("connected");
        qCInfo(lcTunneld).noquote() << "found tunnel" << m_running << "up";
    } else if (m_guardedTunnel) {
        // The tunnel went while the service was away, and nobody asked for that.
        m_name = m_guardedTunnel->interfaceName;
        m_stage = QStringLiteral("connection_lost");
        qCWarning(lcTunneld).noquote() << "tunnel" << m_name << "was lost; its traffic stays blocked";
    }
    // The guard in the kernel outlives the service; put back the one this state calls
    // for before any request is served.
    m_queue.append({nullptr, QJsonValue(), QStringLiteral("guard"), {}, true});
    // m_serving is set before this call returns, so client requests that come while the guard is
    // being restored line up behind it.
    auto serving = serveQueue();
    Q_UNUSED(serving);
    connect(&m_server, &QLocalServer::newConnection, this, &TunnelService::accept);
}

bool TunnelService::listen(const QString &socketPath)
{
    // A socket file left by a run that crashed would otherwise make listen() fail because the
    // address is in use.
    QLocalServer::removeServer(socketPath);
    // Anyone may connect; who is served is decided by the peer's credentials.
    m_server.setSocketOptions(QLocalServer::WorldAccessOption);
    return m_server.listen(socketPath);
}

// Tries the cheap tests first: uid, then primary group, then the supplementary groups, which take
// another call to the kernel. If the credentials or the groups cannot be read, the client is not
// admitted on them.
bool TunnelService::admits(QLocalSocket *client) const
{
    const std::optional<ucred> peer = peerCredentials(client);
    if (!peer)
        return false;
    if (m_allowed.contains(peer->uid) || m_allowedGroups.contains(peer->gid))
        return true;
    if (m_allowedGroups.isEmpty())
        return false;
    const std::optional<std::vector<gid_t>> groups = peerGroups(client);
    return groups && std::any_of(groups->begin(), groups->end(), [this](gid_t gid) { return m_allowedGroups.contains(gid); });
}

// Logs at most one refusal per uid in 10 s and counts the rest. Refusals at 0, 3, 7 and 12 s give
// a line at 0 and one at 12 that ends with "and 2 more since the last such line". A loggedAt of 0
// means nothing was logged yet, and uid -1 stands for a peer whose credentials could not be read.
void TunnelService::noteRefusal(qint64 uid, const char *why)
{
    Refusals &refusals = m_refusals[uid];
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (refusals.loggedAt != 0 && now - refusals.loggedAt < 10000) {
        ++refusals.unlogged;
        return;
    }
    QString line = QStringLiteral("refused a client with uid %1").arg(uid);
    if (qstrcmp(why, "not allowed") != 0)
        line += QStringLiteral(" (%1)").arg(QLatin1String(why));
    if (refusals.unlogged > 0)
        line += QStringLiteral(" and %1 more since the last such line").arg(refusals.unlogged);
    qCWarning(lcTunneld).noquote() << line;
    refusals = {now, 0};
}

void TunnelService::accept()
{
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        const std::optional<ucred> peer = peerCredentials(client);
        const qint64 uid = peer ? qint64(peer->uid) : -1;
        const char *refusal = nullptr;
        // Sockets that were deleted leave null pointers behind. They must go before the limits are
        // tested, since they would count as connections and the count per user dereferences each
        // entry.
        m_clients.removeAll(nullptr);
        if (!admits(client))
            refusal = "not allowed";
        else if (m_clients.size() >= m_limits.connections)
            refusal = "too many clients";
        else if (std::count_if(m_clients.cbegin(), m_clients.cend(),
                               [uid](const QPointer<QLocalSocket> &c) { return c->property("uid").toLongLong() == uid; })
                 >= m_limits.connectionsPerUser)
            refusal = "too many clients of that user";
        if (refusal) {
            noteRefusal(uid, refusal);
            // A refused socket never gets the disconnected connection made below, so its deletion
            // is asked for here.
            client->abort();
            client->deleteLater();
            continue;
        }
        // Later checks of ownership, the limit per user and the log lines read the uid from this
        // property, so it is set before the client joins the list.
        client->setProperty("uid", uid);
        m_clients.append(client);
        // deleteLater and not a direct delete, because the socket can be aborted from within its
        // own readyRead handler below, which still uses it afterwards.
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // The second condition catches a line that has outgrown the limit before its newline
            // came. With 70000 bytes waiting and no newline, readLine returns the first 65537,
            // which do not end in a newline, and the client is dropped.
            while (client->canReadLine() || client->bytesAvailable() > kMaxLine) {
                const QByteArray line = client->readLine(kMaxLine + 1);
                if (!line.endsWith('\n')) {
                    qCWarning(lcTunneld) << "dropped a client that sent an overlong line";
                    client->abort();
                    return;
                }
                onLine(client, line);
            }
            // A line begun has until the limit to end.
            if (client->bytesAvailable() == 0)
                client->setProperty("partialSince", QVariant());
            else if (!client->property("partialSince").isValid())
                client->setProperty("partialSince", QDateTime::currentMSecsSinceEpoch());
        });
        // A client that connects later learns where the tunnel stands.
        send(client, stageEvent(client));
    }
}

// Accepts a null or disconnected client and does nothing, so that callers need not test whether
// the one who asked is still there.
void TunnelService::send(QLocalSocket *client, const QJsonObject &message)
{
    if (!client || client->state() != QLocalSocket::ConnectedState)
        return;
    // Tested before the write, so the buffer may pass the limit by one message before the client
    // is dropped.
    if (client->bytesToWrite() > m_limits.unsentBytes) {
        // It does not read what it is sent: it goes, before the service grows for it.
        qCWarning(lcTunneld) << "dropped a client with uid" << client->property("uid").toLongLong() << "that does not read";
        // The socket is deleted later from the event loop, so callers that are looping over
        // m_clients can go on.
        client->abort();
        return;
    }
    // Compact JSON escapes newlines inside strings, so the one added here is the only one and
    // marks the end of the message.
    client->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

// Called from m_watch every 2 s, so a client goes up to about 2 s after its limit has passed.
void TunnelService::dropStalledClients()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_clients.removeAll(nullptr);
    for (const QPointer<QLocalSocket> &client : std::as_const(m_clients)) {
        const QVariant since = client->property("partialSince");
        if (since.isValid() && now - since.toLongLong() > m_limits.partialLineMs) {
            qCWarning(lcTunneld) << "dropped a client with uid" << client->property("uid").toLongLong() << "that left a line unfinished";
            client->abort();
        }
    }
}

// Removes waiting starts and answers each with "superseded", so that no client is left without a
// reply. A null ofClient matches the starts of all clients. The request being handled has already
// left the queue and is not affected.
void TunnelService::supersedeQueuedStarts(const QPointer<QLocalSocket> &ofClient, const QString &why)
{
    m_queue.removeIf([&](const Request &queued) {
        if (queued.internal || queued.method != QLatin1String("start") || (ofClient && queued.client != ofClient))
            return false;
        send(queued.client, errorReply(queued.id, QStringLiteral("superseded"), why));
        return true;
    });
}

// Polls for a tunnel that vanished without this service taking it down. It runs beside the queue,
// so after each wait it compares what it remembered with the present state before it acts.
QCoro::Task<> TunnelService::checkStillUp()
{
    if (m_running.isEmpty() || m_stage != QLatin1String("connected"))
        co_return;
    const QPointer<TunnelService> self(this);
    const QString name = m_running;
    const quint64 generation = m_generation;
    QCoro::Task<std::optional<bool>> asking = m_driver->isUp(name);
    // An empty answer is unequal to false, just as true is, so only a definite no gets past the
    // test below.
    const std::optional<bool> up = co_await asking;
    // Not known is not gone: the next look decides.
    if (!self || up != false || generation != m_generation || m_running != name)
        co_return;
    qCWarning(lcTunneld).noquote() << "tunnel" << name << "went down behind the service's back";
    // Cleared before the next wait, so that the following ticks of m_watch return at their first
    // test instead of handling the same loss again.
    m_running.clear();
    QCoro::Task<> forgetting = m_driver->forget(name);
    co_await forgetting;
    if (!self || generation != m_generation)
        co_return;
    // The user asked for the tunnel and has not asked to stop: it comes back, and the
    // guard stays until the user's own stop.
    if (m_guardedTunnel && !m_runningConfig.isEmpty())
        enqueueInternal(QStringLiteral("reconnect"));
    else
        setStage(m_guardedTunnel ? QStringLiteral("connection_lost") : QStringLiteral("disconnected"));
}

// Takes down a tunnel from work that runs beside the queue. True means that the service is still
// there and no start or stop came meanwhile, so the caller may go on to use self. An error from
// the driver is logged and does not change the result. m_guardedTunnel is left alone, so the guard
// holds. self must not be null on entry.
QCoro::Task<bool> TunnelService::takeDown(QPointer<TunnelService> self, quint64 generation, QString name)
{
    try {
        QCoro::Task<> down = self->m_driver->down(name);
        co_await down;
    } catch (const std::exception &e) {
        qCWarning(lcTunneld) << e.what();
    }
    if (!self || generation != self->m_generation)
        co_return false;
    self->m_running.clear();
    co_return true;
}

// Looks up the server's name again, sets the endpoint on the running tunnel, and then watches
// whether the peer still answers. The queue waits for the first two steps but not for the
// watching, which can take 20 s.
QCoro::Task<> TunnelService::followNetwork()
{
    if (m_running.isEmpty() || m_stage != QLatin1String("connected"))
        co_return;
    const QPointer<TunnelService> self(this);
    const QString name = m_running;
    const quint64 generation = m_generation;
    // "address:port" or "[v6 address]:port", as the tunnel came up with it.
    const QString current = configValues(m_runningConfig, QStringLiteral("Peer"), QStringLiteral("Endpoint")).value(0);
    // The last colon parts address and port, since a v6 address has colons of its own:
    // "[::1]:5000" gives port "5000" and, with the brackets taken off, address "::1".
    const QString port = current.section(QLatin1Char(':'), -1);
    QString currentAddress = current.left(current.lastIndexOf(QLatin1Char(':')));
    currentAddress.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    QString endpoint = current;
    // Empty when the config gave an address and not a name; there is nothing to look up then, and
    // the endpoint is set again as it was.
    if (!m_endpointHost.isEmpty()) {
        QString address;
        // A failed lookup is no reason to give up: the address stays empty and the endpoint used
        // so far is kept.
        try {
            QCoro::Task<QString> resolving = m_driver->resolveHost(m_endpointHost);
            address = co_await resolving;
        } catch (...) {
        }
        if (!self || generation != m_generation)
            co_return;
        if (!address.isEmpty() && address != currentAddress) {
            // The server moved: the tunnel follows, and so would a tunnel brought back.
            endpoint =
                (address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address) + QLatin1Char(':') + port;
            m_runningConfig = withEndpointAddress(m_runningConfig, currentAddress, address);
        }
    }
    // Read before the endpoint is set, as the mark against which later figures are compared.
    // Without it there is nothing to judge by, and the watching is left out.
    std::optional<PeerFigures> before;
    try {
        QCoro::Task<std::optional<PeerFigures>> reading = m_driver->figures(name);
        before = co_await reading;
    } catch (...) {
    }
    if (!self || generation != m_generation)
        co_return;
    const Failure failure = co_await failureOf(m_driver->setEndpoint(name, endpoint));
    if (!self || generation != m_generation)
        co_return;
    if (failure)
        qCWarning(lcTunneld).noquote() << "the endpoint of" << name << "could not be set again";
    else
        qCInfo(lcTunneld).noquote() << "the network changed; the endpoint of" << name << "is set again";
    if (!before)
        co_return;

    // Judged beside the queue: traffic that goes out while nothing comes back and no
    // handshake comes for 20 s means the path is gone.
    auto judging = [](QPointer<TunnelService> self, quint64 generation, QString name, PeerFigures before) -> QCoro::Task<> {
        QElapsedTimer since;
        since.start();
        bool sent = false;
        while (since.elapsed() < 20000) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1000));
            // m_running is compared besides the generation because checkStillUp() and takeDown()
            // clear it without raising the generation.
            if (!self || generation != self->m_generation || self->m_running != name)
                co_return;
            std::optional<PeerFigures> now;
            try {
                QCoro::Task<std::optional<PeerFigures>> reading = self->m_driver->figures(name);
                now = co_await reading;
            } catch (...) {
            }
            if (!self || generation != self->m_generation || self->m_running != name || !now)
                co_return;
            // A handshake is fresh if there was none before or if it is younger than this watch.
            // After 5000 ms, one made 3 s ago counts (3000 < 5000), while one made 120 s ago does
            // not.
            const bool freshHandshake =
                now->secondsSinceHandshake && (!before.secondsSinceHandshake || *now->secondsSinceHandshake * 1000 < since.elapsed());
            if (now->receivedBytes > before.receivedBytes || freshHandshake)
                co_return; // the tunnel answers
            // Remembered across rounds. An idle tunnel that sends nothing for the whole 20 s is
            // left up, because silence proves nothing there.
            sent = sent || now->sentBytes > before.sentBytes;
        }
        if (!sent)
            co_return; // nothing went out: nothing to judge
        qCWarning(lcTunneld).noquote() << "no answer through" << name << "since the network changed; bringing it up again";
        QCoro::Task<bool> downing = takeDown(self, generation, name);
        if (co_await downing)
            self->enqueueInternal(QStringLiteral("reconnect"));
    }(self, generation, name, *before);
    Q_UNUSED(judging);
}

// Puts the service's own work in line with the clients' requests, so that it does not run in the
// middle of a start or stop. It has no client and no id, hence no reply.
void TunnelService::enqueueInternal(const QString &what)
{
    m_queue.append({nullptr, QJsonValue(), what, {}, true});
    if (!m_serving) {
        auto serving = serveQueue();
        Q_UNUSED(serving);
    }
}

// Brings the lost tunnel up again from m_runningConfig while the guard stays in force. If the
// command fails or no handshake comes, another "reconnect" is queued, until restartsPerMinute
// attempts lie within the last 60 s.
QCoro::Task<> TunnelService::bringBack()
{
    // A start or stop of the user's since the tunnel went has settled where it stands.
    if (!m_guardedTunnel || m_runningConfig.isEmpty() || !m_running.isEmpty())
        co_return;
    const QPointer<TunnelService> self(this);
    const QString name = m_guardedTunnel->interfaceName;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A sliding minute: an attempt made at 0 s still counts at 59 s and is forgotten at 60 s.
    m_restarts.removeIf([now](qint64 at) { return now - at >= 60 * 1000; });
    if (m_restarts.size() >= restartsPerMinute) {
        qCWarning(lcTunneld).noquote() << "tunnel" << name << "was lost" << restartsPerMinute
                                       << "times within a minute; its traffic stays blocked";
        // Clients get both events; the second is what stays in m_stage for status replies and for
        // clients that connect later.
        setStage(QStringLiteral("no_connection"));
        setStage(QStringLiteral("connection_lost"));
        co_return;
    }
    // Noted before the attempt, so that failed attempts use up the allowance too.
    m_restarts.append(now);
    setStage(QStringLiteral("reconnect"));
    const quint64 generation = m_generation;
    const Failure failure = co_await failureOf(m_driver->up(name, m_runningConfig));
    if (!self || generation != m_generation)
        co_return;
    if (failure) {
        // Thrown again only to get at its message; an exception that is not a std::exception has
        // none to log.
        try {
            failure.rethrow();
        } catch (const std::exception &e) {
            qCWarning(lcTunneld).noquote() << "bringing" << name << "back failed:" << e.what();
        } catch (...) {
        }
        // Another attempt a moment later, within the allowance.
        QTimer::singleShot(2000, this, [this, generation] {
            // A start or stop of the user's within these 2 s has settled the matter, and the
            // attempt is dropped. The timer is tied to this object and goes with it.
            if (generation == m_generation)
                enqueueInternal(QStringLiteral("reconnect"));
        });
        co_return;
    }
    // Set before the handshake is known, so that a stop that comes in between finds a tunnel to
    // take down.
    m_running = name;
    awaitHandshake(name, true);
}

// Waits beside the queue, so that a stop can be served while the handshake is still out. Without a
// handshake the tunnel is taken down; one that was brought back is tried again, one from a fresh
// start ends in "no_connection". The guard stays in both cases.
void TunnelService::awaitHandshake(QString name, bool broughtBack)
{
    // The lambda has parameters and no captures because the lambda object is gone once this
    // statement ends, while the coroutine runs on. Parameters are copied into the coroutine's own
    // frame; captures would dangle.
    auto waiting = [](QPointer<TunnelService> self, quint64 generation, QString name, bool broughtBack) -> QCoro::Task<> {
        QCoro::Task<bool> handshake = self->m_driver->waitForHandshake(name, self->m_handshakeLimit);
        const bool shaken = co_await handshake;
        if (!self || generation != self->m_generation)
            co_return;
        if (shaken) {
            self->setStage(QStringLiteral("connected"));
            co_return;
        }
        qCWarning(lcTunneld).noquote() << "no handshake with the peer of" << name << "in time";
        QCoro::Task<bool> downing = takeDown(self, generation, name);
        if (!co_await downing)
            co_return;
        if (broughtBack)
            self->enqueueInternal(QStringLiteral("reconnect"));
        else
            self->setStage(QStringLiteral("no_connection"));
    }(QPointer<TunnelService>(this), m_generation, std::move(name), broughtBack);
    Q_UNUSED(waiting);
}

// Each client gets an event of its own, since "own" depends on its uid. The event carries
// m_guardInForce as it is now, so the guard has to be changed before the stage is set.
void TunnelService::setStage(const QString &stage)
{
    m_stage = stage;
    qCInfo(lcTunneld).noquote() << "stage" << stage << (m_guardInForce ? "(guard in force)" : "");
    m_clients.removeAll(nullptr);
    for (const auto &client : std::as_const(m_clients))
        send(client, stageEvent(client));
}

// Root may always control the tunnel, and so may anyone while no tunnel is guarded or its owner is
// not recorded (below 0). With owner 1000, uids 1000 and 0 may and 1001 may not. It goes by
// m_guardedTunnel and not m_running, so the owner keeps the say over a tunnel that was lost.
bool TunnelService::mayControl(qint64 uid) const
{
    return uid == 0 || !m_guardedTunnel || m_guardedTunnel->owner < 0 || m_guardedTunnel->owner == uid;
}

namespace {
qint64 uidOf(const QLocalSocket *client)
{
    return client ? client->property("uid").toLongLong() : 0;
}
} // namespace

QJsonObject TunnelService::stageEvent(const QLocalSocket *client) const
{
    return {{QStringLiteral("event"), QStringLiteral("stage")},
            {QStringLiteral("stage"), m_stage},
            {QStringLiteral("guard"), m_guardInForce},
            {QStringLiteral("own"), mayControl(uidOf(client))}};
}

QJsonObject TunnelService::settingsEvent() const
{
    QJsonObject event = m_settings.toJson();
    event[QStringLiteral("event")] = QStringLiteral("settings");
    event[QStringLiteral("guard")] = m_guardInForce;
    return event;
}

// Sends the same message to all clients, so it suits only content that does not depend on who
// receives it.
void TunnelService::broadcast(const QJsonObject &message)
{
    m_clients.removeAll(nullptr);
    for (const auto &client : std::as_const(m_clients))
        send(client, message);
}

// Parses one line, answers malformed ones at once and sorts the rest: status is read beside the
// queue, everything else is queued. Unknown methods are queued too and refused when their turn
// comes.
void TunnelService::onLine(QLocalSocket *client, const QByteArray &line)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    const QJsonObject message = doc.object();
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QString method = message.value(QStringLiteral("method")).toString();
    if (!doc.isObject() || method.isEmpty()) {
        send(client, errorReply(id, QStringLiteral("bad_request"), QStringLiteral("not a request")));
        return;
    }
    // Measures the id as it will be written back, by wrapping it in an array and taking off the
    // two brackets: "ab" becomes ["ab"], 6 bytes, which makes 4. The refusal carries a null id so
    // as not to repeat the long one.
    if (QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).size() - 2 > m_limits.idBytes) {
        send(client, errorReply(QJsonValue::Null, QStringLiteral("bad_request"), QStringLiteral("the id is too long")));
        return;
    }
    // One start waits per client, and a stop makes every start still waiting moot (a stop
    // that will be refused makes nothing moot).
    if (method == QLatin1String("start"))
        supersedeQueuedStarts(client, QStringLiteral("a newer start from the same client came"));
    else if (method == QLatin1String("stop") && mayControl(uidOf(client)))
        supersedeQueuedStarts(nullptr, QStringLiteral("a stop came after it"));
    if (method == QLatin1String("status")) {
        // Requests that come while a reading is under way join it and get the same figures, so
        // many askers cause one call to the driver at a time.
        m_statusWaiters.append({client, id});
        if (!m_readingStatus) {
            auto answering = answerStatus();
            Q_UNUSED(answering);
        }
        return;
    }
    // Appended after the older starts were removed above; the other way round, a start would
    // supersede itself.
    m_queue.append({client, id, method, message.value(QStringLiteral("args")).toObject()});
    if (!m_serving) {
        auto serving = serveQueue();
        Q_UNUSED(serving);
    }
}

QCoro::Task<> TunnelService::answerStatus()
{
    const QPointer<TunnelService> self(this);
    m_readingStatus = true;
    QJsonObject result{{QStringLiteral("receivedBytes"), 0},
                       {QStringLiteral("sentBytes"), 0},
                       {QStringLiteral("secondsSinceHandshake"), QJsonValue::Null}};
    QString failure;
    // Without a tunnel the zeros and the null set above are the answer, and that is not an error.
    if (const QString name = m_running; !name.isEmpty()) {
        try {
            QCoro::Task<std::optional<PeerFigures>> reading = m_driver->figures(name);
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
            failure = QStringLiteral("unexpected failure");
        }
    }
    if (!self)
        co_return;
    m_readingStatus = false;
    // Read after the wait, so the reply tells the stage of this moment and not the one when the
    // request came.
    result[QStringLiteral("stage")] = m_stage;
    result[QStringLiteral("guard")] = m_guardInForce;
    // The list is emptied before the first reply goes out, so a later request starts a reading of
    // its own.
    for (const Waiter &waiter : std::exchange(m_statusWaiters, {})) {
        result[QStringLiteral("own")] = mayControl(uidOf(waiter.client));
        send(waiter.client,
             failure.isEmpty() ? QJsonObject{{QStringLiteral("id"), waiter.id}, {QStringLiteral("result"), result}}
                               : errorReply(waiter.id, QStringLiteral("tunnel_error"), failure));
    }
}

// Handles one request after another until the queue is empty. Callers start it only when m_serving
// is false; two loops at once would let a stop run in the middle of a start.
QCoro::Task<> TunnelService::serveQueue()
{
    QPointer<TunnelService> self(this);
    m_serving = true;
    while (!m_queue.isEmpty()) {
        // Taken out before it runs, so supersedeQueuedStarts() can no longer answer a request that
        // is already being handled.
        QCoro::Task<> handling = handle(m_queue.takeFirst());
        co_await handling;
        if (!self)
            co_return;
    }
    m_serving = false;
}

// Runs one request and turns what it throws into an error code: invalid_argument stays so,
// domain_error becomes "forbidden", the rest "tunnel_error". The first two derive from
// std::exception, so their catch blocks have to come before the general one.
QCoro::Task<> TunnelService::handle(Request request)
{
    const QPointer<QLocalSocket> client = request.client;
    const QJsonValue id = request.id;
    const QString method = request.method;
    const QJsonObject args = request.args;
    // The reply to a start or stop that succeeded; the other two methods put their own result in
    // its place.
    QJsonValue result = true;
    // The internal flag is tested along with the name, so a client that sends a method with this
    // name gets "not_implemented" instead.
    if (request.internal && method == QLatin1String("follow network")) {
        QCoro::Task<> following = followNetwork();
        co_await following;
        co_return;
    }
    if (request.internal && method == QLatin1String("reconnect")) {
        QCoro::Task<> bringingBack = bringBack();
        co_await bringingBack;
        co_return;
    }
    if (request.internal) {
        // The guard that the state found at start calls for, and nothing left of a tunnel
        // that went while the service was away.
        const QPointer<TunnelService> self(this);
        if (m_guardedTunnel && m_running.isEmpty()) {
            QCoro::Task<> forgetting = m_driver->forget(m_guardedTunnel->interfaceName);
            co_await forgetting;
            if (!self)
                co_return;
        }
        const Failure failure = co_await failureOf(applyGuard());
        if (self && failure)
            qCWarning(lcTunneld) << "the leak guard could not be restored";
        co_return;
    }
    try {
        if (method == QLatin1String("initialize")) {
            const QString name = args.value(QStringLiteral("win32ServiceName")).toString();
            if (!isValidTunnelName(name)) {
                m_name.clear(); // a later start must not run under an earlier name
                throw std::invalid_argument("the tunnel name is not valid");
            }
            m_name = name;
            // Older clients take any result as success; newer ones compare versions.
            result = QJsonObject{{QStringLiteral("version"), QStringLiteral(KORVESSA_TUNNELD_VERSION)}};
        } else if (method == QLatin1String("start")) {
            const QString config = args.value(QStringLiteral("wgQuickConfig")).toString();
            // Checked before start() is entered, so a config that is turned down leaves the stage,
            // the guard and the tunnel that is up as they were.
            if (const auto problem = checkWgQuickConfig(config))
                throw std::invalid_argument(problem->toStdString());
            if (m_name.isEmpty())
                throw std::invalid_argument("start before initialize");
            if (!mayControl(uidOf(client)))
                throw std::domain_error("the tunnel is in use by another user of this computer");
            QCoro::Task<> starting = start(config, uidOf(client));
            co_await starting;
        } else if (method == QLatin1String("stop")) {
            if (!mayControl(uidOf(client)))
                throw std::domain_error("the tunnel is in use by another user of this computer");
            QCoro::Task<> stopping = stop();
            co_await stopping;
        } else if (method == QLatin1String("settings")) {
            QCoro::Task<QJsonObject> changing = changeSettings(args);
            result = co_await changing;
        } else {
            send(client, errorReply(id, QStringLiteral("not_implemented"), QStringLiteral("unknown method")));
            co_return;
        }
        send(client, {{QStringLiteral("id"), id}, {QStringLiteral("result"), result}});
    } catch (const std::invalid_argument &e) {
        send(client, errorReply(id, QStringLiteral("invalid_argument"), QString::fromUtf8(e.what())));
    } catch (const std::domain_error &e) {
        send(client, errorReply(id, QStringLiteral("forbidden"), QString::fromUtf8(e.what())));
    } catch (const std::exception &e) {
        send(client, errorReply(id, QStringLiteral("tunnel_error"), QString::fromUtf8(e.what())));
    } catch (...) {
        // Whatever it was, the queue must go on with the next request.
        send(client, errorReply(id, QStringLiteral("tunnel_error"), QStringLiteral("unexpected failure")));
    }
}

// Put together from the members as they are now: change those first, then call applyGuard().
GuardPolicy TunnelService::guardPolicy() const
{
    return {m_guardedTunnel, m_settings.blockWithoutVpn, m_settings.allowLocalNetwork};
}

// Changes the member and its record on disk together, but not the firewall; applyGuard() has to
// follow. The record goes first, so a service that ends between the two still finds at its next
// start what to guard.
void TunnelService::holdGuardFor(std::optional<TunnelRoutes> tunnel)
{
    m_guardedTunnel = std::move(tunnel);
    writeGuardRecord(m_folders, m_guardedTunnel);
}

// Brings the firewall in line with guardPolicy(). m_guardInForce changes only after the firewall
// call succeeded, so when it throws, the flag still describes the guard from before.
QCoro::Task<> TunnelService::applyGuard()
{
    const QPointer<TunnelService> self(this);
    const GuardPolicy policy = guardPolicy();
    if (policy.holds()) {
        QCoro::Task<> applying = m_firewall->apply(guardBatch(policy));
        co_await applying;
    } else {
        QCoro::Task<> lifting = m_firewall->lift();
        co_await lifting;
    }
    if (self)
        m_guardInForce = policy.holds();
}

// Checks, saves, applies and announces, in that order. The changes are made to a copy, so if one
// value is true and the other is 1, the exception for the 1 leaves the first unchanged as well.
QCoro::Task<QJsonObject> TunnelService::changeSettings(QJsonObject args)
{
    const QPointer<TunnelService> self(this);
    ServiceSettings changed = m_settings;
    for (auto [key, into] : {std::pair{QStringLiteral("blockWithoutVpn"), &changed.blockWithoutVpn},
                             std::pair{QStringLiteral("allowLocalNetwork"), &changed.allowLocalNetwork}}) {
        if (!args.contains(key))
            continue;
        if (!args.value(key).isBool())
            throw std::invalid_argument((key + QStringLiteral(" must be true or false")).toStdString());
        *into = args.value(key).toBool();
    }
    // This also serves to read the settings: arguments without a known key change nothing, and the
    // present values go back without a write to disk or a call to the firewall.
    if (changed.blockWithoutVpn == m_settings.blockWithoutVpn && changed.allowLocalNetwork == m_settings.allowLocalNetwork)
        co_return m_settings.toJson();
    // Saved before it takes effect, so a failure here leaves both the settings in memory and the
    // guard as they were.
    if (!changed.save(m_folders.state))
        throw std::runtime_error("the settings cannot be saved");
    const ServiceSettings before = std::exchange(m_settings, changed);
    qCInfo(lcTunneld).noquote() << "settings: block without VPN" << (changed.blockWithoutVpn ? "on" : "off") << "- local network"
                                << (changed.allowLocalNetwork ? "allowed" : "blocked");
    const Failure failure = co_await failureOf(applyGuard());
    if (!self)
        co_return {};
    if (failure) {
        // The guard in the kernel is the one before: so are the settings.
        m_settings = before;
        m_settings.save(m_folders.state);
        failure.rethrow();
    }
    // Goes to the client that asked as well, ahead of its reply.
    broadcast(settingsEvent());
    co_return m_settings.toJson();
}

// The service can be destroyed while a tunnel command runs (the tests make and drop one
// per case): every coroutine here checks that it is still there after each wait before
// it touches a member, and stops quietly if not.
QCoro::Task<> TunnelService::start(QString config, qint64 caller)
{
    const QPointer<TunnelService> self(this);
    // Raised before the first wait, so that handshake waits, the watching after a network change
    // and retry timers belonging to the tunnel before end without touching the new state.
    const quint64 generation = ++m_generation;
    const QString name = m_name;
    const QString before = m_stage;
    setStage(QStringLiteral("connecting"));
    // Where nothing has changed yet, a failure leaves the stage as it was, but for a
    // connect that never got anywhere.
    const auto restStage = [this, before] {
        // From "connected" a failed lookup goes back to "connected", since the tunnel that was up
        // has not been touched. From "disconnected" it becomes "no_connection", so that clients
        // see the attempt fail.
        return before == QLatin1String("disconnected") || before == QLatin1String("disconnecting") ? QStringLiteral("no_connection")
                                                                                                   : before;
    };

    // A server given by name is looked up first, while the way to a name server is still
    // open (through the tunnel that is up, for one); the guard lets out only the address.
    const std::optional<QString> endpointHost = endpointHostName(config);
    if (const std::optional<QString> host = endpointHost) {
        QString address;
        // address lives in this coroutine's frame, which stays suspended here until the lookup
        // ends, so the pointer stays valid throughout.
        const Failure failure = co_await failureOf([](TunnelDriver *driver, QString host, QString *address) -> QCoro::Task<> {
            *address = co_await driver->resolveHost(host);
        }(m_driver.get(), *host, &address));
        if (!self)
            co_return;
        if (failure || address.isEmpty()) {
            if (generation == m_generation)
                setStage(restStage());
            throw std::runtime_error(
                QStringLiteral("the server's name %1 cannot be looked up%2")
                    .arg(*host, m_guardInForce ? QStringLiteral(" while traffic outside the tunnel is blocked") : QString())
                    .toStdString());
        }
        // From here on the config holds the address alone; the name is kept in endpointHost, so
        // that followNetwork() can look it up again.
        config = withEndpointAddress(config, *host, address);
    }
    // Added before the config is stored in m_runningConfig, so a tunnel that is brought back
    // carries the same mark.
    config = withFirewallMark(config, kTunnelMark);

    // The guard for the new tunnel goes up before anything of it, and before the tunnel it
    // replaces goes down.
    const std::optional<TunnelRoutes> guardedBefore = m_guardedTunnel;
    TunnelRoutes routes = TunnelRoutes::fromConfig(name, config);
    // The caller becomes the one whom mayControl() lets stop or replace this tunnel.
    routes.owner = caller;
    holdGuardFor(routes);
    if (const Failure failure = co_await failureOf(applyGuard())) {
        if (!self)
            co_return;
        holdGuardFor(guardedBefore); // the kernel still holds the guard from before, if any
        if (generation == m_generation)
            setStage(restStage());
        failure.rethrow();
    }
    if (!self)
        co_return;

    // One tunnel is up at a time, so the earlier one goes down first; the guard just applied
    // covers the gap until the new one is up.
    if (!m_running.isEmpty()) {
        const Failure failure = co_await failureOf(m_driver->down(m_running));
        if (!self)
            co_return;
        if (failure) {
            setStage(before); // the tunnel that was up still is
            failure.rethrow();
        }
        m_running.clear();
        // Goes together with m_running, so that if the new tunnel does not come up, the old config
        // is not used for a reconnect under the new name.
        m_runningConfig.clear();
    }
    const Failure failure = co_await failureOf(m_driver->up(name, config));
    if (!self)
        co_return;
    if (failure) {
        // The guard holds: the user asked for the tunnel and has not asked to stop.
        if (generation == m_generation)
            setStage(QStringLiteral("no_connection"));
        failure.rethrow();
    }
    m_running = name;
    // Kept with the address looked up and the mark set, so that bringBack() can use it as it is,
    // without a name server.
    m_runningConfig = config;
    m_endpointHost = endpointHost.value_or(QString());
    // A start by the user gives the full allowance of reconnects again.
    m_restarts.clear();
    // Answer the start now; the handshake is reported through the stages.
    awaitHandshake(name, false);
}

// Takes the tunnel down first and lifts the guard after it, so that nothing gets out around a
// tunnel that is still closing. It also works with no tunnel up: after a loss, this is how the
// user gives up the tunnel and its guard.
QCoro::Task<> TunnelService::stop()
{
    const QPointer<TunnelService> self(this);
    // Ends a handshake wait, a watch or a retry that might otherwise bring the tunnel back after
    // this stop.
    ++m_generation;
    if (!m_running.isEmpty()) {
        setStage(QStringLiteral("disconnecting"));
        const QString name = m_running;
        const Failure failure = co_await failureOf(m_driver->down(name));
        if (!self)
            co_return;
        if (failure) {
            // Say where the tunnel really stands: a failed down may have left it up. The
            // guard holds either way until a stop succeeds.
            QCoro::Task<std::optional<bool>> asking = m_driver->isUp(name);
            // An unknown state counts as up, so m_running is kept and the user can try the stop
            // again.
            const bool stillUp = (co_await asking).value_or(true);
            if (!self)
                co_return;
            if (!stillUp)
                m_running.clear();
            setStage(stillUp ? QStringLiteral("connected") : QStringLiteral("connection_lost"));
            failure.rethrow();
        }
        m_running.clear();
    }
    // Nothing of the tunnel is left to leak: the guard goes, or stays without the tunnel
    // where connections without VPN are blocked.
    m_runningConfig.clear();
    // The owner goes with the guarded tunnel, so afterwards any admitted user may start one.
    holdGuardFor(std::nullopt);
    const Failure failure = co_await failureOf(applyGuard());
    if (!self)
        co_return;
    // Set even when the guard could not be changed, because the tunnel itself is gone; the error
    // still reaches the client through the rethrow. It comes after applyGuard() so that the event
    // shows the guard as it now stands.
    setStage(QStringLiteral("disconnected"));
    if (failure)
        failure.rethrow();
}

} // namespace tunneld
