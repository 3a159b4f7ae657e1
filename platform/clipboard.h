#pragma once

#include "platform/app_error.h"
#include "platform/provider_container.h"

#include <QString>

namespace kelvory {

// The system clipboard. A sensitive text carries the hint that clipboard managers read to
// leave it out of their history (MIME type "x-kde-passwordManagerHint" = "secret").
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text, bool sensitive) = 0;
    virtual QString text() const = 0;
};

// The entry point overrides this with the Qt clipboard (platform/qt_clipboard); logic targets
// do not link the GUI module.
inline const Provider<Clipboard> platformClipboardProvider{
    "platformClipboardProvider", [](ProviderContainer&) -> std::shared_ptr<Clipboard> {
        throw AppError(QStringLiteral("clipboard_unavailable"),
                       QStringLiteral("platformClipboardProvider needs the Qt clipboard override"));
    }};

} // namespace kelvory
