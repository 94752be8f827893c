/*
 * Gives a plug-in its engine, messenger and view through a weak pointer to the engine, so all
 * three turn null once the engine is destroyed.
 */
#include "engine/plugin_registrar.h"

#include "engine/engine.h"

namespace engine {

PluginRegistrar::PluginRegistrar(Engine *engine, QString pluginName) : m_engine(engine), m_name(std::move(pluginName))
{}

Engine *PluginRegistrar::engine() const
{
    return m_engine;
}
Messenger *PluginRegistrar::messenger() const
{
    return m_engine ? m_engine->messenger() : nullptr;
}
QQuickWindow *PluginRegistrar::view() const
{
    return m_engine ? m_engine->view() : nullptr;
}

} // namespace engine
