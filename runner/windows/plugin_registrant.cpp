/*
 * Looks up each listed plugin's entry point among the engine library's exports and calls it with
 * the engine's registrar for that plugin, skipping names not found.
 */
#include "plugin_registrant.h"

void RegisterNativePlugins(const ViewController& controller) {
    const EngineLibrary& library = controller.library();
    for (const NativePlugin& plugin : kNativePlugins) {
        KelvoryPluginRegistrar* registrar =
            library.plugin_registrar(controller.engine(), plugin.registration_name);
        auto entry = reinterpret_cast<KelvoryPluginEntryPoint>(
            reinterpret_cast<void*>(library.Symbol(plugin.entry_point)));
        if (entry) {
            entry(registrar);
        }
    }
}
