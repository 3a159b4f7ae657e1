/*
 * Keeps one handler per channel name and turns the handler's reply into a returned value or an
 * exception. The handler runs synchronously inside the coroutine, which awaits nothing itself.
 */
#include "platform/method_channel.h"

namespace kelvory {

void MethodChannels::setHandler(const QString& channel, MethodCallHandler handler) {
    if (handler) {
        m_handlers[channel] = std::move(handler);
    } else {
        m_handlers.erase(channel);
    }
}

bool MethodChannels::hasHandler(const QString& channel) const {
    return m_handlers.count(channel) != 0;
}

// As this is a coroutine, its exceptions are held in the task and reach the caller on awaiting it.
QCoro::Task<QVariant> MethodChannels::invokeMethod(QString channel, QString method, QVariant arguments) {
    const auto found = m_handlers.find(channel);
    if (found == m_handlers.end()) {
        throw AppError(QStringLiteral("not_implemented"), channel);
    }
    // A copy: the handler may remove itself while it answers.
    const MethodCallHandler handler = found->second;
    MethodReply reply = handler(MethodCall{std::move(method), std::move(arguments)});
    switch (reply.kind) {
    case MethodReply::Kind::success:
        co_return std::move(reply.result);
    case MethodReply::Kind::error:
        throw PlatformChannelError(reply.code, reply.message);
    // Falls to the throw below, so an unknown method and an unserved channel look alike to the
    // caller.
    case MethodReply::Kind::notImplemented:
        break;
    }
    throw AppError(QStringLiteral("not_implemented"), channel);
}

const Provider<MethodChannels> methodChannelsProvider{
    "methodChannelsProvider", [](ProviderContainer&) { return std::make_shared<MethodChannels>(); }};

} // namespace kelvory
