// The few UI Automation interfaces this program uses. mingw-w64's headers declare only their
// ids, so they are declared here with the system's table layout: every slot up to the last one
// used, in the system's order. They live in a named namespace on purpose: types the compiler
// can see all implementations of (an anonymous namespace) let it treat calls into objects made
// elsewhere as unreachable.
#pragma once

#include <windows.h>

#include <unknwn.h>

namespace kelvory_uia {
inline constexpr CLSID kCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
inline constexpr IID kIUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
inline constexpr IID kIUIAutomationValuePattern = {
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};

inline constexpr int kControlTypePropertyId = 30003;
inline constexpr int kEditControlTypeId = 50004;
inline constexpr int kValuePatternId = 10002;
inline constexpr int kTreeScopeSubtree = 7;

// Slots this program never calls. They have bodies so a test can stand in for the system's
// objects without writing every slot; the system's objects bring their own tables.
#define KELVORY_UNUSED_SLOT(n)                                                                               \
    virtual HRESULT STDMETHODCALLTYPE unused##n() {                                                          \
        return E_NOTIMPL;                                                                                    \
    }

struct IUIAutomationCondition : IUnknown {};

struct IUIAutomationValuePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
};

struct IUIAutomationElementArray;

struct IUIAutomationElement : IUnknown {
    KELVORY_UNUSED_SLOT(0) // SetFocus
    KELVORY_UNUSED_SLOT(1) // GetRuntimeId
    KELVORY_UNUSED_SLOT(2) // FindFirst
    virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUIAutomationCondition* condition,
                                              IUIAutomationElementArray** found) = 0;
    KELVORY_UNUSED_SLOT(4)  // FindFirstBuildCache
    KELVORY_UNUSED_SLOT(5)  // FindAllBuildCache
    KELVORY_UNUSED_SLOT(6)  // BuildUpdatedCache
    KELVORY_UNUSED_SLOT(7)  // GetCurrentPropertyValue
    KELVORY_UNUSED_SLOT(8)  // GetCurrentPropertyValueEx
    KELVORY_UNUSED_SLOT(9)  // GetCachedPropertyValue
    KELVORY_UNUSED_SLOT(10) // GetCachedPropertyValueEx
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
    KELVORY_UNUSED_SLOT(12) // GetCachedPatternAs
    KELVORY_UNUSED_SLOT(13) // GetCurrentPattern
    KELVORY_UNUSED_SLOT(14) // GetCachedPattern
    KELVORY_UNUSED_SLOT(15) // GetCachedParent
    KELVORY_UNUSED_SLOT(16) // GetCachedChildren
    KELVORY_UNUSED_SLOT(17) // get_CurrentProcessId
    KELVORY_UNUSED_SLOT(18) // get_CurrentControlType
    KELVORY_UNUSED_SLOT(19) // get_CurrentLocalizedControlType
    KELVORY_UNUSED_SLOT(20) // get_CurrentName
    KELVORY_UNUSED_SLOT(21) // get_CurrentAcceleratorKey
    KELVORY_UNUSED_SLOT(22) // get_CurrentAccessKey
    KELVORY_UNUSED_SLOT(23) // get_CurrentHasKeyboardFocus
    KELVORY_UNUSED_SLOT(24) // get_CurrentIsKeyboardFocusable
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* enabled) = 0;
    KELVORY_UNUSED_SLOT(26) // get_CurrentAutomationId
    KELVORY_UNUSED_SLOT(27) // get_CurrentClassName
    KELVORY_UNUSED_SLOT(28) // get_CurrentHelpText
    KELVORY_UNUSED_SLOT(29) // get_CurrentCulture
    KELVORY_UNUSED_SLOT(30) // get_CurrentIsControlElement
    KELVORY_UNUSED_SLOT(31) // get_CurrentIsContentElement
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* password) = 0;
};

struct IUIAutomationElementArray : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) = 0;
};

struct IUIAutomation : IUnknown {
    KELVORY_UNUSED_SLOT(0) // CompareElements
    KELVORY_UNUSED_SLOT(1) // CompareRuntimeIds
    KELVORY_UNUSED_SLOT(2) // GetRootElement
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND hwnd, IUIAutomationElement** element) = 0;
    KELVORY_UNUSED_SLOT(4)  // ElementFromPoint
    KELVORY_UNUSED_SLOT(5)  // GetFocusedElement
    KELVORY_UNUSED_SLOT(6)  // GetRootElementBuildCache
    KELVORY_UNUSED_SLOT(7)  // ElementFromHandleBuildCache
    KELVORY_UNUSED_SLOT(8)  // ElementFromPointBuildCache
    KELVORY_UNUSED_SLOT(9)  // GetFocusedElementBuildCache
    KELVORY_UNUSED_SLOT(10) // CreateTreeWalker
    KELVORY_UNUSED_SLOT(11) // get_ControlViewWalker
    KELVORY_UNUSED_SLOT(12) // get_ContentViewWalker
    KELVORY_UNUSED_SLOT(13) // get_RawViewWalker
    KELVORY_UNUSED_SLOT(14) // get_RawViewCondition
    KELVORY_UNUSED_SLOT(15) // get_ControlViewCondition
    KELVORY_UNUSED_SLOT(16) // get_ContentViewCondition
    KELVORY_UNUSED_SLOT(17) // CreateCacheRequest
    KELVORY_UNUSED_SLOT(18) // CreateTrueCondition
    KELVORY_UNUSED_SLOT(19) // CreateFalseCondition
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property_id, VARIANT value,
                                                              IUIAutomationCondition** condition) = 0;
};

#undef KELVORY_UNUSED_SLOT

} // namespace kelvory_uia
