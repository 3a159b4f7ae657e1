// UI Automation over COM.
#include "automation.h"
#include "uia_interfaces.h"

#include <oleauto.h>

using namespace kelvory_uia;

namespace {
// Releases a COM object on every path.
template <typename T> class ComPtr {
public:
    ComPtr() = default;
    // Adopts a reference the caller already holds, without AddRef; a borrowed pointer needs its
    // own AddRef, as in ComAutomationRoot.
    explicit ComPtr(T* p) : p_(p) {}
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // The source is emptied so that one reference keeps one owner; otherwise both destructors
    // would release it.
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // Gives a COM call the slot to write its new reference into. What was held is released first,
    // since the write would overwrite the pointer and leak it.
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
        // Only a found pattern is cached: after a failed lookup the next call asks the element
        // again.
        if (!pattern_.get()) {
            void* raw = nullptr;
            // The interface id and the cast below must name the same interface, since raw arrives
            // untyped. The reference it carries passes to pattern_, so no AddRef follows.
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
        // The explicit length keeps embedded null characters, and an empty value still yields a
        // valid empty BSTR; null means the allocation failed.
        BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        if (!text) {
            return false;
        }
        // The BSTR stays ours after the call, so the result is kept aside and the string is freed
        // on success and failure alike.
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
        // A negative length must not reach the cast: -1 would become the largest size_t. Zero
        // makes a loop over the list do nothing.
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
    // The automation pointer is borrowed from ComUiAutomation, so this object adds its own
    // reference and stays usable after that one is gone.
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
        // Success alone is not taken as proof of an object: the null check lets ComEditFieldList
        // use its array unchecked.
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

// The calling thread must have COM initialized, or the creation fails and the result is null.
// Release the returned object before the matching CoUninitialize.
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
