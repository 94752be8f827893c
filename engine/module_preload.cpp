#include "engine/module_preload.h"

#include "engine/engine_project.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include <dlfcn.h>

namespace engine {

namespace {

// The library named by the module's qmldir ("plugin NAME" or "optional plugin NAME").
std::optional<std::filesystem::path> pluginLibrary(const std::filesystem::path &moduleFolder)
{
    std::ifstream qmldir(moduleFolder / "qmldir");
    std::string line;
    while (std::getline(qmldir, line)) {
        std::istringstream words(line);
        std::string word, name;
        words >> word;
        if (word == "optional")
            words >> word;
        if (word == "plugin" && words >> name)
            return moduleFolder / ("lib" + name + ".so");
    }
    return std::nullopt;
}

void preload(const std::filesystem::path &moduleFolder)
{
    const std::optional<std::filesystem::path> library = pluginLibrary(moduleFolder);
    if (!library)
        return;
    // Never closed: the engine's own load takes the same library, and a QML plug-in stays
    // loaded for the whole run.
    dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace

ModulePreload::ModulePreload(const EngineProject &project)
{
    QString module = project.applicationModule;
    module.replace(QLatin1Char('.'), QLatin1Char('/'));
    std::filesystem::path folder = (project.importPath + QLatin1Char('/') + module).toStdString();
    m_thread = std::thread([folder = std::move(folder)] { preload(folder); });
}

ModulePreload::~ModulePreload()
{
    m_thread.join();
}

} // namespace engine
