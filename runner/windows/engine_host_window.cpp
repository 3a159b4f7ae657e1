/*
 * Ties one engine to the main window and routes its channel messages to C++ handlers. When the
 * window is created, the engine and view are started, then the plugins, the messenger and the
 * autofill handler are set up on top. Window messages go to the engine first and reach the base
 * window only if it leaves them unhandled. Teardown runs the other way, autofill handler,
 * messenger, controller, because each uses the one after it.
 */
#include "engine_host_window.h"

#include "plugin_registrant.h"

#include <map>

namespace {
// Channel handlers on the engine's messenger. Each registered channel keeps its handler here,
// so the engine's callback finds it through the pointer it was given.
class EngineMessenger final : public ChannelMessenger {
public:
    explicit EngineMessenger(const ViewController& controller) : controller_(controller) {}
    // Takes the callbacks back while the engine still exists; they point at entries that vanish
    // with the map.
    ~EngineMessenger() override {
        for (auto& [channel, handler] : handlers_) {
            controller_.library().set_message_callback(controller_.engine(), channel.c_str(), nullptr,
                                                       nullptr);
        }
    }

    void SetHandler(const std::string& channel, ChannelHandler handler) override {
        const EngineLibrary& library = controller_.library();
        if (!handler) {
            // The engine drops the callback before the entry is erased, so it never holds a
            // pointer to a freed entry.
            library.set_message_callback(controller_.engine(), channel.c_str(), nullptr, nullptr);
            handlers_.erase(channel);
            return;
        }
        // Map nodes do not move when other channels are added, so the address given to the engine
        // stays valid until this channel is erased. Setting a channel again reuses its entry.
        Entry& entry = handlers_[channel];
        entry.owner = this;
        entry.handler = std::move(handler);
        library.set_message_callback(controller_.engine(), channel.c_str(), OnMessage, &entry);
    }

private:
    struct Entry {
        EngineMessenger* owner = nullptr;
        ChannelHandler handler;
    };

    static void OnMessage(void* user_data, const uint8_t* message, size_t size,
                          KelvoryResponseHandle* response) {
        auto* entry = static_cast<Entry*>(user_data);
        const ViewController& controller = entry->owner->controller_;
        // The reply may be called after OnMessage returns, but only while the ViewController
        // lives, since it is captured by reference.
        entry->handler(message, size, [&controller, response](const std::vector<uint8_t>& envelope) {
            controller.library().send_response(controller.engine(), response, envelope.data(),
                                               envelope.size());
        });
    }

    const ViewController& controller_;
    std::map<std::string, Entry> handlers_;
};

// The program's one autofill handler; it lives as long as the engine whose channel it serves.
std::unique_ptr<AutofillHandler> g_autofill_handler;
} // namespace

EngineHostWindow::EngineHostWindow(const EngineProject& project, const EngineLibrary& library)
    : project_(project), library_(library) {}

EngineHostWindow::~EngineHostWindow() {
    g_autofill_handler.reset();
    messenger_.reset();
    controller_.reset();
}

bool EngineHostWindow::OnWindowCreated() {
    if (!Win32Window::OnWindowCreated()) {
        return false;
    }
    const RECT frame = GetClientArea();
    // Users of a previous engine go before the assignment below, which destroys that engine.
    g_autofill_handler.reset();
    messenger_.reset();
    controller_ = std::make_unique<ViewController>(library_, frame.right - frame.left,
                                                   frame.bottom - frame.top, project_);
    // On failure the controller stays set; OnWindowDestroyed or the destructor releases it.
    if (!controller_->engine() || !controller_->view()) {
        return false;
    }
    RegisterNativePlugins(*controller_);
    messenger_ = std::make_unique<EngineMessenger>(*controller_);
    g_autofill_handler = std::make_unique<AutofillHandler>(*messenger_);
    SetChildView(controller_->view());
    // A lambda without captures converts to the C callback type, so the window travels as user
    // data.
    controller_->SetNextFrameCallback(
        [](void* self) { static_cast<EngineHostWindow*>(self)->ShowNativeWindow(); }, this);
    // Requested after the callback is set, so the resulting frame can show the window.
    controller_->ForceRedraw();
    return true;
}

void EngineHostWindow::OnWindowDestroyed() {
    if (controller_) {
        // The channel and its hook go first: they must never outlive the engine they serve.
        g_autofill_handler.reset();
        messenger_.reset();
        controller_.reset();
    }
    Win32Window::OnWindowDestroyed();
}

LRESULT EngineHostWindow::HandleWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (controller_) {
        if (std::optional<LRESULT> result =
                controller_->HandleTopLevelWindowProc(hwnd, message, wparam, lparam)) {
            return *result;
        }
    }
    // Reached only when the engine did not claim the message; the base window still gets it
    // afterwards.
    if (message == WM_FONTCHANGE && controller_) {
        controller_->ReloadSystemFonts();
    }
    return Win32Window::HandleWindowMessage(hwnd, message, wparam, lparam);
}
