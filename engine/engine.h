#pragma once

#include "engine/engine_project.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>

class QQmlComponent;
class QQmlEngine;

namespace engine {

class Messenger;
class PluginRegistrar;

// The UI engine the host starts: a QML engine with the application module's import
// path, the messenger of the plug-in channels, the plug-in registrars and the view the
// module's root is shown in.
class Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(EngineProject project, QObject *parent = nullptr);
    ~Engine() override;

    static Engine *fromQmlEngine(const QQmlEngine *qmlEngine);

    const EngineProject &project() const { return m_project; }
    QQmlEngine *qmlEngine() const { return m_qmlEngine.get(); }
    Messenger *messenger() const { return m_messenger; }
    QQuickWindow *view() const { return m_view; }
    void attachView(QQuickWindow *view);

    // The registrar of a named plug-in; the names are kept in the order first asked for.
    PluginRegistrar *registrarForPlugin(const QString &pluginName);
    QStringList registeredPlugins() const { return m_pluginOrder; }

    // Loads the application module and creates its entry point, whose start-up then runs
    // from the event loop. False, with the reason on the log, when the module cannot load.
    bool start();
    QObject *entrypoint() const { return m_entrypoint; }

    // Starts reading components' types on the QML engine's loader thread, in the order
    // given: the root view's, then those of what its first frame shows. The next runApp
    // finds them read while the caller went on meanwhile, and lets them go once its view
    // holds them.
    void preloadApp(const QList<QUrl> &sources);
    // Shows a QML component from the module as the view's only content.
    bool runApp(const QUrl &source);
    // Lets the view be shown with whatever it holds, for a start that could not build its
    // root view (so that the window still appears and can be closed).
    void runEmpty();
    QQuickItem *rootItem() const { return m_rootItem; }
    bool hasFirstFrame() const { return m_firstFrameReady; }

    // Lays out every text again against the system's current fonts.
    void reloadSystemFonts();

signals:
    // Once, when the module's root view is ready on screen (or, for a view that is
    // not exposed yet, ready to be drawn).
    void firstFrameReady();
    void systemFontsReloaded();

private:
    void awaitFirstFrame();
    void markFirstFrame();

    EngineProject m_project;
    std::unique_ptr<QQmlEngine> m_qmlEngine;
    Messenger *m_messenger = nullptr;
    QPointer<QQuickWindow> m_view;
    QPointer<QObject> m_entrypoint;
    QPointer<QQuickItem> m_rootItem;
    std::vector<std::unique_ptr<QQmlComponent>> m_preloading;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
    QStringList m_pluginOrder;
    bool m_firstFrameReady = false;
};

} // namespace engine
