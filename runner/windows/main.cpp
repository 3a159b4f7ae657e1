// The Windows program: prepares the process, opens the main window with the engine and runs the
// message loop until the window is closed.
#include "engine_host_window.h"
#include "engine_library.h"
#include "project.h"
#include "utils.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    // Libraries loaded from now on come from the system or from the folder of the library that
    // asks for them, never from the working directory or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);

    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        AttachDebugConsole();
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    const std::wstring folder = ProjectFolderBesideExecutable();
    if (folder.empty()) {
        std::fprintf(stderr, "[Runner] cannot resolve the executable's folder\n");
        CoUninitialize();
        return 1;
    }
    EngineProject project(folder);
    project.set_entry_point_arguments(CollectCommandLineArgs());

    std::unique_ptr<EngineLibrary> library = EngineLibrary::Load(project.app_library_path());
    if (!library) {
        CoUninitialize();
        return 1;
    }
    auto window = std::make_unique<EngineHostWindow>(project, *library);
    if (!window->CreateNativeWindow(L"Kelvory", {10, 10}, {1280, 720})) {
        window.reset();
        CoUninitialize();
        return 1;
    }
    window->SetQuitOnClose(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The window releases the engine and every COM object of the autofill channel, so it goes
    // before the apartment is left.
    window.reset();
    library.reset();
    CoUninitialize();
    return 0;
}
