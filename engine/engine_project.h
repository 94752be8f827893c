#pragma once

#include <QString>
#include <QStringList>

namespace engine {

// Where the application module and its resources lie, fixed when the host starts.
struct EngineProject {
    // Folder that ships next to the executable; relative paths are taken from there.
    QString dataFolder;
    // The module's assets (pictures, fonts, pages) inside the data folder.
    QString assetFolder;
    // QML import path inside the data folder on which the application module is found.
    QString importPath;
    // QML module URI of the application module.
    QString applicationModule;
    // Type in the module that serves as entry point; empty means "Main".
    QString entrypoint;
    // The process's arguments without the program name, UTF-8.
    QList<QByteArray> entrypointArguments;

    static EngineProject fromDataFolder(const QString &dataFolder);
    QString entrypointType() const;
};

} // namespace engine
