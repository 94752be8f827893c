#pragma once

#include <QPointer>
#include <QString>

class QQuickWindow;

namespace engine {

class Engine;
class Messenger;

// What a native plug-in receives at registration: the messenger to install its
// handlers on and the view it serves.
class PluginRegistrar {
public:
    PluginRegistrar(Engine *engine, QString pluginName);

    const QString &pluginName() const { return m_name; }
    Engine *engine() const;
    Messenger *messenger() const;
    QQuickWindow *view() const;

private:
    QPointer<Engine> m_engine;
    QString m_name;
};

} // namespace engine
