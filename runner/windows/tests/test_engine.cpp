// An engine library for the runner's tests. It keeps a log of every call the runner makes and
// acts out what a test asks for through KELVORY_TEST_ENGINE_MODE:
//   close      draw one frame, then close the main window
//   fonts      on the first frame, send the main window a font change, then close
//   resize     on the first frame, resize the main window, then close
//   autofill   on the first frame, call the autofill channel with fixed messages, then close
//   no_engine  refuse to start
//   no_view    start without a view
// The log goes to the file named by KELVORY_TEST_ENGINE_LOG, one line per event.
#include "engine_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Carries only the name it was requested under, so that the log can show which registrar a plugin
// received.
struct KelvoryPluginRegistrar {
    std::string name;
};

// Collects the answer to one message. CallAutofill keeps it on the stack, so the handler has to
// answer before it returns and must not keep the pointer.
struct KelvoryResponseHandle {
    std::vector<uint8_t> bytes;
    bool answered = false;
};

struct KelvoryEngine {
    HWND view = nullptr;
    KelvoryFrameCallback next_frame = nullptr;
    void* next_frame_data = nullptr;
    struct Handler {
        KelvoryMessageCallback callback;
        void* user_data;
    };
    std::map<std::string, Handler> channels;
    // Pointers to these are handed to the runner. A std::map leaves its elements in place when
    // others are added, so earlier pointers stay valid.
    std::map<std::string, KelvoryPluginRegistrar> registrars;
    // Set at the first draw message, so the mode is acted out once however many redraws are
    // requested.
    bool drawn = false;
};

namespace {
constexpr UINT kDrawMessage = WM_APP + 1;
// Windows calls ViewProc without an engine pointer, so it finds the engine here. Null before
// creation and after destruction, which makes ViewProc ignore draw messages.
KelvoryEngine* g_engine = nullptr;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // A std::string must not be built from null, so an unset variable reads the same as an empty
    // one.
    return value ? value : "";
}

// Opens and closes the file for each line, so what was logged survives if the process is
// terminated. Binary mode keeps the line end a single '\n', as RunProgram reads the file in binary
// too. Without a path nothing is logged.
void Log(const char* format, ...) {
    const std::string path = Env("KELVORY_TEST_ENGINE_LOG");
    FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
    if (!file) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

// Writes the high half first: for 0xc3, b >> 4 is 12, giving 'c', and b & 15 is 3, giving '3'.
std::string Hex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<const uint8_t*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    if (!text) {
        return out;
    }
    // With -1 the size includes the terminator: "abc" gives 4 and the string is resized to 3. A
    // size of 1 is an empty text and 0 a failure; both return an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
        out.resize(static_cast<size_t>(size - 1));
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string TextHex(const char* text) {
    return Hex(text, std::strlen(text));
}

// Calls the autofill channel the way the app would, with messages in the standard codec.
void CallAutofill(KelvoryEngine* engine) {
    // 07 marks a string and 0f is its length, 15 for fillCredentials. The length is written by
    // hand, so it must change along with the name.
    const std::string fill = "070f" + TextHex("fillCredentials");
    // The bytes after the name are the arguments: 00 is null, 0c00 an empty list, and 0d01 a map
    // with one entry, here "username" to "a". The last message announces a four-byte size and ends
    // before it.
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"checkPermission", "070f" + TextHex("checkPermission") + "00"},
        {"requestPermission", "0711" + TextHex("requestPermission") + "00"},
        {"fill-list", fill + "0c00"},
        {"fill-null", fill + "00"},
        {"fill-map", fill + "0d010708" + TextHex("username") + "070161"},
        {"unknown", "0704" + TextHex("fill") + "00"},
        {"malformed", "07ff"},
    };
    // The iterator is kept for the whole loop, so a handler must not remove its own channel while
    // it runs.
    auto found = engine->channels.find("com.kelvory/autofill");
    for (const auto& [name, hex] : calls) {
        if (found == engine->channels.end()) {
            Log("call %s no-handler", name);
            continue;
        }
        const std::vector<uint8_t> message = Bytes(hex);
        // A new handle for each call, so `answered` speaks for this message alone.
        KelvoryResponseHandle response;
        found->second.callback(found->second.user_data, message.data(), message.size(), &response);
        Log("call %s answered=%d reply=%s", name, response.answered ? 1 : 0,
            Hex(response.bytes.data(), response.bytes.size()).c_str());
    }
}

void Draw(KelvoryEngine* engine) {
    // By now the runner has put the view into its main window, so the parent is that window.
    HWND top = GetParent(engine->view);
    RECT placement{};
    GetWindowRect(top, &placement);
    RECT client{};
    GetClientRect(top, &client);
    // Logged before the callback runs, since the callback is what may show the window.
    Log("frame visible=%d", IsWindowVisible(top) ? 1 : 0);
    Log("client %ldx%ld", client.right, client.bottom);
    Log("placement %ld %ld %ld %ld", placement.left, placement.top, placement.right - placement.left,
        placement.bottom - placement.top);
    if (engine->next_frame) {
        KelvoryFrameCallback callback = engine->next_frame;
        // Cleared before the call, so a callback that asks for another frame does not have its
        // request wiped out.
        engine->next_frame = nullptr;
        callback(engine->next_frame_data);
    }
    Log("after-frame visible=%d", IsWindowVisible(top) ? 1 : 0);

    const std::string mode = Env("KELVORY_TEST_ENGINE_MODE");
    if (mode == "fonts") {
        // Sent, not posted: the main window has dealt with the font change before the close below
        // is queued.
        SendMessageW(top, WM_FONTCHANGE, 0, 0);
    } else if (mode == "resize") {
        // 800 by 600 is the outer size. The window gets its size message before this call returns,
        // so the view has had its chance to follow when both are measured.
        SetWindowPos(top, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        RECT view{};
        GetClientRect(top, &client);
        GetWindowRect(engine->view, &view);
        Log("resized client=%ldx%ld view=%ldx%ld", client.right, client.bottom, view.right - view.left,
            view.bottom - view.top);
    } else if (mode == "autofill") {
        CallAutofill(engine);
    }
    // Posted, so that Draw and ViewProc return before the window closes and the engine they are
    // using is destroyed.
    PostMessageW(top, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kDrawMessage && g_engine && !g_engine->drawn) {
        g_engine->drawn = true;
        Draw(g_engine);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void RegisterPlugin(const char* entry, KelvoryPluginRegistrar* registrar) {
    Log("plugin %s registrar=%s", entry, registrar ? registrar->name.c_str() : "(null)");
}
} // namespace

// C linkage keeps the exported names undecorated, so they can be found by their plain names.
#define KELVORY_EXPORT extern "C" __declspec(dllexport)

KELVORY_EXPORT KelvoryEngine* kelvory_engine_create(int width, int height,
                                                    const KelvoryEngineProject* project) {
    Log("create %dx%d", width, height);
    HMODULE self = nullptr;
    wchar_t loaded[MAX_PATH] = {};
    // Asks which module holds this very function, so the log shows the file Windows really loaded.
    // The reference count is left alone, so no FreeLibrary is needed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&kelvory_engine_create), &self);
    GetModuleFileNameW(self, loaded, MAX_PATH);
    Log("loaded %s", Narrow(loaded).c_str());
    Log("assets %s", Narrow(project->assets_path).c_str());
    Log("icu %s", Narrow(project->icu_data_path).c_str());
    Log("app %s", Narrow(project->app_library_path).c_str());
    Log("entry %s", project->entry_point ? project->entry_point : "(default)");
    Log("argc %d", project->entry_point_argc);
    for (int i = 0; i < project->entry_point_argc; ++i) {
        const char* arg = project->entry_point_argv[i];
        // Hex keeps each argument on one line of the log, even if it contains a line break.
        Log("arg %s", Hex(arg, std::strlen(arg)).c_str());
    }
    const std::string mode = Env("KELVORY_TEST_ENGINE_MODE");
    // Checked after the logging above, so a refused start still leaves the "create" line and the
    // paths behind.
    if (mode == "no_engine") {
        return nullptr;
    }
    // The caller owns the engine from here and gives it back to kelvory_engine_destroy. In no_view
    // mode it is returned with a null view.
    auto* engine = new KelvoryEngine;
    g_engine = engine;
    if (mode != "no_view") {
        WNDCLASSW view_class{};
        view_class.lpfnWndProc = ViewProc;
        view_class.hInstance = GetModuleHandleW(nullptr);
        view_class.lpszClassName = L"KelvoryTestView";
        RegisterClassW(&view_class);
        // A child without a parent yet, as an engine's view is until the runner embeds it.
        engine->view = CreateWindowExW(0, L"KelvoryTestView", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                       HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    return engine;
}

KELVORY_EXPORT void kelvory_engine_destroy(KelvoryEngine* engine) {
    // The parent has to be read before the view is destroyed. It records whether the main window
    // outlives the engine.
    HWND top = engine->view ? GetParent(engine->view) : nullptr;
    Log("destroy main-window-alive=%d", top && IsWindow(top) ? 1 : 0);
    if (engine->view) {
        DestroyWindow(engine->view);
    }
    g_engine = nullptr;
    delete engine;
}

KELVORY_EXPORT HWND kelvory_engine_view(KelvoryEngine* engine) {
    Log("view %s", engine->view ? "yes" : "none");
    return engine->view;
}

KELVORY_EXPORT int kelvory_engine_window_message(KelvoryEngine*, HWND, UINT message, WPARAM, LPARAM,
                                                 LRESULT*) {
    if (message == WM_FONTCHANGE) {
        Log("offered font-change");
    }
    // Zero leaves the message to the runner, and the result is not written.
    return 0;
}

KELVORY_EXPORT void kelvory_engine_force_redraw(KelvoryEngine* engine) {
    Log("redraw");
    // Posted, so drawing waits for the message loop and does not happen inside this call. Without
    // a running loop no frame is drawn.
    PostMessageW(engine->view, kDrawMessage, 0, 0);
}

KELVORY_EXPORT void kelvory_engine_reload_system_fonts(KelvoryEngine*) {
    Log("reload-fonts");
}

// Holds one callback at a time, and a later call replaces it. Draw uses it up, so it must be set
// before the draw message is handled.
KELVORY_EXPORT void kelvory_engine_set_next_frame_callback(KelvoryEngine* engine,
                                                           KelvoryFrameCallback callback, void* user_data) {
    Log("next-frame");
    engine->next_frame = callback;
    engine->next_frame_data = user_data;
}

KELVORY_EXPORT KelvoryPluginRegistrar* kelvory_engine_plugin_registrar(KelvoryEngine* engine,
                                                                       const char* name) {
    Log("registrar %s", name);
    // Creates the entry on the first request and finds it again later, so one name gives one
    // pointer. The engine owns it, and it dies with the engine.
    KelvoryPluginRegistrar& registrar = engine->registrars[name];
    registrar.name = name;
    return &registrar;
}

// A null callback removes the channel, and setting one again replaces it. The name is copied, but
// user_data is kept as a bare pointer and must stay valid until then.
KELVORY_EXPORT void kelvory_engine_set_message_callback(KelvoryEngine* engine, const char* channel,
                                                        KelvoryMessageCallback callback, void* user_data) {
    Log("channel %s %s", channel, callback ? "set" : "removed");
    if (callback) {
        engine->channels[channel] = {callback, user_data};
    } else {
        engine->channels.erase(channel);
    }
}

// No bytes still count as an answer, logged as answered=1 with an empty reply. A second answer is
// logged and replaces the first.
KELVORY_EXPORT void kelvory_engine_send_response(KelvoryEngine*, KelvoryResponseHandle* response,
                                                 const uint8_t* data, size_t size) {
    if (response->answered) {
        Log("second-answer");
    }
    response->answered = true;
    response->bytes.assign(data, data + size);
}

// #name turns the function name into text, so the logged name cannot differ from the exported one.
#define KELVORY_TEST_PLUGIN(name)                                                                            \
    KELVORY_EXPORT void name(KelvoryPluginRegistrar* registrar) {                                            \
        RegisterPlugin(#name, registrar);                                                                    \
    }
// These names match the plugin list in the startup test with kelvory_ before and _register after:
// mdns becomes kelvory_mdns_register.
KELVORY_TEST_PLUGIN(kelvory_mdns_register)
KELVORY_TEST_PLUGIN(kelvory_secure_storage_register)
KELVORY_TEST_PLUGIN(kelvory_local_auth_register)
KELVORY_TEST_PLUGIN(kelvory_passkeys_register)
KELVORY_TEST_PLUGIN(kelvory_screen_register)
KELVORY_TEST_PLUGIN(kelvory_tray_register)
KELVORY_TEST_PLUGIN(kelvory_url_launcher_register)
KELVORY_TEST_PLUGIN(kelvory_window_manager_register)
