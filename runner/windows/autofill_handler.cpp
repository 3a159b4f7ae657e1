/*
 * Fills a user name and password into the window of another program that was last in the
 * foreground. The foreground hook records that window and its process; a later channel call reads
 * the credentials, searches the window's edit fields through UI Automation and answers with a
 * success or error envelope. The hook's callback carries no object pointer, so it finds its
 * handler through a global that the constructor sets and the destructor clears. The target is
 * checked before the search and again before anything is written.
 */
#include "autofill_handler.h"

#include "utils.h"

#include <objbase.h>

namespace {
// The handler that the foreground hook reports to; the program has one at a time.
AutofillHandler* g_live_handler = nullptr;

class Win32WindowSystem final : public WindowSystem {
public:
    bool Exists(HWND window) override { return IsWindow(window) != FALSE; }
    DWORD ProcessOf(HWND window) override {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        return process;
    }
    DWORD CurrentProcess() override { return GetCurrentProcessId(); }
    void BringToFront(HWND window) override { SetForegroundWindow(window); }
};

// A missing key, a value that is not text and an empty text all give nullopt, which leaves the
// matching fields untouched.
std::optional<std::wstring> TextArgument(const EncodableValue& arguments, const char* key) {
    const EncodableValue* value = arguments.Find(key);
    const auto* text = value ? std::get_if<std::string>(value) : nullptr;
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return Utf8ToWide(*text);
}

enum class FillOutcome { kFilled, kNoTarget, kAxFailed, kNoFields, kFillFailed };

std::vector<uint8_t> EnvelopeFor(FillOutcome outcome) {
    switch (outcome) {
    case FillOutcome::kFilled:
        return EncodeSuccessEnvelope(EncodableValue());
    case FillOutcome::kNoTarget:
        return EncodeErrorEnvelope("NO_TARGET", "no_target");
    case FillOutcome::kAxFailed:
        return EncodeErrorEnvelope("AX_FAILED", "ax_failed");
    case FillOutcome::kNoFields:
        return EncodeErrorEnvelope("NO_FIELDS", "no_fields");
    case FillOutcome::kFillFailed:
        break;
    }
    return EncodeErrorEnvelope("FILL_FAILED", "fill_failed");
}

// One value and whether a field took it or refused it.
struct Slot {
    // Refers to the caller's optional without copying it, so the FillArguments must outlive the
    // slot.
    const std::optional<std::wstring>& value;
    bool set = false;
    bool refused = false;

    // A refusal does not end the search: the value stays wanted and is offered to the next
    // matching field.
    bool Wanted() const { return value.has_value() && !set; }
    void Offer(EditField& field) {
        if (field.SetValue(*value)) {
            set = true;
        } else {
            refused = true;
        }
    }
    // An earlier refusal no longer counts once another field has taken the value.
    bool Failed() const { return refused && !set; }
};
} // namespace

WindowSystem& SystemWindows() {
    static Win32WindowSystem windows;
    return windows;
}

AutofillHandler::AutofillHandler(ChannelMessenger& messenger, AutofillEnvironment environment)
    : messenger_(messenger), environment_(std::move(environment)) {
    messenger_.SetHandler(kAutofillChannel, [this](const uint8_t* message, size_t size, ChannelReply reply) {
        const std::optional<MethodCall> call = DecodeMethodCall(message, size);
        if (!call) {
            reply({});
            return;
        }
        HandleAutofillCall(*call, reply);
    });
    g_live_handler = this;
    if (environment_.install_foreground_hook) {
        // Out-of-context events arrive through the message loop of the thread that installs the
        // hook, so the handler must be created on a thread that pumps messages and destroyed on
        // that same thread.
        hook_ =
            SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                            OnForegroundWindowChanged, 0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    }
}

AutofillHandler::~AutofillHandler() {
    if (hook_) {
        UnhookWinEvent(hook_);
        hook_ = nullptr;
    }
    // A handler created later may have taken over the global; clearing it then would cut that one
    // off from foreground events.
    if (g_live_handler == this) {
        g_live_handler = nullptr;
    }
    // The registered lambda holds this, so it must be gone before the object is.
    messenger_.SetHandler(kAutofillChannel, nullptr);
}

void CALLBACK AutofillHandler::OnForegroundWindowChanged(HWINEVENTHOOK, DWORD, HWND window, LONG id_object,
                                                         LONG id_child, DWORD, DWORD) {
    if (g_live_handler) {
        g_live_handler->OnForeground(window, id_object, id_child);
    }
}

void AutofillHandler::OnForeground(HWND window, LONG id_object, LONG id_child) {
    // Accepts events about a window itself, not about a child element or another object in it.
    if (id_object != OBJID_WINDOW || id_child != CHILDID_SELF || window == nullptr) {
        return;
    }
    const DWORD process = environment_.windows->ProcessOf(window);
    // Process 0 means the window is already gone. Skipping this program's own windows keeps the
    // earlier target: going from a browser to this app leaves the browser as the one to fill.
    if (process != 0 && process != environment_.windows->CurrentProcess()) {
        target_ = window;
        target_process_ = process;
    }
}

void AutofillHandler::HandleAutofillCall(const MethodCall& call, const ChannelReply& reply) {
    if (call.method == "checkPermission") {
        reply(EncodeSuccessEnvelope(EncodableValue(true)));
    } else if (call.method == "requestPermission") {
        reply(EncodeSuccessEnvelope(EncodableValue()));
    } else if (call.method == "fillCredentials") {
        // Without this check, arguments of another shape would look like a call with both values
        // missing.
        if (!std::holds_alternative<EncodableMap>(call.arguments)) {
            reply(EncodeErrorEnvelope("INVALID_ARGS", "Expected map"));
            return;
        }
        FillArguments arguments;
        arguments.username = TextArgument(call.arguments, "username");
        arguments.password = TextArgument(call.arguments, "password");
        reply(FillTargetWindowFields(arguments));
    } else {
        reply({});
    }
}

// Compares the window's present owner with the recorded process, because a live handle alone does
// not prove it is still the same window.
bool AutofillHandler::TargetStillExists() {
    return target_ != nullptr && environment_.windows->Exists(target_) &&
           environment_.windows->ProcessOf(target_) == target_process_;
}

std::vector<uint8_t> AutofillHandler::FillTargetWindowFields(const FillArguments& arguments) {
    if (!TargetStillExists()) {
        return EnvelopeFor(FillOutcome::kNoTarget);
    }
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, for a thread already in such an apartment, also counts as success and needs its own
    // CoUninitialize. If the thread is in another kind of apartment the call fails, COM stays
    // usable, and there is nothing to undo.
    const bool initialised_here = SUCCEEDED(init);

    Slot username{arguments.username};
    Slot password{arguments.password};
    // Every automation object lives inside this block, so all are released before the
    // apartment is left.
    const FillOutcome searched = [&] {
        // Here kFilled means just that the search ran to its end; the slots tell afterwards what
        // was really filled.
        std::unique_ptr<UiAutomation> automation = environment_.create_automation();
        if (!automation) {
            return FillOutcome::kAxFailed;
        }
        std::unique_ptr<AutomationRoot> root = automation->ElementFromHandle(target_);
        if (!root) {
            return FillOutcome::kAxFailed;
        }
        std::unique_ptr<EditFieldList> fields = root->FindEditFields();
        // The search may take a while; the window may have closed and its handle been reused.
        if (!TargetStillExists()) {
            return FillOutcome::kNoTarget;
        }
        // A search that could not run gives null and is treated like a window without edit fields.
        const size_t count = fields ? fields->Count() : 0;
        // Stops early once both values are placed. With a single value given, the other slot is
        // never set, so the loop visits the remaining fields without writing to them.
        for (size_t i = 0; i < count && !(username.set && password.set); ++i) {
            std::unique_ptr<EditField> field = fields->At(i);
            if (!field || !field->IsEnabled()) {
                continue;
            }
            const bool is_password = field->IsPassword();
            if (!field->HasValuePattern()) {
                continue;
            }
            // Each value goes to the first enabled field of its kind that accepts it; once it is
            // set, later fields of that kind are left alone.
            Slot& slot = is_password ? password : username;
            if (slot.Wanted()) {
                slot.Offer(*field);
            }
        }
        return FillOutcome::kFilled;
    }();

    if (initialised_here) {
        CoUninitialize();
    }
    if (searched != FillOutcome::kFilled) {
        return EnvelopeFor(searched);
    }
    // The window is raised after a completed search even if a field refused its value or none was
    // found.
    environment_.windows->BringToFront(target_);
    // A refusal outweighs a success: a user name that was set and a password that was refused give
    // FILL_FAILED, though the user name stays in its field.
    if (username.Failed() || password.Failed()) {
        return EnvelopeFor(FillOutcome::kFillFailed);
    }
    if (username.set || password.set) {
        return EnvelopeFor(FillOutcome::kFilled);
    }
    // Also reached when the call carried neither value, since no slot was then wanted.
    return EnvelopeFor(FillOutcome::kNoFields);
}
