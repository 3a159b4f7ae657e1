/*
 * Builds the paths of the app's files from one folder and lends them, with the arguments, to the
 * engine as C strings.
 */
#include "project.h"

#include "utils.h"

EngineProject::EngineProject(const std::wstring& project_folder)
    : assets_path_(project_folder + L"\\assets"), icu_data_path_(project_folder + L"\\icudtl.dat"),
      app_library_path_(project_folder + L"\\app.so") {}

KelvoryEngineProject EngineProject::Describe() const {
    // The pointer array is a member so that it outlives this call; clearing it keeps a second call
    // from listing the arguments twice.
    argv_.clear();
    for (const std::string& argument : arguments_) {
        argv_.push_back(argument.c_str());
    }
    KelvoryEngineProject described{};
    described.assets_path = assets_path_.c_str();
    described.icu_data_path = icu_data_path_.c_str();
    described.app_library_path = app_library_path_.c_str();
    described.entry_point = nullptr;
    described.entry_point_argc = static_cast<int>(argv_.size());
    described.entry_point_argv = argv_.data();
    return described;
}

std::wstring ProjectFolderBesideExecutable() {
    const std::wstring dir = ExecutableDirectory();
    // An empty result passes the failure on; appending to it would give a path at the drive's
    // root.
    return dir.empty() ? std::wstring{} : dir + L"\\data";
}
