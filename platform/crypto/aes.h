#pragma once

#include "platform/crypto/crypto_types.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

namespace kelvory::crypto {

inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// AES-256-CBC with PKCS#7 padding: key 32 bytes, iv 16 bytes. Decryption fails on a
// ciphertext that is empty, not a whole number of blocks, or badly padded.
QByteArray aes256CbcEncrypt(ByteView key, ByteView iv, ByteView plainText);
SecureBytes aes256CbcDecrypt(ByteView key, ByteView iv, ByteView cipherText);

// AES-256-CBC without padding removal, for callers that check the padding themselves.
// cipherText must be a whole number of blocks; out must hold at least as many bytes.
void aes256CbcDecryptBlocks(ByteView key, ByteView iv, ByteView cipherText, std::span<std::uint8_t> out);

// The length of a decrypted CBC plaintext without its PKCS#7 padding; absent when the
// blocks are empty, not whole, or the padding is not n bytes of the value n (1 to 16). Every
// CBC reader checks padding through this one test.
std::optional<std::size_t> pkcs7UnpaddedSize(std::span<const std::uint8_t> blocks);

// AES-256-GCM: key 32 bytes, nonce 12 bytes, 16-byte tag. The result of encryption is the
// ciphertext followed by the tag; decryption takes the same layout and fails with the code
// "authentication_failed" when the tag does not verify.
QByteArray aes256GcmEncrypt(ByteView key, ByteView nonce, ByteView plainText, ByteView aad = {});
SecureBytes aes256GcmDecrypt(ByteView key, ByteView nonce, ByteView cipherTextAndTag, ByteView aad = {});
// The same encryption (no associated data) handed out in parts, for a long text that is written
// out as it is encrypted instead of held whole a second time: part() gets the ciphertext of each
// piece of at most partBytes bytes in order, then the tag. Joined they are aes256GcmEncrypt's.
void aes256GcmEncryptInParts(ByteView key, ByteView nonce, ByteView plainText, std::size_t partBytes,
                             const std::function<void(ByteView)>& part);

} // namespace kelvory::crypto
