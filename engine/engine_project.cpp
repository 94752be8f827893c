/*
 * Derives the asset and import folders from one data folder and supplies the default entry type.
 */
#include "engine/engine_project.h"

#include <QCoreApplication>
#include <QDir>

namespace engine {

EngineProject EngineProject::fromDataFolder(const QString &dataFolder)
{
    QDir base(QCoreApplication::applicationDirPath());
    EngineProject project;
    // An absolute path is kept. A relative "data" beside an executable in /opt/app becomes
    // /opt/app/data, whatever the current directory is.
    project.dataFolder = QDir::cleanPath(base.absoluteFilePath(dataFolder));
    project.assetFolder = project.dataFolder + QStringLiteral("/assets");
    project.importPath = project.dataFolder + QStringLiteral("/qml");
    project.applicationModule = QStringLiteral("Korvessa.App");
    return project;
}

QString EngineProject::entrypointType() const
{
    return entrypoint.isEmpty() ? QStringLiteral("Main") : entrypoint;
}

} // namespace engine
