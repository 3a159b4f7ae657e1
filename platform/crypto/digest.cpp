/*
 * Computes hashes piece by piece for a digest chosen at run time. A process-wide table of OpenSSL
 * digests, indexed by DigestKind, serves both digestSize and the Digest constructor. A Digest then
 * takes its data through update and gives the result once through finish.
 */
#include "platform/crypto/digest.h"

#include <openssl/evp.h>

#include <array>

namespace kelvory::crypto {

namespace {

const char* digestName(DigestKind kind) {
    switch (kind) {
    case DigestKind::md5:
        return "MD5";
    case DigestKind::sha1:
        return "SHA1";
    case DigestKind::ripemd160:
        return "RIPEMD160";
    case DigestKind::sha224:
        return "SHA224";
    case DigestKind::sha256:
        return "SHA256";
    case DigestKind::sha384:
        return "SHA384";
    case DigestKind::sha512:
        return "SHA512";
    }
    // Reached only with a value outside the enum.
    return "SHA256";
}

const EVP_MD* fetched(DigestKind kind) {
    // Fetched once for the process, all at start so threads never race on a slot; one that
    // the providers lack stays empty and fails when asked for.
    static const std::array<const EVP_MD*, 7> table = [] {
        std::array<const EVP_MD*, 7> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            // The index is the enum value, so slot 4 holds SHA256. A new DigestKind needs a larger
            // table as well as a name in digestName.
            t[i] = EVP_MD_fetch(nullptr, digestName(static_cast<DigestKind>(i)), nullptr);
        }
        return t;
    }();
    const EVP_MD* md = table[static_cast<std::size_t>(kind)];
    if (!md) {
        throwCryptoError("digest unavailable");
    }
    return md;
}

} // namespace

std::size_t digestSize(DigestKind kind) {
    return static_cast<std::size_t>(EVP_MD_get_size(fetched(kind)));
}

void Digest::Free::operator()(EVP_MD_CTX* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Digest::Digest(DigestKind kind) : m_ctx(EVP_MD_CTX_new()) {
    // When this throws, m_ctx is already constructed and frees the context, although the
    // destructor does not run.
    if (!m_ctx || EVP_DigestInit_ex2(m_ctx.get(), fetched(kind), nullptr) != 1) {
        throwCryptoError("digest init failed");
    }
}

Digest::~Digest() = default;

Digest& Digest::update(ByteView data) {
    // An empty view may carry a null pointer and adds nothing to the hash, so it is not passed on.
    if (!data.empty() && EVP_DigestUpdate(m_ctx.get(), data.data(), data.size()) != 1) {
        throwCryptoError("digest update failed");
    }
    return *this;
}

// The size comes from the context, 20 bytes for SHA-1 for instance. The context is not initialised
// again, so no update may follow.
SecureBytes Digest::finish() {
    SecureBytes out(static_cast<std::size_t>(EVP_MD_CTX_get_size(m_ctx.get())));
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(m_ctx.get(), out.data(), &n) != 1) {
        throwCryptoError("digest failed");
    }
    return out;
}

} // namespace kelvory::crypto
