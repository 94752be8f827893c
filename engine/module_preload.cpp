#include "engine/module_preload.h"

#include "engine/engine_project.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

#include <dlfcn.h>

namespace engine {

namespace {

// The library named by the module's qmldir ("plugin NAME" or "optional plugin NAME").
std::optional<QByteArray> pluginLibrary(const QString &moduleFolder)
{
    QFile qmldir(moduleFolder + QStringLiteral("/qmldir"));
    if (!qmldir.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray contents = qmldir.readAll();
    for (const QByteArray &line : contents.split('\n')) {
        QList<QByteArray> words = line.simplified().split(' ');
        if (words.value(0) == "optional")
            words.removeFirst();
        if (words.size() >= 2 && words.at(0) == "plugin")
            return QFile::encodeName(moduleFolder) + "/lib" + words.at(1) + ".so";
    }
    return std::nullopt;
}

} // namespace

ModulePreload::ModulePreload(const EngineProject &project)
{
    QString module = project.applicationModule;
    module.replace(QLatin1Char('.'), QLatin1Char('/'));
    m_thread = std::thread([folder = project.importPath + QLatin1Char('/') + module] {
        // Never closed: the engine's own load takes the same library, and a QML plug-in
        // stays loaded for the whole run.
        if (const std::optional<QByteArray> library = pluginLibrary(folder))
            dlopen(library->constData(), RTLD_NOW | RTLD_LOCAL);
    });
}

ModulePreload::~ModulePreload()
{
    m_thread.join();
}

} // namespace engine
