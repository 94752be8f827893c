#include "ui/controller_registry.h"

#include "ui/navigator.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRegistry, "korvessa.registry")

ControllerRegistry &ControllerRegistry::shared()
{
    static ControllerRegistry registry;
    return registry;
}

void ControllerRegistry::put(const QString &typeName, std::function<Controller *()> build, bool fenix)
{
    if (m_entries.contains(typeName)) {
        // A second registration is a programming error; the first stays, and so does the
        // controller it built.
        qCWarning(lcRegistry).noquote() << typeName << "registered twice; the first registration stays";
        return;
    }
    Entry &entry = m_entries[typeName];
    entry.build = std::move(build);
    entry.fenix = fenix;
}

Controller *ControllerRegistry::find(const QString &typeName)
{
    auto it = m_entries.find(typeName);
    if (it == m_entries.end())
        throw std::logic_error(QStringLiteral("%1 is not registered in the controller registry").arg(typeName).toStdString());
    if (!it->instance) {
        Controller *controller = it->build();
        // Looked up again below: a build function may itself look controllers up.
        it = m_entries.find(typeName);
        it->instance = controller;
        // A controller belongs to its screen: one looked up while a dialog or the loading
        // overlay is on top must outlive them.
        it->routeId = Navigator::shared().currentPageRouteId();
        qCDebug(lcRegistry).noquote() << typeName << "built";
        controller->onInit();
    }
    return it->instance;
}

bool ControllerRegistry::hasInstance(const QString &typeName) const
{
    const auto it = m_entries.constFind(typeName);
    return it != m_entries.cend() && it->instance;
}

void ControllerRegistry::disposeRoute(quint64 routeId)
{
    QList<Controller *> closing;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->instance && it->routeId == routeId) {
            closing.append(it->instance);
            qCDebug(lcRegistry).noquote() << it.key() << "disposed";
            if (!it->fenix) {
                // Without re-creation the entry goes with its controller.
                it = m_entries.erase(it);
                continue;
            }
            it->instance = nullptr;
            it->routeId = 0;
        }
        ++it;
    }
    for (Controller *controller : closing) {
        controller->onClose();
        controller->deleteLater();
    }
}

void ControllerRegistry::clear()
{
    for (auto &entry : m_entries)
        delete entry.instance.data();
    m_entries.clear();
}
