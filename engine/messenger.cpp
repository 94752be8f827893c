/*
 * Connects named channels to plug-in handlers in two ways. A method call looks up one handler and
 * awaits its answer. An event stream keeps its handler and listeners together, calls onListen when
 * listening starts and onCancel when the last listener cancels; the plug-in sends through an
 * EventSink, which holds the stream weakly and does nothing once it is gone. Either side of a
 * stream may arrive first, as the entry is created on demand.
 */
#include "engine/messenger.h"

#include <QCoroTimer>

#include <chrono>
#include <map>

namespace engine {

struct Messenger::Stream {
    QString name;
    StreamHandler handler;
    std::map<int, EventListener> listeners;
    int nextId = 1;
    bool active = false;
    QVariant arguments;

    template<typename F> void forEachListener(F &&f)
    {
        // Copy first: a listener may cancel itself or others while being called.
        const auto snapshot = listeners;
        for (const auto &[id, listener] : snapshot) {
            // Skips a listener cancelled earlier in the same round. One added during the round is
            // not in the copy and gets its first event next time.
            if (listener.context.isNull() || !listeners.contains(id))
                continue;
            f(listener);
        }
    }
};

Messenger::Messenger(QObject *parent) : QObject(parent)
{}
Messenger::~Messenger() = default;

void Messenger::setMethodHandler(const QString &channel, MethodHandler handler)
{
    if (handler)
        m_methodHandlers.insert(channel, std::make_shared<MethodHandler>(std::move(handler)));
    else
        m_methodHandlers.remove(channel);
}

bool Messenger::hasMethodHandler(const QString &channel) const
{
    return m_methodHandlers.contains(channel);
}

QCoro::Task<QVariant> Messenger::invokeMethod(QString channel, QString method, QVariant arguments)
{
    QPointer<Messenger> self(this);
    // Going through the event loop first means the handler does not run inside the caller's own
    // call. The messenger may be destroyed during the wait, hence the guarded pointer checked
    // before any member is used.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        throw MissingPluginException(channel, method);
    // Keep the handler alive for the whole call even if it is replaced meanwhile.
    const std::shared_ptr<MethodHandler> handler = m_methodHandlers.value(channel);
    if (!handler)
        throw MissingPluginException(channel, method);
    // The await is inside the try so that MethodNotImplemented is caught whether thrown at once or
    // from the task. Other exceptions pass on to the awaiting caller.
    try {
        QCoro::Task<QVariant> call = (*handler)(method, arguments);
        QVariant answer = co_await call;
        co_return answer;
    } catch (const MethodNotImplemented &) {
        throw MissingPluginException(channel, method);
    }
}

std::shared_ptr<Messenger::Stream> Messenger::stream(const QString &channel)
{
    auto &s = m_streams[channel];
    if (!s) {
        s = std::make_shared<Stream>();
        s->name = channel;
    }
    return s;
}

void Messenger::setStreamHandler(const QString &channel, StreamHandler handler)
{
    auto s = stream(channel);
    s->handler = std::move(handler);
    // Listeners that arrived before the plug-in registered start receiving now.
    if (!s->listeners.empty() && !s->active && s->handler.onListen) {
        s->active = true;
        s->handler.onListen(s->arguments, EventSink(s));
    }
}

int Messenger::listen(const QString &channel, const QVariant &arguments, EventListener listener)
{
    auto s = stream(channel);
    const int id = s->nextId++;
    // Read before the move below, which empties the listener.
    QObject *context = listener.context.data();
    s->listeners.emplace(id, std::move(listener));
    if (context) {
        connect(context, &QObject::destroyed, this, [this, channel, id] { cancel(channel, id); });
    }
    // Only the listener that starts the stream supplies its arguments; later ones join as it runs.
    // With no handler yet, the stream stays inactive, so the last arguments to arrive are those
    // setStreamHandler passes on.
    if (!s->active) {
        s->arguments = arguments;
        if (s->handler.onListen) {
            s->active = true;
            s->handler.onListen(arguments, EventSink(s));
        }
    }
    return id;
}

void Messenger::cancel(const QString &channel, int subscription)
{
    auto it = m_streams.find(channel);
    if (it == m_streams.end())
        return;
    auto s = *it;
    // An unknown or repeated id stops here, so cancelling by hand and then destroying the context
    // does not call onCancel twice.
    if (s->listeners.erase(subscription) == 0)
        return;
    if (s->listeners.empty() && s->active) {
        // Cleared before onCancel, so a listen made from inside it starts the stream afresh.
        s->active = false;
        if (s->handler.onCancel)
            s->handler.onCancel(s->arguments);
    }
}

void EventSink::success(const QVariant &event) const
{
    if (auto s = m_stream.lock())
        s->forEachListener([&](const EventListener &l) {
            if (l.onEvent)
                l.onEvent(event);
        });
}

void EventSink::error(const QString &code, const QString &message, const QVariant &details) const
{
    if (auto s = m_stream.lock()) {
        const PlatformException e(code, message, details);
        s->forEachListener([&](const EventListener &l) {
            if (l.onError)
                l.onError(e);
        });
    }
}

void EventSink::endOfStream() const
{
    // Drops the listeners without calling onCancel; the next listen finds the stream inactive and
    // calls onListen again.
    if (auto s = m_stream.lock()) {
        s->listeners.clear();
        s->active = false;
    }
}

} // namespace engine
