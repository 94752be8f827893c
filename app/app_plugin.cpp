#include "in_process_plugins.h"

#include <QQmlEngineExtensionPlugin>

extern void qml_register_types_Korvessa_App();
Q_GHS_KEEP_REFERENCE(qml_register_types_Korvessa_App)

// Loaded by the engine when it imports the module: installs the in-process facilities
// before the entry point runs.
class KorvessaAppPlugin : public QQmlEngineExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)
public:
    explicit KorvessaAppPlugin(QObject *parent = nullptr) : QQmlEngineExtensionPlugin(parent)
    {
        volatile auto registration = &qml_register_types_Korvessa_App;
        Q_UNUSED(registration);
    }

    void initializeEngine(QQmlEngine *, const char *) override { InProcessPlugins::registerAll(); }
};

#include "app_plugin.moc"
