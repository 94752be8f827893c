#include "tunnel/tunneld_client.h"

#include "engine/channel_names.h"
#include "engine/socket_connected.h"

#include <QCoroSignal>
#include <QJsonDocument>

#include <memory>
#include <utility>

using namespace std::chrono_literals;

namespace tunnel {

TunneldClient::TunneldClient(QString socketPath, QObject *parent) : QObject(parent), m_path(std::move(socketPath))
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &TunneldClient::onReadyRead);
    // While somebody listens for stages, keep trying to reach the service.
    m_reconnect.setInterval(3000);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (m_socket.state() == QLocalSocket::UnconnectedState)
            m_socket.connectToServer(m_path);
    });
    connect(&m_socket, &QLocalSocket::disconnected, this, [this] {
        m_buffer.clear();
        completeAll(); // wakes calls waiting for an answer that cannot come now
        if (m_sink) {
            // Without the service no tunnel can be followed: show none. When the service
            // is back it sends its current stage first.
            m_sink->success(QLatin1String(channels::tunnel::stage::disconnected));
            m_reconnect.start();
        }
    });
    connect(&m_socket, &QLocalSocket::connected, &m_reconnect, &QTimer::stop);
}

void PendingAnswer::complete(QJsonObject message)
{
    if (m_complete)
        return;
    m_complete = true;
    m_message = std::move(message);
    emit completed();
}

void TunneldClient::completeAll()
{
    const auto pending = std::exchange(m_pending, {});
    for (const QPointer<PendingAnswer> &answer : pending)
        if (answer)
            answer->complete({});
}

TunneldClient::~TunneldClient()
{
    // The socket outlives the other members and says "disconnected" as it goes; nothing
    // of this object may answer that any more.
    QObject::disconnect(&m_socket, nullptr, nullptr, nullptr);
    m_socket.abort();
}

QCoro::Task<bool> TunneldClient::ensureConnected()
{
    if (m_socket.state() == QLocalSocket::ConnectedState)
        co_return true;
    if (m_socket.state() == QLocalSocket::UnconnectedState)
        m_socket.connectToServer(m_path);
    auto connecting = engine::untilConnected(m_socket, 2s);
    const bool connected = co_await connecting;
    co_return connected;
}

void TunneldClient::setStageSink(std::optional<engine::EventSink> sink)
{
    m_sink = std::move(sink);
    if (!m_sink) {
        m_reconnect.stop();
        return;
    }
    if (m_socket.state() == QLocalSocket::UnconnectedState)
        m_socket.connectToServer(m_path);
    m_reconnect.start();
}

void TunneldClient::onReadyRead()
{
    m_buffer += m_socket.readAll();
    int end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QJsonObject message = QJsonDocument::fromJson(m_buffer.left(end)).object();
        m_buffer.remove(0, end + 1);
        if (message.value(QStringLiteral("event")).toString() == QLatin1String("stage")) {
            // A tunnel of another user of this computer is none of this client's to show
            // as its own, nor to stop (an older service does not say: its tunnel is anybody's).
            const bool own = message.value(QStringLiteral("own")).toBool(true);
            if (m_sink)
                m_sink->success(own ? message.value(QStringLiteral("stage")).toString()
                                    : QLatin1String(channels::tunnel::stage::inUseElsewhere));
        } else if (message.value(QStringLiteral("event")).toString() == QLatin1String("settings")) {
            if (m_settingsSink) {
                QJsonObject settings = message;
                settings.remove(QStringLiteral("event"));
                m_settingsSink->success(settings.toVariantMap());
            }
        } else if (message.contains(QStringLiteral("id"))) {
            if (QPointer<PendingAnswer> pending = m_pending.take(message.value(QStringLiteral("id")).toInteger()))
                pending->complete(message);
        }
    }
}

QCoro::Task<QVariant> TunneldClient::call(QString method, QJsonObject args)
{
    QPointer<TunneldClient> self(this);
    QCoro::Task<bool> connecting = ensureConnected();
    const bool connected = co_await connecting;
    if (!self || !connected)
        throw engine::MethodNotImplemented{};
    const qint64 id = m_nextId++;
    const QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("args"), args}};
    // Owned here: when it goes, so does any resumption still queued for it.
    const auto pending = std::make_unique<PendingAnswer>();
    m_pending.insert(id, pending.get());
    m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');

    // Bringing a tunnel up runs wg-quick: allow it time, but not forever.
    if (!pending->isComplete()) {
        auto waiting = qCoro(pending.get(), &PendingAnswer::completed, 90s);
        co_await waiting;
        if (self)
            m_pending.remove(id);
    }
    const QJsonObject answer = pending->message();
    if (answer.isEmpty())
        throw engine::PlatformException(QStringLiteral("no_answer"), QStringLiteral("korvessa-tunneld did not answer"));
    if (answer.contains(QStringLiteral("error"))) {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        throw engine::PlatformException(error.value(QStringLiteral("code")).toString(), error.value(QStringLiteral("message")).toString());
    }
    co_return answer.value(QStringLiteral("result")).toVariant();
}

} // namespace tunnel
