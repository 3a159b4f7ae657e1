// The engine library loaded at run time, and the view controller that owns one engine and its view.
#pragma once

#include "engine_api.h"
#include "project.h"

#include <memory>
#include <optional>
#include <string>

class EngineLibrary {
public:
    // Loads the library from an absolute path, looking for its own dependencies only in its
    // folder and the system's default folders. Null when the file or one of its exports is missing.
    static std::unique_ptr<EngineLibrary> Load(const std::wstring& path);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // An export beyond the engine calls (a plugin's registration entry point); null when absent.
    FARPROC Symbol(const char* name) const;

    KelvoryEngineCreateFn create = nullptr;
    KelvoryEngineDestroyFn destroy = nullptr;
    KelvoryEngineViewFn view = nullptr;
    KelvoryEngineWindowMessageFn window_message = nullptr;
    KelvoryEngineForceRedrawFn force_redraw = nullptr;
    KelvoryEngineReloadFontsFn reload_system_fonts = nullptr;
    KelvoryEngineNextFrameFn set_next_frame_callback = nullptr;
    KelvoryEngineRegistrarFn plugin_registrar = nullptr;
    KelvoryEngineSetMessageCallbackFn set_message_callback = nullptr;
    KelvoryEngineSendResponseFn send_response = nullptr;

private:
    explicit EngineLibrary(HMODULE module) : module_(module) {}
    HMODULE module_;
};

// Owns the engine (which runs the app) and the view the engine draws into.
class ViewController {
public:
    ViewController(const EngineLibrary& library, int width, int height, const EngineProject& project);
    ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    const EngineLibrary& library() const { return library_; }
    KelvoryEngine* engine() const { return engine_; }
    // Null when the engine has no view.
    HWND view() const { return view_; }

    std::optional<LRESULT> HandleTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void ForceRedraw();
    void ReloadSystemFonts();
    void SetNextFrameCallback(KelvoryFrameCallback callback, void* user_data);

private:
    const EngineLibrary& library_;
    KelvoryEngine* engine_ = nullptr;
    HWND view_ = nullptr;
};
