// The C interface the runner and the engine library share (create with the project and a view size,
// view handle, window messages, redraw, next-frame callback, font reload, plugin registrars,
// message callbacks and replies on named channels); `EngineLibrary` loads it with `LoadLibraryExW`
// limited to its own folder and the system's (`SetDefaultDllDirectories` at start),
// `ViewController` owns one engine and its view.
// The C interface between the runner and the engine library (the app library in "data").
// Both sides are built apart, so only C types cross and each side frees what it allocates.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelvoryEngine KelvoryEngine;
typedef struct KelvoryPluginRegistrar KelvoryPluginRegistrar;
typedef struct KelvoryResponseHandle KelvoryResponseHandle;

typedef struct {
    const wchar_t* assets_path;
    const wchar_t* icu_data_path;
    const wchar_t* app_library_path;
    // Null: the app's default entry point.
    const char* entry_point;
    int entry_point_argc;
    // UTF-8 texts, the program name left out.
    const char* const* entry_point_argv;
} KelvoryEngineProject;

typedef void (*KelvoryFrameCallback)(void* user_data);
// `response` must be answered exactly once with kelvory_engine_send_response; an empty answer
// means "not implemented".
typedef void (*KelvoryMessageCallback)(void* user_data, const uint8_t* message, size_t message_size,
                                       KelvoryResponseHandle* response);
typedef void (*KelvoryPluginEntryPoint)(KelvoryPluginRegistrar* registrar);

// Starts the engine with a view of the given size; null when the engine cannot start.
typedef KelvoryEngine* (*KelvoryEngineCreateFn)(int width, int height, const KelvoryEngineProject* project);
typedef void (*KelvoryEngineDestroyFn)(KelvoryEngine* engine);
// The view's window; null when the engine could not create its view.
typedef HWND (*KelvoryEngineViewFn)(KelvoryEngine* engine);
// Non-zero when the engine handled the message and stored its result.
typedef int (*KelvoryEngineWindowMessageFn)(KelvoryEngine* engine, HWND hwnd, UINT message, WPARAM wparam,
                                            LPARAM lparam, LRESULT* result);
typedef void (*KelvoryEngineForceRedrawFn)(KelvoryEngine* engine);
typedef void (*KelvoryEngineReloadFontsFn)(KelvoryEngine* engine);
typedef void (*KelvoryEngineNextFrameFn)(KelvoryEngine* engine, KelvoryFrameCallback callback,
                                         void* user_data);
typedef KelvoryPluginRegistrar* (*KelvoryEngineRegistrarFn)(KelvoryEngine* engine, const char* plugin_name);
// A null callback removes the channel's handler.
typedef void (*KelvoryEngineSetMessageCallbackFn)(KelvoryEngine* engine, const char* channel,
                                                  KelvoryMessageCallback callback, void* user_data);
typedef void (*KelvoryEngineSendResponseFn)(KelvoryEngine* engine, KelvoryResponseHandle* response,
                                            const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
