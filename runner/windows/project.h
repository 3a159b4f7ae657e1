// `EngineProject` (assets, `icudtl.dat`, `app.so` under the "data" folder beside the executable,
// resolved from `GetModuleFileNameW`; UTF-8 arguments), `WideToUtf8` (invalid UTF-16 gives an empty
// text), `Utf8ToWide`, `CollectCommandLineArgs`, `AttachDebugConsole`.
// What the runner hands to the engine: the folders and files of the app, and its arguments.
#pragma once

#include "engine_api.h"

#include <string>
#include <vector>

class EngineProject {
public:
    // `project_folder` holds the asset folder, the ICU data file and the app library.
    explicit EngineProject(const std::wstring& project_folder);

    const std::wstring& assets_path() const { return assets_path_; }
    const std::wstring& icu_data_path() const { return icu_data_path_; }
    const std::wstring& app_library_path() const { return app_library_path_; }
    const std::vector<std::string>& entry_point_arguments() const { return arguments_; }
    void set_entry_point_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

    // A view into this project, valid while the project lives unchanged.
    KelvoryEngineProject Describe() const;

private:
    std::wstring assets_path_;
    std::wstring icu_data_path_;
    std::wstring app_library_path_;
    std::vector<std::string> arguments_;
    mutable std::vector<const char*> argv_;
};

// The folder "data" beside the executable; resolved from the executable's own path so the
// working directory of whoever starts the program never decides what is loaded.
std::wstring ProjectFolderBesideExecutable();
