/*
 * Holds secret bytes in a heap buffer with a single owner and overwrites them before the memory is
 * given back. Building from a pointer, a QByteArray or text ends in the sizing constructor, while
 * the destructor and move assignment both go through clear(), the one place that frees a buffer.
 * An empty object has a null pointer and size 0, also after it was moved from.
 */
#include "platform/secure_bytes.h"

#include "platform/app_error.h"

#include <openssl/crypto.h>

#include <cstring>
#include <stdexcept>

namespace kelvory {

SecureBytes::SecureBytes(std::size_t size)
    : m_data(size ? new std::uint8_t[size]() : nullptr), m_size(size) {}

SecureBytes::SecureBytes(const std::uint8_t* data, std::size_t size) : SecureBytes(size) {
    // An empty source may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (size) {
        std::memcpy(m_data, data, size);
    }
}

SecureBytes SecureBytes::fromByteArray(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

SecureBytes SecureBytes::fromString(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        clear();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

SecureBytes::~SecureBytes() {
    clear();
}

SecureBytes SecureBytes::clone() const {
    return {m_data, m_size};
}

void SecureBytes::clear() noexcept {
    if (m_data) {
        OPENSSL_cleanse(m_data, m_size);
        delete[] m_data;
    }
    m_data = nullptr;
    m_size = 0;
}

SecureBytes SecureBytes::mid(std::size_t offset, std::size_t length) const {
    // Subtracting instead of adding offset and length keeps the check from wrapping: with 32 bytes
    // held, offset 24 allows at most 8.
    if (offset > m_size || length > m_size - offset) {
        throw AppError(QStringLiteral("out_of_range"), QStringLiteral("SecureBytes::mid out of range"));
    }
    return {m_data + offset, length};
}

SecureBytes SecureBytes::operator+(const SecureBytes& other) const {
    SecureBytes out(m_size + other.m_size);
    if (m_size) {
        std::memcpy(out.m_data, m_data, m_size);
    }
    if (other.m_size) {
        std::memcpy(out.m_data + m_size, other.m_data, other.m_size);
    }
    return out;
}

QByteArray SecureBytes::toByteArray() const {
    return {reinterpret_cast<const char*>(m_data), static_cast<qsizetype>(m_size)};
}

bool SecureBytes::equals(const SecureBytes& other) const noexcept {
    if (m_size != other.m_size) {
        return false;
    }
    return m_size == 0 || CRYPTO_memcmp(m_data, other.m_data, m_size) == 0;
}

void wipe(QByteArray& bytes) noexcept {
    if (!bytes.isEmpty() && !bytes.isDetached()) {
        // A shared buffer is somebody else's copy too; drop our reference only.
        bytes.clear();
        return;
    }
    if (!bytes.isEmpty()) {
        // data() would first copy a shared buffer, and the wipe would then miss the original; past
        // the check above it returns the bytes in place.
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    bytes.clear();
}

} // namespace kelvory
