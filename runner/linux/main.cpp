// Starts the app: loads libapp.so from the folder "data" beside this executable (found
// through the executable's own path, never the working directory) and hands it the
// command line.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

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
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "kelvory_app_main"));
    if (!entry) {
        std::fprintf(stderr, "[Runner] %s has no entry point\n", lib.c_str());
        return 1;
    }
    return entry(argc, argv);
}
