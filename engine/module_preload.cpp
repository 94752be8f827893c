#include "engine/module_preload.h"

#include "engine/engine_project.h"

#include <QByteArray>
#include <QFile>
#include <QLibraryInfo>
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
    // In the order the engine's first import asks for them: the application module, then
    // Qt's worker scripts, which every import of QtQml brings in. Their types live in a
    // library of their own (those of QtQml, its models and Qt Quick are in libraries the
    // program links), so that import loads their plug-in too.
    const QStringList folders{project.importPath + QLatin1Char('/') + module,
                              QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + QStringLiteral("/QtQml/WorkerScript")};
    m_thread = std::thread([folders] {
        // Never closed: the engine's own load takes the same library, and a QML plug-in
        // stays loaded for the whole run.
        for (const QString &folder : folders)
            if (const std::optional<QByteArray> library = pluginLibrary(folder))
                dlopen(library->constData(), RTLD_NOW | RTLD_LOCAL);
    });
}

ModulePreload::~ModulePreload()
{
    m_thread.join();
}

} // namespace engine
