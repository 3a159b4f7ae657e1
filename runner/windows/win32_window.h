// `Win32Window`: the window class `RUNNER_WIN32_WINDOW` (registered once, unregistered with the
// last object), creation scaled by `GetDpiForMonitor`, `WM_DPICHANGED`, the child view kept filling
// the client area and focused, quit on close, `ApplyTitleBarTheme` from "AppsUseLightTheme"
// (`ReadDarkAppMode`).
// The base of the runner's top-level window: class registration, DPI-scaled creation, the
// title bar's light or dark look, one child view filling the client area, quit on close.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden, with origin and size in logical pixels scaled to the DPI of
    // the monitor at `origin`. A window this object already has is destroyed first.
    bool CreateNativeWindow(const std::wstring& title, Point origin, Size size);
    bool ShowNativeWindow();
    void DestroyNativeWindow();

    HWND GetHandle() const { return window_handle_; }
    void SetChildView(HWND content);
    RECT GetClientArea() const;
    void SetQuitOnClose(bool quit_on_close) { quit_on_close_ = quit_on_close; }

    static LRESULT CALLBACK StaticWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

protected:
    virtual LRESULT HandleWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool OnWindowCreated();
    virtual void OnWindowDestroyed();

private:
    bool quit_on_close_ = false;
    HWND window_handle_ = nullptr;
    HWND child_content_ = nullptr;
};

// The user's app mode: true for dark, false for light, nothing when the value cannot be read.
std::optional<bool> ReadDarkAppMode();
// Sets the title bar's dark mode from the user's app mode; leaves it as it is when unreadable.
void ApplyTitleBarTheme(HWND hwnd);
// The DPI of a monitor (96 when it cannot be asked).
UINT MonitorDpi(HMONITOR monitor);
