#pragma once

#include "engine/messenger.h"

namespace engine {

// A named broadcast stream from a plug-in to any number of listeners.
class EventChannel {
public:
    EventChannel(Messenger *messenger, QString name);

    const QString &name() const { return m_name; }
    void setStreamHandler(StreamHandler handler) const;
    // Returns a subscription to pass to cancel(); it also ends when context is destroyed.
    int listen(QObject *context, std::function<void(const QVariant &)> onEvent, std::function<void(const PlatformException &)> onError = {},
               const QVariant &arguments = {}) const;
    void cancel(int subscription) const;

private:
    QPointer<Messenger> m_messenger;
    QString m_name;
};

} // namespace engine
