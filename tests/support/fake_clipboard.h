#pragma once

#include "platform/clipboard.h"

#include <QStringList>

namespace kelvory::test {

// An in-memory clipboard that records every write and whether it was marked sensitive.
struct FakeClipboard : Clipboard {
    QString current;
    bool sensitive = false;
    QStringList writes;
    void setText(const QString& text, bool isSensitive) override {
        current = text;
        sensitive = isSensitive;
        writes << text;
    }
    QString text() const override { return current; }
};

} // namespace kelvory::test
