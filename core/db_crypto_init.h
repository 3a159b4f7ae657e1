#pragma once

#include "core/db_crypto.h"
#include "core/secure_storage.h"

#include "platform/provider_container.h"

#include <QCoroTask>

#include <memory>

namespace kelvory {

// Loads "db_encryption_key" (base64 in either alphabet) into the DbCrypto, or, when the
// store holds none, makes 32 random bytes and stores them as padded base64url. A read that
// failed is not "none": making a new key then would leave every stored blob unreadable, so
// it throws AppError "secure_store_read_failed" instead (the start-up error screen shows it).
// A stored value that is not a 32-byte key throws "db_key_invalid".
QCoro::Task<> loadOrCreateDbKey(DbCrypto& crypto, const SessionSecrets& storage);

// Creates the process's DbCrypto and runs loadOrCreateDbKey.
QCoro::Task<std::shared_ptr<DbCrypto>> initDbCrypto(std::shared_ptr<const SessionSecrets> storage);

// Overridden at start-up with the instance from initDbCrypto(); its own body fails with
// "Call initDbCrypto() before runApp()".
extern const Provider<DbCrypto> DbCryptoProvider;

} // namespace kelvory
