#include "tools/ssh_wire_buffer.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace kelvory {

namespace {

crypto::ByteView withoutLeadingZeros(crypto::ByteView bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && bytes[start] == 0) {
        ++start;
    }
    return bytes.subspan(start);
}

} // namespace

SshWireBuffer::~SshWireBuffer() {
    if (!m_data.empty()) {
        OPENSSL_cleanse(m_data.data(), m_data.size());
    }
}

void SshWireBuffer::reserveFor(std::size_t more) {
    if (m_size + more <= m_data.size()) {
        return;
    }
    std::vector<std::uint8_t> grown(std::max<std::size_t>(m_size + more, m_data.size() * 2 + 256));
    std::copy_n(m_data.begin(), m_size, grown.begin());
    if (!m_data.empty()) {
        OPENSSL_cleanse(m_data.data(), m_data.size());
    }
    m_data.swap(grown);
}

void SshWireBuffer::writeUint32(std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    writeRaw(bytes);
}

void SshWireBuffer::writeRaw(crypto::ByteView bytes) {
    reserveFor(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m_data.begin() + static_cast<std::ptrdiff_t>(m_size));
    m_size += bytes.size();
}

void SshWireBuffer::writeString(crypto::ByteView bytes) {
    writeUint32(static_cast<std::uint32_t>(bytes.size()));
    writeRaw(bytes);
}

void SshWireBuffer::writeMpint(crypto::ByteView bigEndian) {
    const crypto::ByteView magnitude = withoutLeadingZeros(bigEndian);
    if (magnitude.empty()) {
        writeUint32(0);
        return;
    }
    const bool signBit = (magnitude[0] & 0x80) != 0;
    writeUint32(static_cast<std::uint32_t>(magnitude.size() + (signBit ? 1 : 0)));
    if (signBit) {
        const std::uint8_t zero = 0;
        writeRaw({&zero, 1});
    }
    writeRaw(magnitude);
}

QByteArray bigIntToBytes(crypto::ByteView bigEndian) {
    const crypto::ByteView magnitude = withoutLeadingZeros(bigEndian);
    return magnitude.empty() ? QByteArray(1, '\0') : crypto::toByteArray(magnitude);
}

QByteArray bigIntToFixed32(crypto::ByteView bigEndian) {
    const QByteArray bytes = bigIntToBytes(bigEndian);
    if (bytes.size() >= 32) {
        return bytes.right(32);
    }
    return QByteArray(32 - bytes.size(), '\0') + bytes;
}

} // namespace kelvory
