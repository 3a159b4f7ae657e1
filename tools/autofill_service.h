#pragma once

#include "platform/method_channel.h"
#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

enum class AutoFillResult { success, noFields, noPermission, noTarget, axFailed };

// "AutoFillResult." and the value's name.
QString toString(AutoFillResult result);

// The app's side of the autofill channel: asks the native side to type a user name and a
// password into the window the user was in before the app. Never throws.
class AutofillService {
public:
    explicit AutofillService(std::shared_ptr<MethodChannels> channels) : m_channels(std::move(channels)) {}

    // Absent values travel as null.
    QCoro::Task<AutoFillResult> fill(std::optional<QString> username, std::optional<QString> password);
    // Any answer or failure is ignored.
    QCoro::Task<> requestPermission();

private:
    std::shared_ptr<MethodChannels> m_channels;
};

extern const Provider<AutofillService> autofillServiceProvider;

} // namespace kelvory
