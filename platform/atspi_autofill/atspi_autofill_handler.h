// - `AtspiAutofillHandler`: remembers the last window of another process that became active (AT-SPI
//   "window:activate", the process id checked before anything else is asked, with the process's
//   start time so a reused id is not taken for it).
// - "checkPermission" true, "requestPermission" null, "fillCredentials" (a map, else
//   "INVALID_ARGS"; non-empty texts only) sets the first enabled, sensitive, editable text field
//   (TEXT or ENTRY) to the user name and the first such PASSWORD_TEXT field to the password, in
//   document order, the window re-checked before each set, then hands the focus back.
// - "NO_TARGET" (nothing remembered, the window or its process gone), "AX_FAILED" (the window does
//   not answer), "FILL_FAILED" (a field refused its value), "NO_FIELDS".
// - The accessibility bus is proved to answer before libatspi is set up (libatspi ends the process
//   without one); the bus address is given to libatspi only while it connects, since a Qt program
//   started from the app with AT_SPI_BUS_ADDRESS set reports no windows.
#pragma once

#include "platform/method_channel.h"

#include <QString>

#include <memory>
#include <optional>

namespace kelvory {

// The values of one fill; a value is present only when the request held a non-empty text.
struct FillArguments {
    std::optional<QString> username;
    std::optional<QString> password;
};

// The native side of the autofill channel on this platform. It remembers the last window of
// another process that became active (AT-SPI "window:activate"), and on a fill sets the first
// enabled, editable text field of that window to the user name and its first enabled password
// field to the password (AT-SPI EditableText), then hands the focus back to the window.
// Without an accessibility bus (or on Wayland, where no toolkit reports other programs'
// windows) nothing is ever remembered, so every fill answers "NO_TARGET".
class AtspiAutofillHandler {
public:
    // Serves the autofill channel of channels until it is destroyed.
    explicit AtspiAutofillHandler(std::shared_ptr<MethodChannels> channels);
    ~AtspiAutofillHandler();
    AtspiAutofillHandler(const AtspiAutofillHandler&) = delete;
    AtspiAutofillHandler& operator=(const AtspiAutofillHandler&) = delete;

    MethodReply handleAutofillCall(const MethodCall& call);
    MethodReply fillTargetWindowFields(const FillArguments& arguments);

    // Whether window changes of other programs are heard (an accessibility bus answered).
    bool listening() const;
    // The process of the remembered window, 0 when there is none.
    qint64 targetProcess() const;

private:
    struct Impl;
    std::shared_ptr<MethodChannels> m_channels;
    std::unique_ptr<Impl> m_impl;
};

// The app's one native autofill side, serving methodChannelsProvider's channels.
extern const Provider<AtspiAutofillHandler> atspiAutofillHandlerProvider;

} // namespace kelvory
