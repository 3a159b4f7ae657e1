/*
 * Turns a Base32 secret and a time into a decimal one-time code. The secret is decoded to key
 * bytes, the time becomes a step number, and an HMAC of that number is cut down to the wanted
 * digits. The step number and the seconds left rest on the same floor division, so the countdown
 * restarts exactly when the code changes. No state is kept between calls.
 */
#include "platform/totp.h"

#include "platform/app_error.h"
#include "platform/crypto/hashing.h"

#include <array>

namespace kelvory {

namespace {

int base32Value(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z') {
        return u - u'A';
    }
    if (u >= u'a' && u <= u'z') {
        return u - u'a';
    }
    if (u >= u'2' && u <= u'7') {
        return u - u'2' + 26;
    }
    return -1;
}

// C++ division truncates toward zero, which would merge the steps on both sides of the epoch. With
// -1 and 30 the quotient is 0 and the remainder -1, so the result is corrected to -1.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

crypto::HmacDigest digestOf(TotpAlgorithm algorithm) {
    switch (algorithm) {
    case TotpAlgorithm::sha256:
        return crypto::HmacDigest::sha256;
    case TotpAlgorithm::sha512:
        return crypto::HmacDigest::sha512;
    case TotpAlgorithm::sha1:
        break;
    }
    return crypto::HmacDigest::sha1;
}

void requirePeriod(int period) {
    if (period < 1) {
        throw AppError(QStringLiteral("invalid_totp_parameters"));
    }
}

} // namespace

std::int64_t totpCounter(std::int64_t timeMs, int period) {
    requirePeriod(period);
    return floorDivide(floorDivide(timeMs, 1000), period);
}

int totpSecondsLeft(std::int64_t timeMs, int period) {
    requirePeriod(period);
    const std::int64_t seconds = floorDivide(timeMs, 1000);
    // With period 30, second 59 is 29 seconds into its step and gives 1; second 60 starts a step
    // and gives 30.
    return period - static_cast<int>(seconds - floorDivide(seconds, period) * period);
}

std::optional<SecureBytes> decodeBase32Secret(QStringView text) {
    // Five bits per character bound the output, so the unchecked writes below stay inside the
    // buffer.
    SecureBytes out(text.size() * 5 / 8 + 1);
    std::size_t length = 0;
    std::uint32_t buffer = 0;
    int bits = 0;
    bool padding = false;
    for (QChar c : text) {
        if (c == u' ' || c == u'\t') {
            continue;
        }
        if (c == u'=') {
            padding = true;
            continue;
        }
        const int value = base32Value(c);
        if (value < 0 || padding) { // nothing may follow the padding
            return std::nullopt;
        }
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.data()[length++] = static_cast<std::uint8_t>(buffer >> bits);
            // Keeps just the bits not yet written. For "MZ" the buffer holds 409 in 10 bits: 409
            // >> 2 gives byte 102, and 1 stays in 2 bits.
            buffer &= (1u << bits) - 1;
        }
    }
    if (length == 0) {
        return std::nullopt;
    }
    return out.mid(0, length);
}

QString generateTotp(QStringView base32Secret, std::int64_t timeMs, TotpAlgorithm algorithm, int period,
                     int digits) {
    if (period < 1 || digits < kTotpMinDigits || digits > kTotpMaxDigits) {
        throw AppError(QStringLiteral("invalid_totp_parameters"));
    }
    const std::optional<SecureBytes> key = decodeBase32Secret(base32Secret);
    if (!key) {
        throw AppError(QStringLiteral("invalid_totp_secret"));
    }
    const auto counter = static_cast<std::uint64_t>(totpCounter(timeMs, period));
    std::array<std::uint8_t, 8> message{};
    for (int i = 0; i < 8; ++i) {
        // The HMAC message is the counter with its most significant byte first, whatever the
        // machine's byte order.
        message[static_cast<std::size_t>(7 - i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    const QByteArray mac = crypto::hmac(digestOf(algorithm), key->span(), message);
    const auto* h = reinterpret_cast<const std::uint8_t*>(mac.constData());
    // The last byte's low four bits choose where to read: at most 15, so the four bytes end by
    // index 18, inside even SHA-1's 20 bytes.
    const int offset = h[mac.size() - 1] & 0x0f;
    const std::uint64_t binary = (std::uint64_t{h[offset] & 0x7fu} << 24) |
                                 (std::uint64_t{h[offset + 1]} << 16) | (std::uint64_t{h[offset + 2]} << 8) |
                                 std::uint64_t{h[offset + 3]};
    // Needs 64 bits, since ten digits make it 10,000,000,000.
    std::uint64_t modulus = 1;
    for (int i = 0; i < digits; ++i) {
        modulus *= 10;
    }
    return QString::number(binary % modulus).rightJustified(digits, u'0');
}

} // namespace kelvory
