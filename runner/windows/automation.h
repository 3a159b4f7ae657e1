// The parts of UI Automation that a fill uses, as interfaces: the real one speaks COM, tests
// put fakes in their place.
#pragma once

#include "edit_field.h"

#include <windows.h>

#include <memory>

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
