#include "session/auth/account_label.h"

#include "core/jwt.h"

namespace kelvory {

QCoro::Task<QString> accountLabel(const SessionSecrets& secrets, QString token) {
    if (const std::optional<QString> subject = jwtSubject(token)) {
        co_return QStringLiteral("sub:") + *subject;
    }
    const std::optional<QString> email = co_await secrets.readUserEmail();
    co_return QStringLiteral("email:") + email.value_or(QString());
}

QCoro::Task<std::optional<QString>> signedInAccountLabel(const SessionSecrets& secrets) {
    const std::optional<QString> token = co_await secrets.readAccessToken();
    if (!token) {
        co_return std::nullopt;
    }
    co_return co_await accountLabel(secrets, *token);
}

} // namespace kelvory
