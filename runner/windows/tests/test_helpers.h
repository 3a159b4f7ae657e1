// Processes, folders and windows for the Windows tests.
#pragma once

#include "utils.h"

#include <windows.h>

#include <string>
#include <vector>

inline constexpr wchar_t kLoginWindowTitle[] = L"Kelvory test login";

// The other program of the autofill tests: a login window with a disabled field, a user-name
// field and a password field, until it is closed (or after 60 s).
int ServeLoginWindow();

struct LoginWindow {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;
    HWND disabled = nullptr;
    HWND username = nullptr;
    HWND password = nullptr;
    bool Started() const { return window != nullptr; }
    // Closes the window and waits for its program to end.
    void Close();
};
// Starts this test program with "--serve-window" and finds its window.
LoginWindow StartLoginWindow();
// Another program's edit text, read back by window message.
std::wstring WindowText(HWND window);

struct RunResult {
    DWORD exit_code = 0;
    bool timed_out = false;
    std::vector<std::string> log;
    // The first log line that starts with `prefix`, or empty.
    std::string Line(const std::string& prefix) const;
    // Index of the first line that starts with `prefix`; -1 when absent.
    int IndexOf(const std::string& prefix) const;
};

// The folder of this test program; kelvory.exe and data\app.so are beside it.
std::wstring BuildFolder();
// A fresh empty folder under the system's temporary folder.
std::wstring MakeTempFolder();

// Runs `program` with the arguments after the program name, the test engine in `mode`, and
// returns its exit code and the test engine's log.
RunResult RunProgram(const std::wstring& program, const std::wstring& arguments, const std::string& mode,
                     const std::wstring& working_folder = L"");
