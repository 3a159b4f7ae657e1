#pragma once

#include "platform/clipboard.h"

namespace kelvory {

// QGuiApplication's clipboard (needs a QGuiApplication).
class QtClipboard final : public Clipboard {
public:
    void setText(const QString& text, bool sensitive) override;
    QString text() const override;
};

} // namespace kelvory
