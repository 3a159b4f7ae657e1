// `SshWireBuffer` (RFC 4251 encodings, wiped buffers), `bigIntToBytes`, `bigIntToFixed32`;
// `generateSshKey` (RSA 4096, Ed25519, ECDSA P-256 through OpenSSL EVP, on a QtConcurrent worker,
// awaited), the public line, the unencrypted "openssh-key-v1" file, the SHA-256 fingerprint,
// `sanitizeSshKeyComment`; checked with `ssh-keygen -y`, `-l -E sha256`, `-Y sign` / `-Y verify`.
#pragma once

#include "platform/crypto/crypto_types.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace kelvory {

// A growable buffer of SSH wire encodings (RFC 4251, section 5). It carries private key
// material, so every buffer it lets go of (growing, destruction) is wiped first.
class SshWireBuffer {
public:
    SshWireBuffer() = default;
    SshWireBuffer(const SshWireBuffer&) = delete;
    SshWireBuffer& operator=(const SshWireBuffer&) = delete;
    ~SshWireBuffer();

    void writeUint32(std::uint32_t value);    // 4 bytes, big-endian
    void writeRaw(crypto::ByteView bytes);    // as they are, no length
    void writeString(crypto::ByteView bytes); // uint32 length, then the bytes
    void writeString(const QByteArray& bytes) { writeString(crypto::view(bytes)); }
    // A non-negative integer given as big-endian bytes (leading zeros allowed): 0 as a bare
    // zero length; otherwise its bytes without leading zeros, with one zero byte in front when
    // the top bit is set, written as a string.
    void writeMpint(crypto::ByteView bigEndian);

    std::size_t length() const noexcept { return m_size; }
    crypto::ByteView bytes() const noexcept { return {m_data.data(), m_size}; }
    SecureBytes toBytes() const { return {m_data.data(), m_size}; }
    // A plain copy; a caller that copies private material wipes it after use.
    QByteArray toByteArray() const { return crypto::toByteArray(bytes()); }

private:
    void reserveFor(std::size_t more);

    std::vector<std::uint8_t> m_data;
    std::size_t m_size = 0;
};

// The big-endian bytes of a non-negative integer without leading zeros (one zero byte for 0).
QByteArray bigIntToBytes(crypto::ByteView bigEndian);
// Exactly 32 bytes: bigIntToBytes padded on the left with zeros, or its last 32 bytes.
QByteArray bigIntToFixed32(crypto::ByteView bigEndian);

} // namespace kelvory
