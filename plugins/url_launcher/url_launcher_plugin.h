#pragma once

namespace engine {
class PluginRegistrar;
}

// Opens addresses in the user's default browser: "launch" {url} answers whether the
// desktop accepted it. Only http and https addresses are opened.
void UrlLauncherPluginRegisterWithRegistrar(engine::PluginRegistrar *registrar);
