#pragma once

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
