#include "tunneld/tunnel_service.h"

#include "tunneld/wg_quick_check.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcTunneld, "korvessa.tunneld")

namespace tunneld {

namespace {
constexpr qint64 kMaxLine = 64 * 1024;

std::optional<ucred> peerCredentials(QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials;
}

QJsonObject errorReply(const QJsonValue &id, const QString &code, const QString &message)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}
} // namespace

TunnelService::TunnelService(std::unique_ptr<TunnelDriver> driver, QSet<uint> allowedUids, QSet<uint> allowedGids,
                             std::chrono::milliseconds handshakeLimit, QObject *parent)
    : QObject(parent), m_driver(std::move(driver)), m_allowed(std::move(allowedUids)),
      m_allowedGroups(std::move(allowedGids)), m_handshakeLimit(handshakeLimit)
{
    m_watch.setInterval(2000);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        auto task = checkStillUp();
        Q_UNUSED(task);
    });
    m_watch.start();
    m_allowed.insert(0); // root is always allowed
    m_running = m_driver->runningTunnel();
    if (!m_running.isEmpty()) {
        m_name = m_running;
        m_stage = QStringLiteral("connected");
        qCInfo(lcTunneld).noquote() << "found tunnel" << m_running << "up";
    }
    connect(&m_server, &QLocalServer::newConnection, this, &TunnelService::accept);
}

bool TunnelService::listen(const QString &socketPath)
{
    QLocalServer::removeServer(socketPath);
    // Anyone may connect; who is served is decided by the peer's credentials.
    m_server.setSocketOptions(QLocalServer::WorldAccessOption);
    return m_server.listen(socketPath);
}

void TunnelService::accept()
{
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        const std::optional<ucred> peer = peerCredentials(client);
        if (!peer || !(m_allowed.contains(peer->uid) || m_allowedGroups.contains(peer->gid))) {
            qCWarning(lcTunneld) << "refused a client with uid" << (peer ? int(peer->uid) : -1);
            client->abort();
            client->deleteLater();
            continue;
        }
        m_clients.append(client);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            while (client->canReadLine() || client->bytesAvailable() > kMaxLine) {
                const QByteArray line = client->readLine(kMaxLine + 1);
                if (!line.endsWith('\n')) {
                    qCWarning(lcTunneld) << "dropped a client that sent an overlong line";
                    client->abort();
                    return;
                }
                onLine(client, line);
            }
        });
        // A client that connects later learns where the tunnel stands.
        send(client, {{QStringLiteral("event"), QStringLiteral("stage")}, {QStringLiteral("stage"), m_stage}});
    }
}

void TunnelService::send(QLocalSocket *client, const QJsonObject &message)
{
    if (client && client->state() == QLocalSocket::ConnectedState)
        client->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

QCoro::Task<> TunnelService::checkStillUp()
{
    if (m_running.isEmpty() || m_stage != QLatin1String("connected"))
        co_return;
    const QString name = m_running;
    const quint64 generation = m_generation;
    QCoro::Task<bool> asking = m_driver->isUp(name);
    const bool up = co_await asking;
    if (up || generation != m_generation || m_running != name)
        co_return;
    qCWarning(lcTunneld).noquote() << "tunnel" << name << "went down behind the service's back";
    m_driver->forget(name);
    m_running.clear();
    setStage(QStringLiteral("disconnected"));
}

void TunnelService::setStage(const QString &stage)
{
    m_stage = stage;
    qCInfo(lcTunneld).noquote() << "stage" << stage;
    m_clients.removeAll(nullptr);
    for (const auto &client : std::as_const(m_clients))
        send(client, {{QStringLiteral("event"), QStringLiteral("stage")}, {QStringLiteral("stage"), stage}});
}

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
    auto task = handle(client, id, method, message.value(QStringLiteral("args")).toObject());
    Q_UNUSED(task);
}

QCoro::Task<> TunnelService::handle(QPointer<QLocalSocket> client, QJsonValue id, QString method, QJsonObject args)
{
    try {
        if (method == QLatin1String("initialize")) {
            const QString name = args.value(QStringLiteral("win32ServiceName")).toString();
            if (!isValidTunnelName(name))
                throw std::invalid_argument("the tunnel name is not valid");
            m_name = name;
        } else if (method == QLatin1String("start")) {
            const QString config = args.value(QStringLiteral("wgQuickConfig")).toString();
            if (const auto problem = checkWgQuickConfig(config))
                throw std::invalid_argument(problem->toStdString());
            if (m_name.isEmpty())
                throw std::invalid_argument("start before initialize");
            QCoro::Task<> starting = start(config);
            co_await starting;
        } else if (method == QLatin1String("stop")) {
            QCoro::Task<> stopping = stop();
            co_await stopping;
        } else {
            send(client, errorReply(id, QStringLiteral("not_implemented"), QStringLiteral("unknown method")));
            co_return;
        }
        send(client, {{QStringLiteral("id"), id}, {QStringLiteral("result"), true}});
    } catch (const std::invalid_argument &e) {
        send(client, errorReply(id, QStringLiteral("invalid_argument"), QString::fromUtf8(e.what())));
    } catch (const std::exception &e) {
        send(client, errorReply(id, QStringLiteral("tunnel_error"), QString::fromUtf8(e.what())));
    }
}

QCoro::Task<> TunnelService::start(QString config)
{
    const quint64 generation = ++m_generation;
    const QString name = m_name;
    setStage(QStringLiteral("connecting"));
    if (!m_running.isEmpty()) {
        QCoro::Task<> replacing = m_driver->down(m_running);
        co_await replacing;
        m_running.clear();
    }
    try {
        QCoro::Task<> bringingUp = m_driver->up(name, config);
        co_await bringingUp;
    } catch (...) {
        if (generation == m_generation)
            setStage(QStringLiteral("no_connection"));
        throw;
    }
    m_running = name;
    // Answer the start now; the handshake is reported through the stages.
    auto waiting = [](TunnelService *self, quint64 generation, QString name) -> QCoro::Task<> {
        QCoro::Task<bool> handshake = self->m_driver->waitForHandshake(name, self->m_handshakeLimit);
        const bool shaken = co_await handshake;
        if (generation != self->m_generation)
            co_return;
        if (shaken) {
            self->setStage(QStringLiteral("connected"));
            co_return;
        }
        qCWarning(lcTunneld).noquote() << "no handshake with the peer of" << name << "in time";
        try {
            QCoro::Task<> down = self->m_driver->down(name);
            co_await down;
        } catch (const std::exception &e) {
            qCWarning(lcTunneld) << e.what();
        }
        self->m_running.clear();
        self->setStage(QStringLiteral("no_connection"));
    }(this, generation, name);
    Q_UNUSED(waiting);
}

QCoro::Task<> TunnelService::stop()
{
    ++m_generation;
    if (m_running.isEmpty()) {
        setStage(QStringLiteral("disconnected"));
        co_return;
    }
    setStage(QStringLiteral("disconnecting"));
    const QString name = m_running;
    m_running.clear();
    try {
        QCoro::Task<> down = m_driver->down(name);
        co_await down;
    } catch (...) {
        setStage(QStringLiteral("disconnected"));
        throw;
    }
    setStage(QStringLiteral("disconnected"));
}

} // namespace tunneld
