/*
 * Converts text between UTF-16 and UTF-8, splits command lines, finds the program's folder and
 * opens a console. The command line goes from the system's splitter through WideToUtf8 one
 * argument at a time. Failures come back as empty results, so callers cannot tell them from empty
 * input.
 */
#include "utils.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <io.h>
#include <iostream>

void AttachDebugConsole() {
    // Fails when the process already has a console; the streams then stay as they are.
    if (!AllocConsole()) {
        return;
    }
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout)) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&unused, "CONOUT$", "w", stderr)) {
        _dup2(_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
}

std::vector<std::string> CommandLineArgsOf(const wchar_t* command_line) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(command_line, &argc);
    if (argv == nullptr) {
        return {};
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // An argument that is not valid UTF-16 becomes an empty string instead of being dropped,
        // so those after it keep their positions.
        args.push_back(WideToUtf8(argv[i]));
    }
    // The array and its strings are one block, freed by this single call once the copies are made.
    LocalFree(argv);
    return args;
}

std::vector<std::string> CollectCommandLineArgs() {
    return CommandLineArgsOf(GetCommandLineW());
}

std::string WideToUtf8(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    // The size includes the terminator: 0 means invalid text, 1 an empty string.
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<size_t>(size - 1), '\0');
    // The explicit length leaves the terminator out, so exactly size - 1 bytes are written.
    const int written =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(wcslen(text)), out.data(),
                            size - 1, nullptr, nullptr);
    if (written == 0) {
        return {};
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // The length -1 makes the conversion stop at the first NUL, whatever follows it in the string.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring out(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size) == 0) {
        return {};
    }
    // Here the terminator was converted too and is cut off: "user" gives size 5 and a result of
    // length 4.
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

std::wstring ExecutableDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        // A path that does not fit is cut and the buffer's full size returned, so only a smaller
        // result is complete. Otherwise the buffer doubles: 260, 520, 1040.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring{} : path.substr(0, slash);
}
