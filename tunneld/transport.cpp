/*
 * Decides who may talk to the service over its local socket and turns the bytes of admitted
 * clients into requests. A new connection is checked against the kernel's record of its peer and
 * the connection limits, then kept as a weak pointer in a shared list; its complete lines are
 * parsed and leave as a signal, and answers and broadcasts go back through one sending routine
 * that drops clients with too much unread. A timer started at construction clears out stalled
 * clients and watches the listening socket. Sockets delete themselves after disconnecting, so list
 * entries can turn null and are pruned before use.
 */
#include "tunneld/transport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <sys/socket.h>

Q_DECLARE_LOGGING_CATEGORY(lcTunneld)

namespace tunneld {

namespace {
// Bytes a line may have before its newline: 65536 bytes and a newline still pass, while 65537
// bytes without one end the connection.
constexpr qint64 kMaxLine = 64 * 1024;

// The kernel records these at connect time, so nothing the client sends can alter them.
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
    // Room for 64 groups suits the first try. A peer with 100 makes the kernel answer ERANGE and
    // set length to 400 bytes, so the second try has room for exactly 100.
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t length = socklen_t(groups.size() * sizeof(gid_t));
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE)
            return std::nullopt;
        groups.resize(length / sizeof(gid_t)); // the kernel said how many there are
    }
    return std::nullopt;
}
} // namespace

Transport::Transport(QSet<uint> allowedUids, QSet<uint> allowedGids, ServiceLimits limits, QObject *parent)
    : QObject(parent), m_allowed(std::move(allowedUids)), m_allowedGroups(std::move(allowedGids)), m_limits(limits)
{
    m_allowed.insert(0); // root is always allowed
    m_look.setInterval(2000);
    connect(&m_look, &QTimer::timeout, this, &Transport::look);
    m_look.start();
    connect(&m_server, &QLocalServer::newConnection, this, &Transport::accept);
}

// A socket file left by a service that crashed would make listening fail, so it is removed first.
// The access option takes effect only when set before listening.
bool Transport::listen(const QString &socketPath)
{
    QLocalServer::removeServer(socketPath);
    // Anyone may connect; who is served is decided by the peer's credentials.
    m_server.setSocketOptions(QLocalServer::WorldAccessOption);
    return m_server.listen(socketPath);
}

qint64 Transport::uidOf(const QLocalSocket *client)
{
    return client ? client->property("uid").toLongLong() : 0;
}

QJsonObject Transport::errorReply(const QJsonValue &id, const QString &code, const QString &message)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

// Cheapest checks first: user and primary group come from one call, and the supplementary groups
// are fetched only when some group is allowed. Credentials or groups that cannot be read mean
// refusal.
bool Transport::admits(QLocalSocket *client) const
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

// Keeps a flood of refused connections from flooding the log. Refusals of one uid at 0, 3, 7 and
// 12 s give two lines: the first at once, the second at 12 s with "and 2 more". The reason shown
// is that of the refusal being logged.
void Transport::noteRefusal(qint64 uid, const char *why)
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

void Transport::accept()
{
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        const std::optional<ucred> peer = peerCredentials(client);
        const qint64 uid = peer ? qint64(peer->uid) : -1;
        const char *refusal = nullptr;
        // Deleted sockets leave null entries, which would otherwise count towards the limits
        // below.
        m_clients.removeAll(nullptr);
        if (!admits(client))
            refusal = "not allowed";
        else if (m_clients.size() >= m_limits.connections)
            refusal = "too many clients";
        else if (std::count_if(m_clients.cbegin(), m_clients.cend(), [uid](const QPointer<QLocalSocket> &c) { return uidOf(c) == uid; })
                 >= m_limits.connectionsPerUser)
            refusal = "too many clients of that user";
        if (refusal) {
            noteRefusal(uid, refusal);
            client->abort();
            // The disconnected handler that deletes a socket is connected only for admitted
            // clients, so a refused one is deleted here.
            client->deleteLater();
            continue;
        }
        // Set before the client joins the list, because the per-user count and the log lines read
        // the uid from this property.
        client->setProperty("uid", uid);
        m_clients.append(client);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { readLines(client); });
        emit admitted(client);
    }
}

// Runs on each arrival of data and handles every complete line at hand. Handling a line may lead
// to the socket's deletion, hence the guarded pointer checked before each further use. What
// remains without a newline stays in the socket's buffer, and the time noted for it does not move
// when more bytes trickle in.
void Transport::readLines(QLocalSocket *client)
{
    const QPointer<QLocalSocket> still(client);
    while (still && (client->canReadLine() || client->bytesAvailable() > kMaxLine)) {
        // One byte above the limit leaves room for the newline; a result without it is therefore
        // overlong.
        const QByteArray line = client->readLine(kMaxLine + 1);
        if (!line.endsWith('\n')) {
            qCWarning(lcTunneld) << "dropped a client that sent an overlong line";
            client->abort();
            return;
        }
        onLine(client, line);
    }
    if (!still)
        return;
    // A line begun has until the limit to end.
    if (client->bytesAvailable() == 0)
        client->setProperty("partialSince", QVariant());
    else if (!client->property("partialSince").isValid())
        client->setProperty("partialSince", QDateTime::currentMSecsSinceEpoch());
}

void Transport::onLine(QLocalSocket *client, const QByteArray &line)
{
    // Text that does not parse gives an empty document, so the lookups below yield empty values
    // and the check after them answers bad_request.
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    const QJsonObject message = doc.object();
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QString method = message.value(QStringLiteral("method")).toString();
    if (!doc.isObject() || method.isEmpty()) {
        send(client, errorReply(id, QStringLiteral("bad_request"), QStringLiteral("not a request")));
        return;
    }
    // A JSON document holds an array or object, not a bare value, so the id is measured inside an
    // array and the two brackets taken off: "a" becomes ["a"], 5 bytes, and counts 3.
    if (QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).size() - 2 > m_limits.idBytes) {
        send(client, errorReply(QJsonValue::Null, QStringLiteral("bad_request"), QStringLiteral("the id is too long")));
        return;
    }
    // Arguments that are missing or not an object arrive as an empty object.
    emit request(client, id, method, message.value(QStringLiteral("args")).toObject(), line.size());
}

void Transport::send(QLocalSocket *client, const QJsonObject &message)
{
    if (!client || client->state() != QLocalSocket::ConnectedState)
        return;
    // Checked before writing, so the backlog may pass the limit by one message; the next send then
    // drops the client.
    if (client->bytesToWrite() > m_limits.unsentBytes) {
        // It does not read what it is sent: it goes, before the service grows for it.
        qCWarning(lcTunneld) << "dropped a client with uid" << uidOf(client) << "that does not read";
        client->abort();
        return;
    }
    client->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

void Transport::broadcast(const std::function<QJsonObject(const QLocalSocket *)> &messageFor)
{
    m_clients.removeAll(nullptr);
    // Iterates over a copy, since sending may drop a client and handlers of that may change the
    // list.
    for (const QPointer<QLocalSocket> &client : QList(m_clients))
        send(client, messageFor(client));
}

// An empty server name means the socket was never opened, so the timer, running since
// construction, does not end a service that has yet to listen.
void Transport::look()
{
    // A service that can no longer take clients ends, so that systemd starts it again.
    if (!m_server.fullServerName().isEmpty() && !m_server.isListening()) {
        qCCritical(lcTunneld) << "the service's socket stopped listening; ending";
        QCoreApplication::exit(1);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_clients.removeAll(nullptr);
    for (const QPointer<QLocalSocket> &client : QList(m_clients)) {
        const QVariant since = client ? client->property("partialSince") : QVariant();
        // With the default 30000 ms and a look every 2 s, an unfinished line ends its client
        // roughly 30 to 32 s after it was noted.
        if (since.isValid() && now - since.toLongLong() > m_limits.partialLineMs) {
            qCWarning(lcTunneld) << "dropped a client with uid" << uidOf(client) << "that left a line unfinished";
            client->abort();
        }
    }
}

} // namespace tunneld
