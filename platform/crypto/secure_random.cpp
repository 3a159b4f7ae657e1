/*
 * Fills buffers from OpenSSL's generator and turns its failures into AppError. The byte array, key
 * and bounded integer helpers draw through secureRandom, so its check of the generator's result
 * covers them too.
 */
#include "platform/crypto/secure_random.h"

#include "platform/app_error.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace kelvory::crypto {

void throwCryptoError(const char* what) {
    // The earliest queued error is the one reported. The rest are cleared below, so a later
    // failure on this thread can't pick up a stale reason.
    const unsigned long code = ERR_get_error();
    QString message = QString::fromUtf8(what);
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason) {
            message += QStringLiteral(": ") + QString::fromUtf8(reason);
        }
    }
    ERR_clear_error();
    throw AppError(QStringLiteral("crypto_failed"), message);
}

void secureRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // RAND_bytes takes an int length, so longer buffers are filled in pieces.
        const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
        if (RAND_bytes(out.data() + done, chunk) != 1) {
            throwCryptoError("random source failed");
        }
        done += static_cast<std::size_t>(chunk);
    }
}

QByteArray secureRandomBytes(std::size_t count) {
    QByteArray out(static_cast<qsizetype>(count), Qt::Uninitialized);
    secureRandom({reinterpret_cast<std::uint8_t*>(out.data()), count});
    return out;
}

SecureBytes secureRandomKey(std::size_t count) {
    SecureBytes out(count);
    secureRandom(out.span());
    return out;
}

std::uint32_t secureRandomBelow(std::uint32_t bound) {
    if (bound == 0) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("random bound must be positive"));
    }
    constexpr std::uint64_t kRange = std::uint64_t{1} << 32;
    // For bound 10 this is 4294967290, and the six draws from there up are repeated. A power of
    // two gives 2^32 itself, hence the 64-bit type.
    const std::uint64_t limit = kRange - kRange % bound; // a whole number of runs of bound
    for (;;) {
        std::uint32_t draw = 0;
        secureRandom({reinterpret_cast<std::uint8_t*>(&draw), sizeof draw});
        if (draw < limit) {
            return draw % bound;
        }
    }
}

} // namespace kelvory::crypto
