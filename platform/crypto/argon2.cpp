/*
 * Derives bytes from a password with Argon2d or Argon2id by filling libargon2's context directly.
 * Lengths are checked first, and whatever else the library refuses comes back as its return code
 * and is thrown as an AppError.
 */
#include "platform/crypto/argon2.h"

#include "platform/app_error.h"

#include <argon2.h>

#include <limits>

namespace kelvory::crypto {

SecureBytes argon2Hash(ByteView password, ByteView salt, const Argon2Params& params, ByteView secret,
                       ByteView associatedData) {
    // The context stores lengths in 32 bits. Without this check a length of 4294967296 would be
    // cast to 0 and the input silently ignored.
    constexpr auto maxLen = std::numeric_limits<std::uint32_t>::max();
    if (password.size() > maxLen || salt.size() > maxLen || secret.size() > maxLen ||
        associatedData.size() > maxLen || params.length > maxLen) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("Argon2 input too long"));
    }
    SecureBytes out(params.length);
    // argon2_ctx is what argon2id_hash_raw wraps; called directly it also takes the secret
    // and associated data. threads = lanes gives the real parallelism.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(params.length);
    ctx.pwd = const_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = const_cast<std::uint8_t*>(secret.data());
    ctx.secretlen = static_cast<std::uint32_t>(secret.size());
    ctx.ad = const_cast<std::uint8_t*>(associatedData.data());
    ctx.adlen = static_cast<std::uint32_t>(associatedData.size());
    ctx.t_cost = params.iterations;
    ctx.m_cost = params.memoryKiB;
    ctx.lanes = params.parallelism;
    ctx.threads = params.parallelism;
    ctx.version = ARGON2_VERSION_13;
    // The default flags do not ask the library to wipe the password or secret, so the const_casts
    // above do not lead to writes into the caller's bytes.
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // The library checks the costs here: with 4 lanes, for example, it refuses less than 32 KiB of
    // memory (8 per lane).
    const int rc = argon2_ctx(&ctx, params.variant == Argon2Variant::id ? Argon2_id : Argon2_d);
    if (rc != ARGON2_OK) {
        throw AppError(QStringLiteral("crypto_failed"),
                       QStringLiteral("Argon2 failed: ") + QString::fromUtf8(argon2_error_message(rc)));
    }
    return out;
}

} // namespace kelvory::crypto
