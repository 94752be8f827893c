#pragma once

#include "engine/event_channel.h"
#include "engine/method_channel.h"

// The application's way to the native plug-ins: the messenger of the engine that
// runs the module (a test messenger in tests).
class PlatformChannels {
public:
    static engine::Messenger *messenger();
    static void setMessenger(engine::Messenger *messenger);
    static engine::MethodChannel method(const QString &name);
    static engine::EventChannel events(const QString &name);
};
