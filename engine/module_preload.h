#pragma once

#include <thread>

namespace engine {

struct EngineProject;

// Loads the application module's QML plug-in, with the libraries only it needs, and that
// of Qt's worker scripts, on a thread of its own while the UI thread makes the QML engine.
// Mapping and relocating them takes a few milliseconds of every start, which the
// engine's import would otherwise spend with the UI thread waiting for it. The import's
// own load of a plug-in waits for this one (the dynamic loader takes one load at a time)
// and finds it done. Made after the application object: its connection to the display
// loads the platform's plug-ins, which would wait for this one in turn. Nothing is lost
// where a plug-in cannot be loaded here: the engine's import loads it and reports why not.
class ModulePreload {
public:
    explicit ModulePreload(const EngineProject &project);
    ~ModulePreload();
    ModulePreload(const ModulePreload &) = delete;
    ModulePreload &operator=(const ModulePreload &) = delete;

private:
    std::thread m_thread;
};

} // namespace engine
