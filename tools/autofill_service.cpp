/*
 * Passes a username and password to the native side over a platform method channel and turns the
 * outcome into an AutoFillResult. The fill call reports failures as result values, while the
 * permission request drops them, so neither lets an exception from the channel call reach its
 * caller. The provider at the end builds the service on the shared method channels.
 */
#include "tools/autofill_service.h"

#include "platform/autofill_channel.h"

#include <QVariantMap>

namespace kelvory {

QString toString(AutoFillResult result) {
    switch (result) {
    case AutoFillResult::success:
        return QStringLiteral("AutoFillResult.success");
    case AutoFillResult::noFields:
        return QStringLiteral("AutoFillResult.noFields");
    case AutoFillResult::noPermission:
        return QStringLiteral("AutoFillResult.noPermission");
    case AutoFillResult::noTarget:
        return QStringLiteral("AutoFillResult.noTarget");
    // Leaves the switch for the return below, which also gives any value outside the enum a text.
    case AutoFillResult::axFailed:
        break;
    }
    return QStringLiteral("AutoFillResult.axFailed");
}

namespace {
// An absent value becomes an invalid QVariant, which keeps it distinct from an empty string; its
// key is still sent.
QVariant textOrNull(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

// A code that matches none of the three known ones counts as axFailed.
AutoFillResult resultOf(const QString& code) {
    if (code == autofillChannel::noTarget) {
        return AutoFillResult::noTarget;
    }
    if (code == autofillChannel::noPermission) {
        return AutoFillResult::noPermission;
    }
    if (code == autofillChannel::noFields) {
        return AutoFillResult::noFields;
    }
    return AutoFillResult::axFailed;
}
} // namespace

QCoro::Task<AutoFillResult> AutofillService::fill(std::optional<QString> username,
                                                  std::optional<QString> password) {
    QVariantMap arguments;
    arguments.insert(autofillChannel::usernameKey, textOrNull(username));
    arguments.insert(autofillChannel::passwordKey, textOrNull(password));
    // The local copy lives in the coroutine frame, so the suspended call doesn't go through the
    // service's member.
    auto channels = m_channels;
    // Stands unless the call throws; the value the call returns is not looked at.
    AutoFillResult result = AutoFillResult::success;
    try {
        co_await channels->invokeMethod(autofillChannel::name, autofillChannel::fillCredentials, arguments);
    } catch (const PlatformChannelError& e) {
        result = resultOf(e.code());
    } catch (...) {
        // Exceptions other than a channel error carry no code to map.
        result = AutoFillResult::axFailed;
    }
    co_return result;
}

// The caller learns only that the call has ended, not whether permission was given.
QCoro::Task<> AutofillService::requestPermission() {
    auto channels = m_channels;
    try {
        co_await channels->invokeMethod(autofillChannel::name, autofillChannel::requestPermission);
    } catch (...) {
        // The native side shows its own settings, or nothing; the app has nothing to add.
    }
}

const Provider<AutofillService> autofillServiceProvider{
    "autofillServiceProvider",
    [](ProviderContainer& c) { return std::make_shared<AutofillService>(c.read(methodChannelsProvider)); }};

} // namespace kelvory
