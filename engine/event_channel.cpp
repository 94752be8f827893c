/*
 * Passes calls on to a Messenger under the channel's name, holding it weakly so that a channel may
 * outlive it.
 */
#include "engine/event_channel.h"

namespace engine {

EventChannel::EventChannel(Messenger *messenger, QString name) : m_messenger(messenger), m_name(std::move(name))
{}

void EventChannel::setStreamHandler(StreamHandler handler) const
{
    if (m_messenger)
        m_messenger->setStreamHandler(m_name, std::move(handler));
}

int EventChannel::listen(QObject *context, std::function<void(const QVariant &)> onEvent,
                         std::function<void(const PlatformException &)> onError, const QVariant &arguments) const
{
    // 0 cannot clash with a real subscription, because the messenger numbers them from 1.
    if (!m_messenger)
        return 0;
    return m_messenger->listen(m_name, arguments, EventListener{context, std::move(onEvent), std::move(onError)});
}

void EventChannel::cancel(int subscription) const
{
    if (m_messenger)
        m_messenger->cancel(m_name, subscription);
}

} // namespace engine
