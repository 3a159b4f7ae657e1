// Starts the app: loads libapp.so from the folder "data" beside this executable (found
// through the executable's own path, never the working directory) and hands it the command
// line. The app's exit code is the program's: 0 after its event loop, 1 when it or its window
// cannot be created; a missing or broken app library gives 1 as well.
#include "runner/linux/command_line.h"

#include <dlfcn.h>
#include <langinfo.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace {
std::string executableDir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(buf, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}
} // namespace

int main(int argc, char** argv) {
    const std::string dir = executableDir();
    if (dir.empty()) {
        std::fprintf(stderr, "[Runner] cannot resolve the executable's folder\n");
        return 1;
    }
    const std::string lib = dir + "/data/libapp.so";
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "[Runner] cannot load %s: %s\n", lib.c_str(), dlerror());
        return 1;
    }
    using Entry = int (*)(int, char**, int, const char* const*);
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "kelvory_app_main"));
    if (!entry) {
        std::fprintf(stderr, "[Runner] %s has no entry point\n", lib.c_str());
        return 1;
    }
    std::setlocale(LC_CTYPE, "");
    const std::vector<std::string> args =
        kelvory::runner::collectCommandLineArgs(argc, argv, nl_langinfo(CODESET));
    std::vector<const char*> pointers;
    pointers.reserve(args.size());
    for (const auto& a : args) {
        pointers.push_back(a.c_str());
    }
    return entry(argc, argv, static_cast<int>(pointers.size()), pointers.data());
}
