#pragma once

#include "engine/channel_errors.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

namespace engine {

// Answers one method call; throws PlatformException for a failure of its own and
// MethodNotImplemented for a method it does not know.
using MethodHandler = std::function<QCoro::Task<QVariant>(const QString &method, const QVariant &arguments)>;

struct EventListener {
    QPointer<QObject> context; // the listener is dropped when this object is destroyed
    std::function<void(const QVariant &)> onEvent;
    std::function<void(const PlatformException &)> onError;
};

class EventSink;

// The platform side of an event channel: told when the first listener arrives and
// when the last one leaves.
struct StreamHandler {
    std::function<void(const QVariant &arguments, EventSink sink)> onListen;
    std::function<void(const QVariant &arguments)> onCancel;
};

// The switchboard between the application module and the plug-ins: named method
// channels (one handler each) and named event channels (one producer, many listeners).
class Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QObject *parent = nullptr);
    ~Messenger() override;

    void setMethodHandler(const QString &channel, MethodHandler handler);
    bool hasMethodHandler(const QString &channel) const;
    // Always completes asynchronously, after the caller has returned to the event loop.
    QCoro::Task<QVariant> invokeMethod(QString channel, QString method, QVariant arguments);

    void setStreamHandler(const QString &channel, StreamHandler handler);
    int listen(const QString &channel, const QVariant &arguments, EventListener listener);
    void cancel(const QString &channel, int subscription);

private:
    friend class EventSink;
    struct Stream;
    std::shared_ptr<Stream> stream(const QString &channel);

    QHash<QString, std::shared_ptr<MethodHandler>> m_methodHandlers;
    QHash<QString, std::shared_ptr<Stream>> m_streams;
};

// Handed to a stream handler; delivers to every listener of its channel at that moment.
class EventSink {
public:
    void success(const QVariant &event) const;
    void error(const QString &code, const QString &message, const QVariant &details = {}) const;
    void endOfStream() const;

private:
    friend class Messenger;
    explicit EventSink(std::weak_ptr<Messenger::Stream> stream) : m_stream(std::move(stream)) {}
    std::weak_ptr<Messenger::Stream> m_stream;
};

} // namespace engine
