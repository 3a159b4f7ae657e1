/*
 * Wraps one top-level window in an object and routes its messages to that object.
 * CreateNativeWindow passes `this` to the system, StaticWindowProc stores it with the window on
 * WM_NCCREATE, and later messages reach HandleWindowMessage through it until WM_NCDESTROY cuts the
 * link. The objects share one window class, registered on the first creation and removed when no
 * object is left. The counter and flag behind this have no locking, so the objects belong on one
 * thread.
 */
#include "win32_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

namespace {
constexpr wchar_t kWindowClassName[] = L"RUNNER_WIN32_WINDOW";
constexpr int kAppIconId = 101;
// Missing from mingw-w64's dwmapi.h.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

int g_live_windows = 0;
bool g_class_registered = false;

// Looked up at run time because older systems lack the function, and a direct import would keep
// the program from starting there. It has to be called while WM_NCCREATE is handled.
void EnableNonClientDpiScalingFor(HWND hwnd) {
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!user32) {
        return;
    }
    using EnableFn = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<EnableFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable) {
        enable(hwnd);
    }
    FreeLibrary(user32);
}

// Drops the fraction: 10 at a factor of 1.25 gives 12.
int Scale(int value, double factor) {
    return static_cast<int>(value * factor);
}
} // namespace

Win32Window::Win32Window() {
    ++g_live_windows;
}

Win32Window::~Win32Window() {
    // Lowered before the window is destroyed, so that the last object sees 0 in
    // DestroyNativeWindow and removes the class.
    --g_live_windows;
    // Inside a destructor the virtual hook resolves to this class's empty version, so a subclass
    // must release its own resources in its own destructor.
    DestroyNativeWindow();
}

// `origin` and `size` are logical units at 96 DPI; `origin`, unscaled, also picks the monitor. At
// 144 DPI the scale is 1.5, so {10, 10} and {1280, 720} become 15, 15 and 1920 by 1080 pixels.
bool Win32Window::CreateNativeWindow(const std::wstring& title, Point origin, Size size) {
    DestroyNativeWindow();
    if (!g_class_registered) {
        WNDCLASSW window_class{};
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = StaticWindowProc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kAppIconId));
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = kWindowClassName;
        RegisterClassW(&window_class);
        g_class_registered = true;
    }
    const HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
    const double scale = MonitorDpi(monitor) / 96.0;
    HWND window =
        CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                        Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale), nullptr,
                        nullptr, GetModuleHandleW(nullptr), this);
    if (!window) {
        return false;
    }
    ApplyTitleBarTheme(window);
    // If the hook refuses, the window stays open but hidden until the next creation or the
    // destructor destroys it.
    return OnWindowCreated();
}

bool Win32Window::ShowNativeWindow() {
    // ShowWindow reports whether the window was visible before, so showing a hidden window returns
    // false; this is not a success flag.
    return ShowWindow(window_handle_, SW_SHOWNORMAL) != 0;
}

void Win32Window::DestroyNativeWindow() {
    // Runs on each call, even with no window open, and again when DestroyWindow below leads back
    // here through WM_DESTROY. Overrides must cope with repeated calls.
    OnWindowDestroyed();
    if (window_handle_) {
        // The member is emptied first, so the nested call finds no window left to destroy.
        HWND window = window_handle_;
        window_handle_ = nullptr;
        DestroyWindow(window);
    }
    // Called again from inside DestroyWindow, while the window still exists, the unregistration
    // fails; the class then counts as registered until a later call succeeds.
    if (g_live_windows == 0 && g_class_registered &&
        UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr))) {
        g_class_registered = false;
    }
}

// Needs an open window. The parent is set before the move because a child's position is relative
// to its parent's client area. The handle is kept for WM_SIZE and WM_ACTIVATE.
void Win32Window::SetChildView(HWND content) {
    child_content_ = content;
    SetParent(content, window_handle_);
    const RECT frame = GetClientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::GetClientArea() const {
    RECT frame{};
    GetClientRect(window_handle_, &frame);
    return frame;
}

LRESULT CALLBACK Win32Window::StaticWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableNonClientDpiScalingFor(hwnd);
        // Stored here and not after CreateWindowExW, because more messages arrive before that call
        // returns and their handlers use the handle.
        self->window_handle_ = hwnd;
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        // The object may be gone before the last messages of its window arrive.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self = nullptr;
    }
    if (self) {
        return self->HandleWindowMessage(hwnd, message, wparam, lparam);
    }
    // Also takes the messages that arrive before WM_NCCREATE, when no object is stored yet.
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Win32Window::HandleWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DESTROY:
        // When the user closes the window, the handle is still held here. Clearing it keeps
        // DestroyNativeWindow from calling DestroyWindow on a window already being destroyed.
        window_handle_ = nullptr;
        DestroyNativeWindow();
        if (quit_on_close_) {
            PostQuitMessage(0);
        }
        return 0;
    case WM_SIZE: {
        const RECT frame = GetClientArea();
        if (child_content_) {
            MoveWindow(child_content_, frame.left, frame.top, frame.right - frame.left,
                       frame.bottom - frame.top, TRUE);
        }
        return 0;
    }
    case WM_ACTIVATE:
        // Passes the keyboard focus on to the child; otherwise keys would go to the frame.
        if (child_content_) {
            SetFocus(child_content_);
        }
        return 0;
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        // The suggested rectangle is already scaled for the new DPI. The size change brings a
        // WM_SIZE, which resizes the child.
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplyTitleBarTheme(hwnd);
        return 0;
    default:
        // The message's own window: after WM_DESTROY this object no longer holds it.
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

bool Win32Window::OnWindowCreated() {
    return true;
}

void Win32Window::OnWindowDestroyed() {}

// The stored value has the opposite sense: 0 gives true, other numbers give false. A missing value
// or one that is not a DWORD gives nullopt, which callers must keep apart from false.
std::optional<bool> ReadDarkAppMode() {
    DWORD light = 0;
    DWORD size = sizeof light;
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                     &light, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return light == 0;
}

void ApplyTitleBarTheme(HWND hwnd) {
    const std::optional<bool> dark = ReadDarkAppMode();
    if (!dark) {
        return;
    }
    // The attribute is read as a 4-byte BOOL, so a C++ bool cannot be passed directly. The result
    // is ignored: where the attribute is not supported, the title bar keeps its look.
    const BOOL value = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(hwnd, kUseImmersiveDarkMode, &value, sizeof value);
}

UINT MonitorDpi(HMONITOR monitor) {
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) {
        // 96 makes the scale 1.0, so a failed query leaves sizes unscaled.
        return 96;
    }
    return dpi_x;
}
