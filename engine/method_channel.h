#pragma once

#include "engine/messenger.h"

namespace engine {

// A named channel for asynchronous calls: a method name and arguments in, a value out,
// or a PlatformException / MissingPluginException thrown through the coroutine.
class MethodChannel {
public:
    MethodChannel(Messenger *messenger, QString name);

    const QString &name() const { return m_name; }
    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &arguments = {}) const;
    void setMethodCallHandler(MethodHandler handler) const;

private:
    QPointer<Messenger> m_messenger;
    QString m_name;
};

} // namespace engine
