#pragma once

#include "platform/app_error.h"
#include "platform/provider_container.h"

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <map>

namespace kelvory {

// Named channels between the app and the native side of its platform: a call carries a
// method name and its arguments (null, booleans, numbers, texts, lists and maps of them) and
// is answered exactly once with a result, an error (code and message) or "not implemented".
// The native side of this platform lives in the same process, so a channel is a handler
// registered by name; the messages have the same shape as those the Windows runner answers.
struct MethodCall {
    QString method;
    QVariant arguments;
};

struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QVariant result;
    QString code;
    QString message;

    static MethodReply success(QVariant result = {}) { return {Kind::success, std::move(result), {}, {}}; }
    static MethodReply error(QString code, QString message) {
        return {Kind::error, {}, std::move(code), std::move(message)};
    }
    static MethodReply notImplemented() { return {}; }
};

using MethodCallHandler = std::function<MethodReply(const MethodCall& call)>;

// An error answer of the native side; code() is the native side's code ("NO_TARGET", ...).
class PlatformChannelError : public AppError {
public:
    using AppError::AppError;
};

class MethodChannels {
public:
    // An empty handler removes the channel's handler.
    void setHandler(const QString& channel, MethodCallHandler handler);
    bool hasHandler(const QString& channel) const;

    // The result of a success; PlatformChannelError for an error answer, AppError
    // "not_implemented" when nobody serves the channel or the method.
    QCoro::Task<QVariant> invokeMethod(QString channel, QString method, QVariant arguments = {});

private:
    std::map<QString, MethodCallHandler> m_handlers;
};

// The app's one set of channels; the native sides register their handlers on it at start-up.
extern const Provider<MethodChannels> methodChannelsProvider;

} // namespace kelvory
