#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvory {

// Key material. Move-only; the buffer is wiped with OPENSSL_cleanse when the object is
// destroyed, cleared or replaced, so a key never lingers in freed memory. Copies are
// explicit (clone) so each one is visible in the code.
class SecureBytes {
public:
    SecureBytes() noexcept = default;
    explicit SecureBytes(std::size_t size); // zero-filled
    SecureBytes(const std::uint8_t* data, std::size_t size);
    static SecureBytes fromByteArray(const QByteArray& bytes);
    static SecureBytes fromString(std::string_view text);

    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    SecureBytes clone() const;
    void clear() noexcept; // wipes and releases

    std::uint8_t* data() noexcept { return m_data; }
    const std::uint8_t* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::span<const std::uint8_t> span() const noexcept { return {m_data, m_size}; }
    std::span<std::uint8_t> span() noexcept { return {m_data, m_size}; }

    // A slice copied into a new secure buffer.
    SecureBytes mid(std::size_t offset, std::size_t length) const;
    // Concatenation into a new secure buffer.
    SecureBytes operator+(const SecureBytes& other) const;

    // A plain copy for APIs that need one. The caller owns wiping or short-living it.
    QByteArray toByteArray() const;

    // Constant-time when the sizes match.
    bool equals(const SecureBytes& other) const noexcept;

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// Wipes a plain buffer in place (a QByteArray that briefly held a secret).
void wipe(QByteArray& bytes) noexcept;

} // namespace kelvory
