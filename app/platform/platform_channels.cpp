/*
 * Keeps one messenger for the whole process and builds channels over it on request, so
 * setMessenger has to come first; the pointer turns null when the messenger is destroyed.
 */
#include "platform/platform_channels.h"

#include <QPointer>

namespace {
QPointer<engine::Messenger> &current()
{
    static QPointer<engine::Messenger> messenger;
    return messenger;
}
} // namespace

engine::Messenger *PlatformChannels::messenger()
{
    return current();
}
void PlatformChannels::setMessenger(engine::Messenger *messenger)
{
    current() = messenger;
}
engine::MethodChannel PlatformChannels::method(const QString &name)
{
    return {current(), name};
}
engine::EventChannel PlatformChannels::events(const QString &name)
{
    return {current(), name};
}
