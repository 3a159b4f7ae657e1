// The main window: starts the engine with the app, registers the plugins, opens the autofill
// channel, embeds the engine's view and shows itself on the engine's first frame.
#pragma once

#include "autofill_handler.h"
#include "engine_library.h"
#include "project.h"
#include "win32_window.h"

#include <memory>

class EngineHostWindow : public Win32Window {
public:
    EngineHostWindow(const EngineProject& project, const EngineLibrary& library);
    ~EngineHostWindow() override;

protected:
    LRESULT HandleWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnWindowCreated() override;
    void OnWindowDestroyed() override;

private:
    EngineProject project_;
    const EngineLibrary& library_;
    std::unique_ptr<ViewController> controller_;
    std::unique_ptr<ChannelMessenger> messenger_;
};
