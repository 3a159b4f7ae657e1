// The eight native plugins, registered with the engine in a fixed order.
#pragma once

#include "engine_library.h"

#include <array>

struct NativePlugin {
    // The name the engine gives the plugin's registrar for.
    const char* registration_name;
    // The plugin's registration entry point, exported by the engine library.
    const char* entry_point;
};

inline constexpr std::array<NativePlugin, 8> kNativePlugins{{
    {"kelvory_mdns", "kelvory_mdns_register"},
    {"kelvory_secure_storage", "kelvory_secure_storage_register"},
    {"kelvory_local_auth", "kelvory_local_auth_register"},
    {"kelvory_passkeys", "kelvory_passkeys_register"},
    {"kelvory_screen", "kelvory_screen_register"},
    {"kelvory_tray", "kelvory_tray_register"},
    {"kelvory_url_launcher", "kelvory_url_launcher_register"},
    {"kelvory_window_manager", "kelvory_window_manager_register"},
}};

// Hands every plugin the registrar for its own name; a plugin whose entry point is missing
// shows its absence only when the app uses it.
void RegisterNativePlugins(const ViewController& controller);
