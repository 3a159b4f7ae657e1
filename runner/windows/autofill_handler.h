// The native side of the autofill channel: remembers the last foreground window of another
// program and fills a user name and a password into its edit fields through UI Automation.
#pragma once

#include "automation.h"
#include "channel_messenger.h"
#include "standard_codec.h"
#include "window_system.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kAutofillChannel[] = "com.kelvory/autofill";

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
