// The parts of UI Automation that a fill uses, as interfaces: the real one speaks COM, tests
// put fakes in their place.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

class EditField {
public:
    virtual ~EditField() = default;
    // False also when the state cannot be read.
    virtual bool IsEnabled() = 0;
    // False also when the query fails.
    virtual bool IsPassword() = 0;
    // Whether the field offers the value pattern; asked before SetValue.
    virtual bool HasValuePattern() = 0;
    virtual bool SetValue(const std::wstring& value) = 0;
};

class EditFieldList {
public:
    virtual ~EditFieldList() = default;
    virtual size_t Count() = 0;
    // Null when the element cannot be had.
    virtual std::unique_ptr<EditField> At(size_t index) = 0;
};

class AutomationRoot {
public:
    virtual ~AutomationRoot() = default;
    // The edit fields of the root and its whole subtree, in UI Automation's order; null when
    // the search cannot run.
    virtual std::unique_ptr<EditFieldList> FindEditFields() = 0;
};

class UiAutomation {
public:
    virtual ~UiAutomation() = default;
    // Null when the window's root element cannot be had.
    virtual std::unique_ptr<AutomationRoot> ElementFromHandle(HWND window) = 0;
};

// The system's UI Automation through COM; null when its object cannot be created. The caller's
// thread must be in a COM apartment.
std::unique_ptr<UiAutomation> CreateSystemUiAutomation();
