/*
 * Lets callers query and raise windows by handle through an interface; SystemWindows() hands out a
 * reference, not ownership.
 */
#pragma once

#include <windows.h>

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual bool Exists(HWND window) = 0;
    // 0 when the window is gone.
    virtual DWORD ProcessOf(HWND window) = 0;
    virtual DWORD CurrentProcess() = 0;
    virtual void BringToFront(HWND window) = 0;
};

WindowSystem& SystemWindows();
