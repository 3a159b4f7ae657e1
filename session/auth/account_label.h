#pragma once

#include "core/secure_storage_views.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// The label of the account a token belongs to, which the records kept for one account are
// filed under: "sub:" and the token's subject (the account's user id), or "email:" and the
// stored e-mail where the token names no subject.
QCoro::Task<QString> accountLabel(const SessionSecrets& secrets, QString token);
// The label of the signed-in account; none without a stored access token.
QCoro::Task<std::optional<QString>> signedInAccountLabel(const SessionSecrets& secrets);

} // namespace kelvory
