#pragma once

#include "core/cipher_key_pair.h"
#include "core/crypto.h"
#include "core/item_json.h"

#include <QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvory {

// Bulk decryption of the server's raw cipher objects in background workers. Everything here
// is plain data in and out: the key copies of Crypto::workerKeySnapshot and the JSON objects
// of the reply go in, plain maps come out, matched by position. Nothing here logs or touches
// the key store; a failed value becomes null, a failed cipher the "(error)" map.

inline constexpr std::size_t kDecryptBatchSize = 50;

// The value under the camelCase key, else under the key with its first letter in upper
// case; nullptr when both are absent or null.
const OrderedJson* lookupCamelOrCapitalised(const OrderedJson& map, std::string_view key);

// The key pair of one cipher: its organisation's key (the user key when that is missing),
// or its own key unwrapped with it. Throws AppError("cipher_key_undecryptable",
// "cipher key non decifrabile") when the own key does not unwrap to 64 bytes.
CipherKeyPair cipherKeysFor(const OrderedJson& raw, const SecureBytes& encKey, const SecureBytes& macKey,
                            const OrgKeyMap& orgKeys);

OrderedJson decryptCipherToJson(const OrderedJson& raw, const SecureBytes& encKey, const SecureBytes& macKey,
                                const OrgKeyMap& orgKeys);
OrderedJson decryptCipherSummaryJson(const OrderedJson& raw, const SecureBytes& encKey,
                                     const SecureBytes& macKey, const OrgKeyMap& orgKeys);
std::vector<OrderedJson> decryptCipherBatch(const SecureBytes& encKey, const SecureBytes& macKey,
                                            const OrgKeyMap& orgKeys, const std::vector<OrderedJson>& raw);

// Drivers for the UI thread: one worker per batch of kDecryptBatchSize, awaited in turn, each
// with its own key copies that it wipes when it ends. onBatch sees the count done so far.
QCoro::Task<std::vector<OrderedJson>>
decryptCiphersInBackground(WorkerKeySnapshot keys, std::vector<OrderedJson> raw,
                           std::function<void(std::size_t done, std::size_t total)> onBatch = {});
// The summary pass: one worker for all objects.
QCoro::Task<std::vector<OrderedJson>> decryptSummariesInBackground(WorkerKeySnapshot keys,
                                                                   std::vector<OrderedJson> raw);

} // namespace kelvory
