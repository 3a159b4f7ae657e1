/*
 * Starts other programs for the tests and collects what they did. RunProgram passes the log path
 * and mode to the test engine through the environment, waits for the process and loads the log,
 * which RunResult searches by line prefix. StartLoginWindow runs the test executable as a separate
 * process and finds its window and fields, and LoginWindow::Close ends it. ServeLoginWindow builds
 * that form, so the class name, title and control ids 1 to 3 must agree on both sides.
 */
#include "test_helpers.h"

#include <filesystem>
#include <fstream>

namespace {
LRESULT CALLBACK LoginProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}
} // namespace

int ServeLoginWindow() {
    WNDCLASSW login_class{};
    login_class.lpfnWndProc = LoginProc;
    login_class.hInstance = GetModuleHandleW(nullptr);
    login_class.lpszClassName = L"KelvoryTestLogin";
    RegisterClassW(&login_class);
    HWND window = CreateWindowExW(0, L"KelvoryTestLogin", kLoginWindowTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  50, 50, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        return 2;
    }
    const DWORD edit = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL;
    // For a child window the menu argument is its control id, by which StartLoginWindow finds the
    // field.
    HWND disabled = CreateWindowExW(0, L"EDIT", L"", edit | WS_DISABLED, 10, 10, 200, 24, window,
                                    reinterpret_cast<HMENU>(1), nullptr, nullptr);
    CreateWindowExW(0, L"EDIT", L"", edit, 10, 50, 200, 24, window, reinterpret_cast<HMENU>(2), nullptr,
                    nullptr);
    CreateWindowExW(0, L"EDIT", L"", edit | ES_PASSWORD, 10, 90, 200, 24, window, reinterpret_cast<HMENU>(3),
                    nullptr, nullptr);
    (void)disabled;
    // Ends the process after a minute if the test that started it never closes the window.
    SetTimer(window, 1, 60000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER) {
            // Leads to WM_DESTROY in LoginProc, whose quit message ends this loop.
            DestroyWindow(window);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

// Asks the window to close, then terminates the process if it is still running after ten seconds.
// Both parts are reset, so a second call does nothing, and a process whose window was never found
// is still ended.
void LoginWindow::Close() {
    if (window) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        window = nullptr;
    }
    if (process.hProcess) {
        if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 3);
        }
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        process = {};
    }
}

LoginWindow StartLoginWindow() {
    LoginWindow login;
    // CreateProcessW may write to the command line, so it needs a string that can be changed. The
    // quotes keep a path with spaces together.
    std::wstring command = L"\"" + BuildFolder() + L"\\runner_tests.exe\" --serve-window";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &login.process)) {
        return login;
    }
    // Up to 200 tries of 50 ms, about ten seconds. Another process may show a window of the same
    // class and title, so the process id must match too.
    for (int i = 0; i < 200 && !login.window; ++i) {
        Sleep(50);
        HWND found = FindWindowW(L"KelvoryTestLogin", kLoginWindowTitle);
        DWORD process = 0;
        GetWindowThreadProcessId(found, &process);
        if (found && process == login.process.dwProcessId) {
            login.window = found;
        }
    }
    if (login.window) {
        login.disabled = GetDlgItem(login.window, 1);
        login.username = GetDlgItem(login.window, 2);
        login.password = GetDlgItem(login.window, 3);
    }
    return login;
}

std::wstring WindowText(HWND window) {
    wchar_t buffer[256] = {};
    // GetWindowTextW cannot read a control in another process, while WM_GETTEXT can. At most 255
    // characters and the terminator fit.
    SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

std::string RunResult::Line(const std::string& prefix) const {
    const int i = IndexOf(prefix);
    return i < 0 ? std::string{} : log[static_cast<size_t>(i)];
}

int RunResult::IndexOf(const std::string& prefix) const {
    for (size_t i = 0; i < log.size(); ++i) {
        // Searching backwards from position 0 tests only the start of the line: "frame" matches
        // "frame visible=0" but not "next-frame".
        if (log[i].rfind(prefix, 0) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::wstring BuildFolder() {
    return ExecutableDirectory();
}

std::wstring MakeTempFolder() {
    static int counter = 0;
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    for (;;) {
        const std::wstring folder = std::wstring(base) + L"kelvory-runner-test-" +
                                    std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(++counter);
        // Fails if the folder exists, for example from an earlier process with the same id; the
        // next number is then tried.
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return folder;
        }
    }
}

RunResult RunProgram(const std::wstring& program, const std::wstring& arguments, const std::string& mode,
                     const std::wstring& working_folder) {
    RunResult result;
    const std::wstring log_path = MakeTempFolder() + L"\\engine.log";
    // Set in this process and inherited by the child. Two runs at once would overwrite each
    // other's values.
    SetEnvironmentVariableW(L"KELVORY_TEST_ENGINE_LOG", log_path.c_str());
    SetEnvironmentVariableW(L"KELVORY_TEST_ENGINE_MODE", Utf8ToWide(mode).c_str());
    std::wstring command = L"\"" + program + L"\"";
    if (!arguments.empty()) {
        command += L" " + arguments;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        working_folder.empty() ? nullptr : working_folder.c_str(), &startup, &process)) {
        // With an empty log, this marks a program that could not be started.
        result.exit_code = 0xFFFFFFFF;
        return result;
    }
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process.hProcess, 99);
        // Termination only begins with the call above. Without this wait the exit code could still
        // read as running.
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &result.exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    // If the engine never logged, there is no file, the loop does not run and the log stays empty.
    std::ifstream log(std::filesystem::path(log_path), std::ios::binary);
    std::string line;
    while (std::getline(log, line)) {
        result.log.push_back(line);
    }
    return result;
}
