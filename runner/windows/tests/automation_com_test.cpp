// The COM side of UI Automation, with this test's own objects registered under the system's
// class id in place of the system's (which wine does not have).
#include "autofill_handler.h"
#include "test_support.h"
#include "uia_interfaces.h"

#include <objbase.h>
#include <oleauto.h>

#include <memory>
#include <string>
#include <vector>

using namespace kelvory_uia;

namespace {
// The one handle that FixedWindows and FakeAutomation both accept.
const HWND kTarget = reinterpret_cast<HWND>(0x5050);
int g_live = 0; // fake COM objects not yet released

// Reference counting shared by the fake COM objects. Each counts itself in g_live until its last
// reference is released, so a forgotten Release shows up as a number above 0.
template <typename Interface> class Fake : public Interface {
public:
    Fake() { ++g_live; }
    virtual ~Fake() { --g_live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Only IUnknown is answered here; the specific interfaces are handed out directly through
        // the out parameters of the methods that create them.
        if (riid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ no longer exists once the object has deleted
        // itself.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    // Starts at 1: the reference that comes with new belongs to whoever receives the pointer, so
    // the creating methods do not call AddRef.
    ULONG refs_ = 1;
};

// Results are kept apart from values, so a getter can deliver a value and a failure code at the
// same time.
struct FieldState {
    bool enabled = true;
    bool password = false;
    bool pattern = true;
    HRESULT enabled_result = S_OK;
    HRESULT password_result = S_OK;
    HRESULT set_result = S_OK;
    bool null_element = false;
    std::wstring value = L"<untouched>";
};

// The fields and the two results steer the fakes; the condition members and the scope record what
// the search was asked for.
struct Scene {
    std::vector<FieldState> fields;
    HRESULT root_result = S_OK;
    HRESULT find_result = S_OK;
    int condition_property = 0;
    VARTYPE condition_type = VT_EMPTY;
    int condition_value = 0;
    int scope = 0;
};
// COM creates the automation object through the class factory, which has no parameter for test
// data, so the fakes reach the scene through this pointer.
Scene* g_scene = nullptr;

class FakeCondition final : public Fake<IUIAutomationCondition> {};

class FakePattern final : public Fake<IUIAutomationValuePattern> {
public:
    // Refers to the state inside the scene, so the written value is still there after the pattern
    // has been released.
    explicit FakePattern(FieldState& field) : field_(field) {}
    HRESULT STDMETHODCALLTYPE SetValue(BSTR value) override {
        if (FAILED(field_.set_result)) {
            return field_.set_result;
        }
        // The length comes from the BSTR itself and not from a search for a terminator, so the
        // whole string is compared, embedded nulls included.
        field_.value.assign(value, SysStringLen(value));
        return S_OK;
    }

private:
    FieldState& field_;
};

// Arrays create elements and elements create arrays, so GetElement is defined further down, where
// FakeElement is complete.
class FakeElement;

class FakeArray final : public Fake<IUIAutomationElementArray> {
public:
    HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
        *length = static_cast<int>(g_scene->fields.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) override;
};

class FakeElement final : public Fake<IUIAutomationElement> {
public:
    explicit FakeElement(FieldState* field) : field_(field) {}
    HRESULT STDMETHODCALLTYPE FindAll(int scope, IUIAutomationCondition* condition,
                                      IUIAutomationElementArray** found) override {
        // Recorded before any failure, so the scope is known even for a search that returns an
        // error.
        g_scene->scope = scope;
        *found = nullptr;
        // A set find_result wins; otherwise a missing condition is refused with E_INVALIDARG.
        if (!condition || FAILED(g_scene->find_result)) {
            return FAILED(g_scene->find_result) ? g_scene->find_result : E_INVALIDARG;
        }
        *found = new FakeArray;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid, void** pattern) override {
        *pattern = nullptr;
        // A wrong pattern id or interface id looks the same as a field without the pattern, so the
        // caller has to check the pointer as well as the result.
        if (!field_->pattern || pattern_id != kValuePatternId || riid != kIUIAutomationValuePattern) {
            return S_OK; // no such pattern: success with nothing, as the system answers
        }
        *pattern = static_cast<IUIAutomationValuePattern*>(new FakePattern(*field_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* enabled) override {
        *enabled = field_->enabled;
        // The value is written even when the result is a failure, so a caller that ignores the
        // result would take it as valid.
        return field_->enabled_result;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* password) override {
        *password = field_->password;
        return field_->password_result;
    }

private:
    FieldState* field_;
};

// A null element comes with S_OK, which makes the caller check the pointer too. An index outside
// the list throws from at().
HRESULT STDMETHODCALLTYPE FakeArray::GetElement(int index, IUIAutomationElement** element) {
    FieldState& field = g_scene->fields.at(static_cast<size_t>(index));
    *element = field.null_element ? nullptr : new FakeElement(&field);
    return S_OK;
}

class FakeAutomation final : public Fake<IUIAutomation> {
public:
    HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND hwnd, IUIAutomationElement** element) override {
        *element = nullptr;
        if (hwnd != kTarget || FAILED(g_scene->root_result)) {
            return E_FAIL;
        }
        // The root is searched but is not one of the scene's fields, so it gets a state of its
        // own, static so that it outlives the element.
        static FieldState root_state;
        *element = new FakeElement(&root_state);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property_id, VARIANT value,
                                                      IUIAutomationCondition** condition) override {
        g_scene->condition_property = property_id;
        // The type is kept beside the value because lVal means something only when the variant
        // holds a VT_I4.
        g_scene->condition_type = value.vt;
        g_scene->condition_value = value.lVal;
        *condition = new FakeCondition;
        return S_OK;
    }
};

class FakeFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that must not delete itself, so the counts are fixed numbers
    // and COM's references to it do not show in g_live.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Gives out a new automation object per call, already holding the caller's reference, and
    // refuses aggregation and any other interface.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        *out = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        if (riid != kIUIAutomation) {
            return E_NOINTERFACE;
        }
        *out = static_cast<IUIAutomation*>(new FakeAutomation);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

class FixedWindows final : public WindowSystem {
public:
    bool Exists(HWND window) override { return window == kTarget; }
    // The target's process differs from the current one, 4242 against 1, so the handler accepts it
    // as another program's window.
    DWORD ProcessOf(HWND window) override { return window == kTarget ? 4242 : 0; }
    DWORD CurrentProcess() override { return 1; }
    void BringToFront(HWND) override {}
};

// The reply is taken directly from FillTargetWindowFields, so no channel is needed.
class NullMessenger final : public ChannelMessenger {
public:
    void SetHandler(const std::string&, ChannelHandler) override {}
};

// Fills through CreateSystemUiAutomation with the fake class registered.
MethodReply FillThroughCom(Scene& scene, const wchar_t* username, const wchar_t* password) {
    g_scene = &scene;
    // Static, so the factory stays alive as long as COM may hold the registered pointer.
    static FakeFactory factory;
    DWORD cookie = 0;
    const HRESULT registered =
        CoRegisterClassObject(kCUIAutomation, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    CHECK(SUCCEEDED(registered));
    FixedWindows windows;
    NullMessenger messenger;
    AutofillEnvironment environment;
    environment.windows = &windows;
    environment.install_foreground_hook = false;
    AutofillHandler handler(messenger, environment);
    AutofillHandler::OnForegroundWindowChanged(nullptr, EVENT_SYSTEM_FOREGROUND, kTarget, OBJID_WINDOW,
                                               CHILDID_SELF, 0, 0);
    FillArguments arguments;
    // A null pointer leaves the argument as FillArguments initialises it, which differs from
    // passing empty text.
    if (username) {
        arguments.username = username;
    }
    if (password) {
        arguments.password = password;
    }
    const std::optional<MethodReply> reply = DecodeEnvelope(handler.FillTargetWindowFields(arguments));
    if (SUCCEEDED(registered)) {
        // Ends the registration, so that the next call registers afresh and other tests do not get
        // the fake class.
        CoRevokeClassObject(cookie);
    }
    // Checked while the handler still exists, so the fill itself must have released everything;
    // cleanup in the handler's destructor would come too late to pass.
    CHECK_EQ(g_live, 0);
    // The scene belongs to the caller, so the pointer must not outlast this call.
    g_scene = nullptr;
    return reply.value_or(MethodReply{});
}

std::vector<std::wstring> Values(const Scene& scene) {
    std::vector<std::wstring> values;
    for (const FieldState& field : scene.fields) {
        values.push_back(field.value);
    }
    return values;
}

const std::wstring kUntouched = L"<untouched>";
} // namespace

RUNNER_TEST(automation_com_fills_through_the_system_interfaces_and_releases_every_object) {
    Scene scene;
    // The disabled field is passed over, the next two take the user name and the password, and the
    // second password field is left alone because nothing remains to be set.
    scene.fields = {FieldState{.enabled = false}, FieldState{}, FieldState{.password = true},
                    FieldState{.password = true}};
    const MethodReply reply = FillThroughCom(scene, L"J\u00fcrgen", L"s3cr\u20act");
    CHECK(reply.success);
    CHECK_EQ(Values(scene),
             (std::vector<std::wstring>{kUntouched, L"J\u00fcrgen", L"s3cr\u20act", kUntouched}));
    // The search must ask for the edit control type as a VT_I4 over the whole subtree. The fakes
    // return the same fields for any condition, so only these checks would notice a wrong one.
    CHECK_EQ(scene.condition_property, kControlTypePropertyId);
    CHECK_EQ(scene.condition_type, VARTYPE{VT_I4});
    CHECK_EQ(scene.condition_value, kEditControlTypeId);
    CHECK_EQ(scene.scope, kTreeScopeSubtree);
}

RUNNER_TEST(automation_com_skips_fields_it_cannot_use) {
    Scene scene;
    // The first three are skipped for a null element, a failed enabled query and a missing
    // pattern. The fourth cannot tell whether it is a password field and so takes "alice", and the
    // fifth takes "pw".
    scene.fields = {FieldState{.null_element = true}, FieldState{.enabled_result = E_FAIL},
                    FieldState{.pattern = false},
                    FieldState{.password = true, .password_result = E_FAIL}, // counts as a text field
                    FieldState{.password = true}};
    const MethodReply reply = FillThroughCom(scene, L"alice", L"pw");
    CHECK(reply.success);
    CHECK_EQ(Values(scene), (std::vector<std::wstring>{kUntouched, kUntouched, kUntouched, L"alice", L"pw"}));
}

RUNNER_TEST(automation_com_reports_its_failures) {
    {
        Scene scene;
        scene.fields = {FieldState{}, FieldState{.password = true, .set_result = E_ACCESSDENIED}};
        const MethodReply reply = FillThroughCom(scene, L"alice", L"pw");
        CHECK_EQ(reply.error_code, std::string("FILL_FAILED"));
    }
    {
        Scene scene;
        scene.fields = {FieldState{}};
        // Without a root there is nothing to search, which gives AX_FAILED; the failed search in
        // the next block has a root and ends as NO_FIELDS.
        scene.root_result = E_FAIL;
        CHECK_EQ(FillThroughCom(scene, L"alice", L"pw").error_code, std::string("AX_FAILED"));
    }
    {
        Scene scene;
        scene.fields = {FieldState{}};
        scene.find_result = E_FAIL;
        CHECK_EQ(FillThroughCom(scene, L"alice", L"pw").error_code, std::string("NO_FIELDS"));
    }
}
