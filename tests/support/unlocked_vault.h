/*
 * Builds a chain of wrapped keys and feeds it to a Crypto store: the master key opens the user
 * key, the user key opens an RSA private key, and that opens the organisation's key. The raw keys
 * stay in public fields, so a test can encrypt values that the store should be able to read.
 */
#pragma once

#include "core/crypto.h"
#include "core/enc_string.h"
#include "core/key_derivation.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/rsa.h"
#include "platform/crypto/secure_random.h"
#include "tests/support/failures.h"

#include <functional>
#include <string>

namespace kelvory::test {

// An unlocked key store with one loaded organisation ("org-1"), fresh keys for every
// instance, and helpers that write server values under a key.
struct UnlockedVault {
    SecureBytes masterKey = crypto::secureRandomKey(32);
    SecureBytes userKey = crypto::secureRandomKey(64);
    SecureBytes orgKey = crypto::secureRandomKey(64);
    Crypto store;

    UnlockedVault() {
        const SecureBytes stretched =
            hkdfExpand(masterKey.span(), "enc") + hkdfExpand(masterKey.span(), "mac");
        // unlockUserKey() is handed just the wrapped user key, so the master key has to be in the
        // store first; loadOrgKeys() in turn relies on the unlocked user key.
        store.setMasterKey(masterKey);
        store.unlockUserKey(encryptToEncString(userKey.span(), stretched));
        const auto rsa = crypto::RsaPrivateKey::generate(2048);
        store.loadOrgKeys(encryptToEncString(rsa.toPkcs8Der().span(), userKey),
                          {{"org-1", "4." + codec::base64Encode(rsa.encryptOaepSha1(orgKey.span()))}});
    }

    // The key is a parameter, so the same helper writes values under userKey, orgKey or an
    // unrelated key.
    static std::string enc(const QString& text, const SecureBytes& key) {
        return encryptStringWithKey(text, key).toStdString();
    }
    static std::string encBytes(const SecureBytes& bytes, const SecureBytes& key) {
        return encryptToEncString(bytes.span(), key).toStdString();
    }
};

} // namespace kelvory::test
