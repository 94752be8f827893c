/*
 * Passes calls and handlers to a weakly held messenger under one channel name.
 */
#include "engine/method_channel.h"

namespace engine {

MethodChannel::MethodChannel(Messenger *messenger, QString name) : m_messenger(messenger), m_name(std::move(name))
{}

QCoro::Task<QVariant> MethodChannel::invokeMethod(const QString &method, const QVariant &arguments) const
{
    // Plain function, not a coroutine: this throws at the call itself, before a task exists.
    if (!m_messenger)
        throw MissingPluginException(m_name, method);
    return m_messenger->invokeMethod(m_name, method, arguments);
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) const
{
    if (m_messenger)
        m_messenger->setMethodHandler(m_name, std::move(handler));
}

} // namespace engine
