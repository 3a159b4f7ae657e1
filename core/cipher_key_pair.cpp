/*
 * Chooses the keys for one cipher by starting from the user's pair, replacing it with the
 * organisation's when that is held, and using the result to unwrap the cipher's own key if it has
 * one.
 */
#include "core/cipher_key_pair.h"

#include "core/enc_string.h"
#include "core/worker_enc_string.h"
#include "platform/app_error.h"

namespace kelvory {

CipherKeyPair cipherKeyPairOf(const std::optional<QString>& organizationId,
                              std::optional<std::string_view> itemKey, const SecureBytes& encKey,
                              const SecureBytes& macKey, const OrgKeyMap& orgKeys) {
    // These views do not own their bytes, so the caller's keys must outlive the returned pair.
    CipherKeyPair base{encKey.span(), macKey.span(), {}};
    const auto org = organizationId ? orgKeys.find(*organizationId) : orgKeys.end();
    if (org != orgKeys.end()) {
        if (org->second.size() < kUserKeySize) {
            throw AppError(QStringLiteral("crypto_failed"),
                           QStringLiteral("organisation key shorter than 64 bytes"));
        }
        base.encKey = org->second.span().subspan(0, 32);
        base.macKey = org->second.span().subspan(32, 32);
    }
    if (!itemKey || itemKey->empty()) {
        return base;
    }
    auto plain = decryptEncStringInWorker(*itemKey, base.encKey, base.macKey);
    if (!plain || plain->size() != static_cast<qsizetype>(kUserKeySize)) {
        // A result of the wrong length may still be key material, so it is wiped before the throw.
        if (plain) {
            wipe(*plain);
        }
        throw AppError(QStringLiteral("cipher_key_undecryptable"),
                       QStringLiteral("cipher key non decifrabile"));
    }
    CipherKeyPair own{{}, {}, SecureBytes::fromByteArray(*plain)};
    wipe(*plain);
    // Taken from the pair's own buffer, since plain is already wiped: bytes 0 to 31 encrypt, 32 to
    // 63 authenticate.
    own.encKey = own.ownKey.span().subspan(0, 32);
    own.macKey = own.ownKey.span().subspan(32, 32);
    return own;
}

} // namespace kelvory
