// Runs every registered case (or those whose name contains the first argument) and ends with
// the line "N passed, N failed". With "--serve-window" it instead plays another program's login
// window for the autofill tests.
#include "test_helpers.h"
#include "test_support.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace runner_test {
namespace {
struct Case {
    const char* name;
    TestFunction function;
};
std::vector<Case>& Cases() {
    static std::vector<Case> cases;
    return cases;
}
bool g_failed = false;
} // namespace

int Register(const char* name, TestFunction function) {
    Cases().push_back({name, function});
    return 0;
}

void Fail(const char* file, int line, const std::string& what) {
    g_failed = true;
    const char* base = std::strrchr(file, '/');
    std::printf("  FAILED %s:%d: %s\n", base ? base + 1 : file, line, what.c_str());
    std::fflush(stdout);
}

std::string Show(const std::wstring& s) {
    std::string out = "L\"";
    for (wchar_t c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}
} // namespace runner_test

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wcscmp(argv[1], L"--serve-window") == 0) {
        return ServeLoginWindow();
    }
    // The same apartment the program's UI thread lives in.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string filter = argc > 1 ? WideToUtf8(argv[1]) : std::string{};
    int passed = 0;
    int failed = 0;
    for (const auto& test : runner_test::Cases()) {
        if (!filter.empty() && std::string(test.name).find(filter) == std::string::npos) {
            continue;
        }
        runner_test::g_failed = false;
        std::printf("%s\n", test.name);
        std::fflush(stdout);
        const ULONGLONG started = GetTickCount64();
        test.function();
        std::printf("  %s (%llu ms)\n", runner_test::g_failed ? "failed" : "ok", GetTickCount64() - started);
        (runner_test::g_failed ? failed : passed) += 1;
    }
    CoUninitialize();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
