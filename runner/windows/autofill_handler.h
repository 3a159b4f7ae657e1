// The native side of the autofill channel: remembers the last foreground window of another
// program and fills a user name and a password into its edit fields through UI Automation.
#pragma once

#include "automation.h"
#include "standard_codec.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kAutofillChannel[] = "com.kelvory/autofill";

// Answers one message exactly once; an empty answer means "not implemented".
using ChannelReply = std::function<void(const std::vector<uint8_t>& envelope)>;
using ChannelHandler = std::function<void(const uint8_t* message, size_t size, ChannelReply reply)>;

class ChannelMessenger {
public:
    virtual ~ChannelMessenger() = default;
    // An empty handler removes the channel's handler.
    virtual void SetHandler(const std::string& channel, ChannelHandler handler) = 0;
};

// The windows of other programs as the fill sees them.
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

struct AutofillEnvironment {
    WindowSystem* windows = &SystemWindows();
    std::function<std::unique_ptr<UiAutomation>()> create_automation = CreateSystemUiAutomation;
    // Off in tests that deliver foreground changes themselves.
    bool install_foreground_hook = true;
};

struct FillArguments {
    std::optional<std::wstring> username;
    std::optional<std::wstring> password;
};

class AutofillHandler {
public:
    explicit AutofillHandler(ChannelMessenger& messenger, AutofillEnvironment environment = {});
    ~AutofillHandler();
    AutofillHandler(const AutofillHandler&) = delete;
    AutofillHandler& operator=(const AutofillHandler&) = delete;

    void HandleAutofillCall(const MethodCall& call, const ChannelReply& reply);
    // The reply envelope of a fill.
    std::vector<uint8_t> FillTargetWindowFields(const FillArguments& arguments);

    // The system's foreground event procedure; acts for the live handler.
    static void CALLBACK OnForegroundWindowChanged(HWINEVENTHOOK hook, DWORD event, HWND window,
                                                   LONG id_object, LONG id_child, DWORD event_thread,
                                                   DWORD event_time);

    HWND target() const { return target_; }

private:
    void OnForeground(HWND window, LONG id_object, LONG id_child);
    bool TargetStillExists();

    ChannelMessenger& messenger_;
    AutofillEnvironment environment_;
    HWINEVENTHOOK hook_ = nullptr;
    // A raw handle of another program's window, kept with its process so a handle that was
    // reused for a window of another program is not taken for it.
    HWND target_ = nullptr;
    DWORD target_process_ = 0;
};
