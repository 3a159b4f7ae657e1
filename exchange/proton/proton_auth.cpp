#include "exchange/proton/proton_auth.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/secure_random.h"

#include <openssl/bn.h>

#include <climits>
#include <initializer_list>
#include <memory>

namespace kelvory {

namespace {

using crypto::ByteView;

[[noreturn]] void refuse(const QString& why) {
    throw AppError(QStringLiteral("proton_srp_refused"), why);
}

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

Bn newBn() {
    Bn b(BN_secure_new());
    if (!b) {
        crypto::throwCryptoError("big number unavailable");
    }
    return b;
}

Bn bnFrom(ByteView bytes) {
    Bn b = newBn();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
        !BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), b.get())) {
        crypto::throwCryptoError("big number unreadable");
    }
    return b;
}

void check(int ok) {
    if (ok != 1) {
        crypto::throwCryptoError("big number arithmetic failed");
    }
}

// PAD(x): the value as 256 big-endian octets.
SecureBytes padded(const BIGNUM* value) {
    SecureBytes out(kSrpModulusSize);
    if (BN_bn2binpad(value, out.data(), static_cast<int>(out.size())) < 0) {
        crypto::throwCryptoError("value wider than the group");
    }
    return out;
}

SecureBytes sha512(std::initializer_list<ByteView> parts) {
    crypto::Digest digest(crypto::DigestKind::sha512);
    for (const ByteView p : parts) {
        digest.update(p);
    }
    return digest.finish();
}

} // namespace

SrpClientProof srpClientProof(const QByteArray& modulus, const QString& password, const QByteArray& salt,
                              const QByteArray& serverEphemeral, const QString& username) {
    const SecureBytes a = crypto::secureRandomKey(32);
    return srpClientProofWithSecret(modulus, password, salt, serverEphemeral, username, a.span());
}

SrpClientProof srpClientProofWithSecret(const QByteArray& modulus, const QString& password,
                                        const QByteArray& salt, const QByteArray& serverEphemeral,
                                        const QString& username, ByteView secretA) {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
    if (!ctx) {
        crypto::throwCryptoError("big number context unavailable");
    }
    const Bn n = bnFrom(crypto::view(modulus));
    if (BN_num_bits(n.get()) != static_cast<int>(kSrpModulusSize * 8) || !BN_is_odd(n.get())) {
        refuse(QStringLiteral("the group modulus is not an odd 2048-bit number"));
    }
    const Bn g = newBn();
    check(BN_set_word(g.get(), 2));
    const SecureBytes padG = padded(g.get());
    const ByteView mod = crypto::view(modulus);
    const ByteView bBytes = crypto::view(serverEphemeral);

    const Bn b = bnFrom(bBytes);
    const Bn bModN = newBn();
    check(BN_mod(bModN.get(), b.get(), n.get(), ctx.get()));
    if (BN_is_zero(bModN.get())) {
        refuse(QStringLiteral("the server ephemeral is 0 modulo N"));
    }

    const Bn a = bnFrom(secretA);
    const Bn bigA = newBn();
    check(BN_mod_exp(bigA.get(), g.get(), a.get(), n.get(), ctx.get()));
    const SecureBytes padA = padded(bigA.get());

    const Bn u = bnFrom(sha512({padA.span(), bBytes}).span());
    if (BN_is_zero(u.get())) {
        refuse(QStringLiteral("the scrambling parameter is 0"));
    }
    const Bn k = bnFrom(sha512({mod, padG.span()}).span());

    QByteArray identity = (username + QLatin1Char(':') + password).toUtf8();
    const SecureBytes inner = sha512({crypto::view(identity)});
    wipe(identity);
    const Bn x = bnFrom(sha512({crypto::view(salt), inner.span()}).span());

    // S = (B - k * g^x) ^ (a + u * x) mod N, the base taken in 0..N-1.
    const Bn gx = newBn(), kgx = newBn(), base = newBn(), ux = newBn(), exponent = newBn(), s = newBn();
    check(BN_mod_exp(gx.get(), g.get(), x.get(), n.get(), ctx.get()));
    check(BN_mod_mul(kgx.get(), k.get(), gx.get(), n.get(), ctx.get()));
    check(BN_mod_sub(base.get(), bModN.get(), kgx.get(), n.get(), ctx.get()));
    check(BN_mul(ux.get(), u.get(), x.get(), ctx.get()));
    check(BN_add(exponent.get(), a.get(), ux.get()));
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    check(BN_mod_exp(s.get(), base.get(), exponent.get(), n.get(), ctx.get()));
    const SecureBytes key = sha512({padded(s.get()).span()});

    SecureBytes groupHash = sha512({mod});
    const SecureBytes gHash = sha512({padG.span()});
    for (std::size_t i = 0; i < groupHash.size(); ++i) {
        groupHash.data()[i] ^= gHash.data()[i];
    }
    const QByteArray user = username.toUtf8();
    const SecureBytes m1 = sha512({groupHash.span(), sha512({crypto::view(user)}).span(), crypto::view(salt),
                                   padA.span(), bBytes, key.span()});
    SrpClientProof proof;
    proof.clientEphemeral = padA.toByteArray();
    proof.clientProof = m1.toByteArray();
    proof.serverProofExpected = sha512({padA.span(), m1.span(), key.span()});
    return proof;
}

QString bcryptBase64(const QByteArray& octets) {
    static const char alphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    out.reserve((octets.size() * 4 + 2) / 3);
    const auto at = [&](qsizetype i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(octets[i]));
    };
    for (qsizetype i = 0; i < octets.size(); i += 3) {
        const qsizetype left = octets.size() - i;
        const std::uint32_t group =
            (at(i) << 16) | (left > 1 ? at(i + 1) << 8 : 0u) | (left > 2 ? at(i + 2) : 0u);
        out += QLatin1Char(alphabet[(group >> 18) & 63]);
        out += QLatin1Char(alphabet[(group >> 12) & 63]);
        if (left > 1) {
            out += QLatin1Char(alphabet[(group >> 6) & 63]);
        }
        if (left > 2) {
            out += QLatin1Char(alphabet[group & 63]);
        }
    }
    return out;
}

QString protonKeyPassphrase(const QString& password, const QString& keySalt) {
    QString text;
    for (const QChar c : keySalt) {
        if (!c.isSpace()) {
            text += c;
        }
    }
    while (text.size() % 4 != 0) {
        text += QLatin1Char('=');
    }
    const auto salt = codec::base64Decode(QStringView(text));
    const QString encoded = salt ? bcryptBase64(*salt) : QString();
    if (!salt || encoded.size() < 22) {
        throw AppError(QStringLiteral("proton_key_salt_invalid"),
                       QStringLiteral("the key salt is not base64 of at least 16 octets"));
    }
    return crypto::bcryptHash(password, QStringLiteral("$2y$10$") + encoded.left(22));
}

} // namespace kelvory
