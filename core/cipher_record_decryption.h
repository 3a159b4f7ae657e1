#pragma once

#include "core/cipher_key_pair.h"
#include "core/sync_cipher.h"
#include "core/vault_item.h"

namespace kelvory {

// Background decryption straight from a cipher's record (read again from its text), with no
// JSON object in between, on a worker's own key copies: the summary and the item that
// decryptCipherSummaryJson and decryptCipherToJson give, built into their values at once. An item that does
// not decrypt is the "(error)" placeholder, as on the JSON path.
VaultItemSummary decryptCipherSummary(const SyncCipher& cipher, const SecureBytes& encKey,
                                      const SecureBytes& macKey, const OrgKeyMap& orgKeys);
VaultItem decryptCipherItem(const SyncCipher& cipher, const SecureBytes& encKey, const SecureBytes& macKey,
                            const OrgKeyMap& orgKeys);
// Both at once, each text decrypted once: the item decryptCipherItem gives and the summary
// decryptCipherSummary gives, the summary sharing the item's texts.
struct DecryptedCipher {
    VaultItem item;
    VaultItemSummary summary;
};
DecryptedCipher decryptCipherWhole(const SyncCipher& cipher, const SecureBytes& encKey,
                                   const SecureBytes& macKey, const OrgKeyMap& orgKeys);

} // namespace kelvory
