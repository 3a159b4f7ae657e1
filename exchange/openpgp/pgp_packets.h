#pragma once

#include "platform/crypto/crypto_types.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace kelvory {

// One OpenPGP packet (RFC 4880 section 4): its tag and its body, a view into the parsed
// input, which must outlive it.
struct PgpPacket {
    int tag = 0;
    crypto::ByteView body;
};

// Every failure of the OpenPGP reader is an AppError with this code; the message says what
// was wrong ("Not a PGP packet", "Partial body length not supported", ...).
inline constexpr const char* kPgpUnreadable = "pgp_unreadable";
[[noreturn]] void failPgp(const QString& message);

// The octets of an ASCII-armoured block. Header lines are skipped and the checksum line ends
// the data without being evaluated. Bad base64 fails.
QByteArray dearmorPgp(const QString& text);

// The packets of the input in order. Fails on a header octet without bit 7, on partial body
// lengths, and on a body that runs past the end of the input.
std::vector<PgpPacket> parsePgpPackets(crypto::ByteView octets);

// Reads OpenPGP's big-endian fields out of a packet body; running past the end fails.
class PgpReader {
public:
    explicit PgpReader(crypto::ByteView data, std::size_t position = 0) : m_data(data), m_pos(position) {}

    std::size_t position() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    std::uint8_t octet();
    std::uint32_t uint32();
    crypto::ByteView take(std::size_t count);
    crypto::ByteView rest();
    // A multiprecision integer (RFC 4880 section 3.2): the value's octets, big-endian.
    crypto::ByteView mpi();

private:
    void need(std::size_t count) const;

    crypto::ByteView m_data;
    std::size_t m_pos;
};

} // namespace kelvory
