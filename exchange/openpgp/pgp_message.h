#pragma once

#include "exchange/openpgp/pgp_keys.h"

#include <optional>
#include <vector>

namespace kelvory {

// The symmetric key of one message, as a public-key encrypted key packet carries it.
struct PgpMessageKey {
    int algorithm = 0;
    SecureBytes key;
};

// The literal content of a message encrypted to one of the keys: every public-key
// encrypted key packet is tried with every matching key, the integrity-protected data is
// decrypted and checked, and compressed content (ZIP, ZLIB) is inflated. None when no key
// opens it or the data does not check. A message outside what is read here fails with
// kPgpUnreadable naming why, wherever in the message that stands: packets that do not parse
// (partial body lengths too, inside compressed data as outside), data encrypted otherwise than
// as integrity-protected AES, other compression (BZip2), signed or nested content, and
// compressed data that does not inflate.
std::optional<SecureBytes> decryptPgpMessage(crypto::ByteView octets, const std::vector<PgpSecretKey>& keys);

// The message key of a version-3 key packet body for an RSA recipient; keys are tried in
// order, those whose key id matches (every key for the wildcard id of zeros).
std::optional<PgpMessageKey> rsaMessageKey(crypto::ByteView body, const std::vector<PgpSecretKey>& keys);
// The same for an ECDH recipient on Curve25519 (RFC 6637); every ECDH key is tried.
std::optional<PgpMessageKey> ecdhMessageKey(crypto::ByteView body, const std::vector<PgpSecretKey>& keys);

// The data of a symmetrically encrypted integrity-protected packet body (version 1) under
// an AES key of 16, 24 or 32 octets; none when it does not decrypt or its modification
// detection code does not match.
std::optional<SecureBytes> decryptSeipd(crypto::ByteView body, crypto::ByteView key);

// The key-wrap key of RFC 6637 section 8 for a shared secret and the recipient's key.
SecureBytes rfc6637Kdf(crypto::ByteView sharedSecret, const PgpEcdhSecretKey& key);

} // namespace kelvory
