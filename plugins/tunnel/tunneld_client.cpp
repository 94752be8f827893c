#include "tunnel/tunneld_client.h"

#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QJsonDocument>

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
        emit answered(0, {}); // wakes calls waiting for an answer that cannot come now
        if (m_sink) {
            // Without the service no tunnel can be followed: show none. When the service
            // is back it sends its current stage first.
            m_sink->success(QStringLiteral("disconnected"));
            m_reconnect.start();
        }
    });
    connect(&m_socket, &QLocalSocket::connected, &m_reconnect, &QTimer::stop);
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
    auto connecting = qCoro(m_socket).waitForConnected(2s);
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
            if (m_sink)
                m_sink->success(message.value(QStringLiteral("stage")).toString());
        } else if (message.contains(QStringLiteral("id"))) {
            emit answered(message.value(QStringLiteral("id")).toInteger(), message);
        }
    }
}

QCoro::Task<QVariant> TunneldClient::call(QString method, QJsonObject args)
{
    QCoro::Task<bool> connecting = ensureConnected();
    const bool connected = co_await connecting;
    if (!connected)
        throw engine::MethodNotImplemented{};
    const qint64 id = m_nextId++;
    const QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("args"), args}};
    m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');

    // Bringing a tunnel up runs wg-quick: allow it time, but not forever.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    QJsonObject answer;
    for (;;) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (m_socket.state() != QLocalSocket::ConnectedState || remaining.count() <= 0)
            throw engine::PlatformException(QStringLiteral("no_answer"), QStringLiteral("korvessa-tunneld did not answer"));
        auto waiting = qCoro(this, &TunneldClient::answered, remaining);
        const auto received = co_await waiting;
        if (!received)
            continue;
        if (std::get<0>(*received) == id) {
            answer = std::get<1>(*received);
            break;
        }
    }
    if (answer.contains(QStringLiteral("error"))) {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        throw engine::PlatformException(error.value(QStringLiteral("code")).toString(),
                                        error.value(QStringLiteral("message")).toString());
    }
    co_return answer.value(QStringLiteral("result")).toVariant();
}

} // namespace tunnel
