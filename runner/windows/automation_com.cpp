// UI Automation over COM. mingw-w64's headers declare only the ids of these interfaces, so the
// few used here are declared below; slots this program never calls are placeholders that keep
// the table layout of the system's interfaces.
#include "automation.h"

#include <oleauto.h>
#include <unknwn.h>

namespace {
constexpr CLSID kCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID kIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr IID kIUIAutomationValuePattern = {
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};

constexpr int kControlTypePropertyId = 30003;
constexpr int kEditControlTypeId = 50004;
constexpr int kValuePatternId = 10002;
constexpr int kTreeScopeSubtree = 7;

#define KELVORY_UNUSED_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused##n() = 0

struct IUIAutomationCondition : IUnknown {};

struct IUIAutomationValuePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
};

struct IUIAutomationElementArray;

struct IUIAutomationElement : IUnknown {
    KELVORY_UNUSED_SLOT(0); // SetFocus
    KELVORY_UNUSED_SLOT(1); // GetRuntimeId
    KELVORY_UNUSED_SLOT(2); // FindFirst
    virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUIAutomationCondition* condition,
                                              IUIAutomationElementArray** found) = 0;
    KELVORY_UNUSED_SLOT(4);  // FindFirstBuildCache
    KELVORY_UNUSED_SLOT(5);  // FindAllBuildCache
    KELVORY_UNUSED_SLOT(6);  // BuildUpdatedCache
    KELVORY_UNUSED_SLOT(7);  // GetCurrentPropertyValue
    KELVORY_UNUSED_SLOT(8);  // GetCurrentPropertyValueEx
    KELVORY_UNUSED_SLOT(9);  // GetCachedPropertyValue
    KELVORY_UNUSED_SLOT(10); // GetCachedPropertyValueEx
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
    KELVORY_UNUSED_SLOT(12); // GetCachedPatternAs
    KELVORY_UNUSED_SLOT(13); // GetCurrentPattern
    KELVORY_UNUSED_SLOT(14); // GetCachedPattern
    KELVORY_UNUSED_SLOT(15); // GetCachedParent
    KELVORY_UNUSED_SLOT(16); // GetCachedChildren
    KELVORY_UNUSED_SLOT(17); // get_CurrentProcessId
    KELVORY_UNUSED_SLOT(18); // get_CurrentControlType
    KELVORY_UNUSED_SLOT(19); // get_CurrentLocalizedControlType
    KELVORY_UNUSED_SLOT(20); // get_CurrentName
    KELVORY_UNUSED_SLOT(21); // get_CurrentAcceleratorKey
    KELVORY_UNUSED_SLOT(22); // get_CurrentAccessKey
    KELVORY_UNUSED_SLOT(23); // get_CurrentHasKeyboardFocus
    KELVORY_UNUSED_SLOT(24); // get_CurrentIsKeyboardFocusable
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* enabled) = 0;
    KELVORY_UNUSED_SLOT(26); // get_CurrentAutomationId
    KELVORY_UNUSED_SLOT(27); // get_CurrentClassName
    KELVORY_UNUSED_SLOT(28); // get_CurrentHelpText
    KELVORY_UNUSED_SLOT(29); // get_CurrentCulture
    KELVORY_UNUSED_SLOT(30); // get_CurrentIsControlElement
    KELVORY_UNUSED_SLOT(31); // get_CurrentIsContentElement
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* password) = 0;
};

struct IUIAutomationElementArray : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) = 0;
};

struct IUIAutomation : IUnknown {
    KELVORY_UNUSED_SLOT(0); // CompareElements
    KELVORY_UNUSED_SLOT(1); // CompareRuntimeIds
    KELVORY_UNUSED_SLOT(2); // GetRootElement
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND hwnd, IUIAutomationElement** element) = 0;
    KELVORY_UNUSED_SLOT(4);  // ElementFromPoint
    KELVORY_UNUSED_SLOT(5);  // GetFocusedElement
    KELVORY_UNUSED_SLOT(6);  // GetRootElementBuildCache
    KELVORY_UNUSED_SLOT(7);  // ElementFromHandleBuildCache
    KELVORY_UNUSED_SLOT(8);  // ElementFromPointBuildCache
    KELVORY_UNUSED_SLOT(9);  // GetFocusedElementBuildCache
    KELVORY_UNUSED_SLOT(10); // CreateTreeWalker
    KELVORY_UNUSED_SLOT(11); // get_ControlViewWalker
    KELVORY_UNUSED_SLOT(12); // get_ContentViewWalker
    KELVORY_UNUSED_SLOT(13); // get_RawViewWalker
    KELVORY_UNUSED_SLOT(14); // get_RawViewCondition
    KELVORY_UNUSED_SLOT(15); // get_ControlViewCondition
    KELVORY_UNUSED_SLOT(16); // get_ContentViewCondition
    KELVORY_UNUSED_SLOT(17); // CreateCacheRequest
    KELVORY_UNUSED_SLOT(18); // CreateTrueCondition
    KELVORY_UNUSED_SLOT(19); // CreateFalseCondition
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property_id, VARIANT value,
                                                              IUIAutomationCondition** condition) = 0;
};

#undef KELVORY_UNUSED_SLOT

// Releases a COM object on every path.
template <typename T> class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* p) : p_(p) {}
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** out() {
        Reset();
        return &p_;
    }
    void Reset() {
        if (p_) {
            p_->Release();
            p_ = nullptr;
        }
    }

private:
    T* p_ = nullptr;
};

class ComEditField final : public EditField {
public:
    explicit ComEditField(ComPtr<IUIAutomationElement> element) : element_(std::move(element)) {}

    bool IsEnabled() override {
        BOOL enabled = FALSE;
        return SUCCEEDED(element_->get_CurrentIsEnabled(&enabled)) && enabled;
    }
    bool IsPassword() override {
        BOOL password = FALSE;
        return SUCCEEDED(element_->get_CurrentIsPassword(&password)) && password;
    }
    bool HasValuePattern() override {
        if (!pattern_.get()) {
            void* raw = nullptr;
            if (SUCCEEDED(element_->GetCurrentPatternAs(kValuePatternId, kIUIAutomationValuePattern, &raw))) {
                *pattern_.out() = static_cast<IUIAutomationValuePattern*>(raw);
            }
        }
        return pattern_.get() != nullptr;
    }
    bool SetValue(const std::wstring& value) override {
        if (!HasValuePattern()) {
            return false;
        }
        BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        if (!text) {
            return false;
        }
        const HRESULT hr = pattern_->SetValue(text);
        SysFreeString(text);
        return SUCCEEDED(hr);
    }

private:
    ComPtr<IUIAutomationElement> element_;
    ComPtr<IUIAutomationValuePattern> pattern_;
};

class ComEditFieldList final : public EditFieldList {
public:
    explicit ComEditFieldList(ComPtr<IUIAutomationElementArray> array) : array_(std::move(array)) {}

    size_t Count() override {
        int length = 0;
        if (FAILED(array_->get_Length(&length)) || length < 0) {
            return 0;
        }
        return static_cast<size_t>(length);
    }
    std::unique_ptr<EditField> At(size_t index) override {
        ComPtr<IUIAutomationElement> element;
        if (FAILED(array_->GetElement(static_cast<int>(index), element.out())) || !element.get()) {
            return nullptr;
        }
        return std::make_unique<ComEditField>(std::move(element));
    }

private:
    ComPtr<IUIAutomationElementArray> array_;
};

class ComAutomationRoot final : public AutomationRoot {
public:
    ComAutomationRoot(IUIAutomation* automation, ComPtr<IUIAutomationElement> root)
        : automation_(automation), root_(std::move(root)) {
        automation_->AddRef();
    }

    std::unique_ptr<EditFieldList> FindEditFields() override {
        VARIANT edit;
        VariantInit(&edit);
        edit.vt = VT_I4;
        edit.lVal = kEditControlTypeId;
        ComPtr<IUIAutomationCondition> condition;
        const HRESULT hr =
            automation_->CreatePropertyCondition(kControlTypePropertyId, edit, condition.out());
        VariantClear(&edit);
        if (FAILED(hr) || !condition.get()) {
            return nullptr;
        }
        ComPtr<IUIAutomationElementArray> found;
        if (FAILED(root_->FindAll(kTreeScopeSubtree, condition.get(), found.out())) || !found.get()) {
            return nullptr;
        }
        return std::make_unique<ComEditFieldList>(std::move(found));
    }

private:
    ComPtr<IUIAutomation> automation_;
    ComPtr<IUIAutomationElement> root_;
};

class ComUiAutomation final : public UiAutomation {
public:
    explicit ComUiAutomation(ComPtr<IUIAutomation> automation) : automation_(std::move(automation)) {}

    std::unique_ptr<AutomationRoot> ElementFromHandle(HWND window) override {
        ComPtr<IUIAutomationElement> root;
        if (FAILED(automation_->ElementFromHandle(window, root.out())) || !root.get()) {
            return nullptr;
        }
        return std::make_unique<ComAutomationRoot>(automation_.get(), std::move(root));
    }

private:
    ComPtr<IUIAutomation> automation_;
};
} // namespace

std::unique_ptr<UiAutomation> CreateSystemUiAutomation() {
    ComPtr<IUIAutomation> automation;
    void* raw = nullptr;
    if (FAILED(CoCreateInstance(kCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, kIUIAutomation, &raw)) ||
        !raw) {
        return nullptr;
    }
    *automation.out() = static_cast<IUIAutomation*>(raw);
    return std::make_unique<ComUiAutomation>(std::move(automation));
}
