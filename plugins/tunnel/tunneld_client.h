#pragma once

#include "engine/messenger.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace tunnel {

// The answer one request waits for. It completes once: a coroutine waiting on a signal
// must see it emitted at most once, since every emission queues a resumption of its own.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    void complete(QJsonObject message);
    bool isComplete() const { return m_complete; }
    // Empty when the connection ended before the answer came.
    const QJsonObject &message() const { return m_message; }

signals:
    void completed();

private:
    bool m_complete = false;
    QJsonObject m_message;
};

// Talks to korvessa-tunneld over its Unix socket: one JSON object per line, requests
// {"id", "method", "args"}, answers {"id", "result"} or {"id", "error"}, stage events
// {"event": "stage", "stage", "guard"} and settings events {"event": "settings", ...}.
class TunneldClient : public QObject {
    Q_OBJECT
public:
    explicit TunneldClient(QString socketPath, QObject *parent = nullptr);
    ~TunneldClient() override;

    // The service's answer; throws MethodNotImplemented when the service cannot be
    // reached, PlatformException when it answers with an error.
    QCoro::Task<QVariant> call(QString method, QJsonObject args);

    // Stage events go to sink while set; the service is (re)connected to as needed.
    void setStageSink(std::optional<engine::EventSink> sink);
    // Settings events ({"blockWithoutVpn", "allowLocalNetwork", "guard"}) go to sink while set.
    void setSettingsSink(std::optional<engine::EventSink> sink) { m_settingsSink = std::move(sink); }

private:
    void completeAll();

    QCoro::Task<bool> ensureConnected();
    void onReadyRead();

    QString m_path;
    QLocalSocket m_socket;
    QByteArray m_buffer;
    qint64 m_nextId = 1;
    std::optional<engine::EventSink> m_sink;
    std::optional<engine::EventSink> m_settingsSink;
    QHash<qint64, QPointer<PendingAnswer>> m_pending;
    QTimer m_reconnect;
};

} // namespace tunnel
