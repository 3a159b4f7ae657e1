/*
 * Loads the engine library, binds its exports to typed function pointers and wraps one engine in a
 * controller that calls through them. Load yields a library only when every listed export
 * resolves, so ViewController calls the pointers unchecked. The controller keeps a reference to
 * the library, which must therefore outlive it: freeing the module earlier would leave its
 * destructor calling unloaded code.
 */
#include "engine_library.h"

#include "utils.h"

#include <cstdio>

namespace {
// Fn is deduced from the member passed as out, so each export name must be paired with the member
// of its own signature; the cast cannot check that.
template <typename Fn> bool Resolve(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!out) {
        std::fprintf(stderr, "[Runner] the engine library has no %s\n", name);
    }
    return out != nullptr;
}
} // namespace

std::unique_ptr<EngineLibrary> EngineLibrary::Load(const std::wstring& path) {
    // Searching the library's own folder for its dependencies requires a fully qualified path
    // here.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        std::fprintf(stderr, "[Runner] cannot load %s (error %lu)\n", WideToUtf8(path.c_str()).c_str(),
                     GetLastError());
        return nullptr;
    }
    // From here the object owns the module, so an incomplete library is unloaded on return.
    std::unique_ptr<EngineLibrary> lib(new EngineLibrary(module));
    // The chain stops at the first missing export, so only that one is reported.
    const bool complete =
        Resolve(module, "kelvory_engine_create", lib->create) &&
        Resolve(module, "kelvory_engine_destroy", lib->destroy) &&
        Resolve(module, "kelvory_engine_view", lib->view) &&
        Resolve(module, "kelvory_engine_window_message", lib->window_message) &&
        Resolve(module, "kelvory_engine_force_redraw", lib->force_redraw) &&
        Resolve(module, "kelvory_engine_reload_system_fonts", lib->reload_system_fonts) &&
        Resolve(module, "kelvory_engine_set_next_frame_callback", lib->set_next_frame_callback) &&
        Resolve(module, "kelvory_engine_plugin_registrar", lib->plugin_registrar) &&
        Resolve(module, "kelvory_engine_set_message_callback", lib->set_message_callback) &&
        Resolve(module, "kelvory_engine_send_response", lib->send_response);
    return complete ? std::move(lib) : nullptr;
}

EngineLibrary::~EngineLibrary() {
    FreeLibrary(module_);
}

FARPROC EngineLibrary::Symbol(const char* name) const {
    return GetProcAddress(module_, name);
}

ViewController::ViewController(const EngineLibrary& library, int width, int height,
                               const EngineProject& project)
    : library_(library) {
    const KelvoryEngineProject described = project.Describe();
    engine_ = library_.create(width, height, &described);
    // Without an engine both pointers stay null and the other methods do nothing; callers test
    // engine() and view() after construction.
    if (engine_) {
        view_ = library_.view(engine_);
    }
}

ViewController::~ViewController() {
    if (engine_) {
        library_.destroy(engine_);
    }
}

std::optional<LRESULT> ViewController::HandleTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                                                LPARAM lparam) {
    if (!engine_) {
        return std::nullopt;
    }
    // The result counts only when the engine returns non-zero; a handled message may well have the
    // result 0, hence the optional.
    LRESULT result = 0;
    if (library_.window_message(engine_, hwnd, message, wparam, lparam, &result)) {
        return result;
    }
    return std::nullopt;
}

void ViewController::ForceRedraw() {
    if (engine_) {
        library_.force_redraw(engine_);
    }
}

void ViewController::ReloadSystemFonts() {
    if (engine_) {
        library_.reload_system_fonts(engine_);
    }
}

void ViewController::SetNextFrameCallback(KelvoryFrameCallback callback, void* user_data) {
    if (engine_) {
        library_.set_next_frame_callback(engine_, callback, user_data);
    }
}
