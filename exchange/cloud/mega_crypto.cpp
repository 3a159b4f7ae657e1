/*
 * Derives keys and encrypts or decrypts data in the forms MEGA uses, on top of OpenSSL's EVP and
 * bignum calls. The AES functions build a new context through context(), which checks the key
 * length, and the single-pass ones send their input through run(). megaPrepareKey and megaUserHash
 * loop over their contexts themselves, and the hash takes the password key as its AES key.
 * megaSessionId reads its private key as a row of numbers through megaReadMpi. Calls share nothing
 * but the fetched algorithms, and the checks report failure by throwing AppError.
 */
#include "exchange/cloud/mega_crypto.h"

#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/codecs.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

namespace kelvory::mega {

namespace {

// Being noreturn lets callers go on as if their check had passed, for example dereferencing an
// optional straight after it.
[[noreturn]] void keyInvalid(const char* what) {
    throw AppError(QStringLiteral("mega_key_invalid"), QString::fromLatin1(what));
}

// Ties the context to its scope, so the key schedule inside it is released even when a later step
// throws.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Any name other than "ecb" or "cbc" selects CTR, so a new mode needs its own branch here. A fetch
// that fails stays null for the life of the process, and each later request for that mode throws.
const EVP_CIPHER* cipher(const char* name) {
    // Fetched once per name; OpenSSL keeps the fetched algorithms for the process.
    static EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    static EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    static EVP_CIPHER* ctr = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    const std::string n(name);
    EVP_CIPHER* c = n == "ecb" ? ecb : n == "cbc" ? cbc : ctr;
    if (c == nullptr) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("AES-128 is not available"));
    }
    return c;
}

Ctx context(const char* mode, const QByteArray& key, const QByteArray& iv, bool encrypt) {
    // OpenSSL reads 16 bytes from the bare pointer without knowing the array's length, so a
    // shorter key has to be stopped here.
    if (key.size() < 16) {
        keyInvalid("a key shorter than 16 bytes");
    }
    Ctx ctx(EVP_CIPHER_CTX_new());
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    // ECB callers pass an empty iv, which becomes null. For the other modes OpenSSL reads 16 bytes
    // from it, so callers must supply exactly one block.
    const auto* v = iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher(mode), k, v, encrypt ? 1 : 0, nullptr) != 1) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("AES-128 set-up failed"));
    }
    // Without this, EVP would hold back the last block on decryption to look for padding, and
    // run() makes no final call that would release it.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

// Gives back as many bytes as it gets. That holds because padding is off and the block modes
// receive whole blocks, so one update emits everything and no final call is needed. Empty input
// skips OpenSSL and returns an empty array.
QByteArray run(EVP_CIPHER_CTX* ctx, const QByteArray& in) {
    QByteArray out(in.size(), Qt::Uninitialized);
    int written = 0;
    if (!in.isEmpty() && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                                          reinterpret_cast<const unsigned char*>(in.constData()),
                                          static_cast<int>(in.size())) != 1) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("AES-128 failed"));
    }
    return out;
}

// A partial block would stay inside the context and leave the tail of run()'s uninitialised buffer
// unwritten. A length of 33 leaves remainder 1 and is refused, while 0 passes.
void requireBlocks(const QByteArray& bytes) {
    if (bytes.size() % 16 != 0) {
        keyInvalid("a length that is not a multiple of 16");
    }
}

// Bytes as big-endian 32-bit words, the last group filled with zero bytes.
std::vector<quint32> wordsOf(const QByteArray& bytes) {
    std::vector<quint32> words((static_cast<std::size_t>(bytes.size()) + 3) / 4, 0);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Byte 5 goes to word 1 with shift 24 - 8 * 1 = 16. The cast through quint8 keeps bytes
        // above 0x7f from spreading their sign over the neighbouring bytes. "abcde" becomes
        // 0x61626364, 0x65000000.
        words[static_cast<std::size_t>(i / 4)] |= static_cast<quint32>(static_cast<quint8>(bytes[i]))
                                                  << (24 - 8 * (i % 4));
    }
    return words;
}

// The inverse of wordsOf, except that zero bytes added there to fill the last word remain.
QByteArray bytesOf(const quint32* words, std::size_t count) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(count * 4));
    for (std::size_t i = 0; i < count; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.append(static_cast<char>((words[i] >> shift) & 0xff));
        }
    }
    return out;
}

// BN_clear_free overwrites the number before releasing it, which matters because private key parts
// are held this way.
struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Reads the bytes as one unsigned big-endian number; an empty array gives zero.
Bn bnOf(const QByteArray& bytes) {
    Bn bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<int>(bytes.size()),
                    nullptr));
    if (!bn) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("bignum"));
    }
    return bn;
}

} // namespace

QString base64UrlNoPad(const QByteArray& bytes) {
    return codec::base64UrlEncode(bytes, false);
}

QByteArray base64UrlDecodeLenient(const QString& text) {
    QString padded = text;
    // A text of 11 characters gains one "=", and a text whose length is already a multiple of
    // four, the empty one included, is left alone.
    while (padded.size() % 4 != 0) {
        padded += QLatin1Char('=');
    }
    const std::optional<QByteArray> out = codec::base64UrlDecode(padded, codec::Padding::Optional);
    if (!out) {
        keyInvalid("not base64url");
    }
    return *out;
}

// Only the first 16 bytes of a longer key take part; a shorter one is refused by context().
QByteArray aesEcbEncrypt(const QByteArray& key, const QByteArray& blocks) {
    requireBlocks(blocks);
    Ctx ctx = context("ecb", key.left(16), {}, true);
    return run(ctx.get(), blocks);
}

QByteArray aesEcbDecrypt(const QByteArray& key, const QByteArray& blocks) {
    requireBlocks(blocks);
    Ctx ctx = context("ecb", key.left(16), {}, false);
    return run(ctx.get(), blocks);
}

// Builds one AES context per 16 bytes of password, then passes a single 16-byte state through all
// of them in turn, 65536 times. Preparing the contexts once avoids repeating the key expansion in
// each round, and ECB carries nothing from one update to the next, so they can be reused.
QByteArray megaPrepareKey(const QString& password) {
    const std::vector<quint32> words = wordsOf(password.toUtf8());
    const std::size_t n = words.size();
    std::vector<Ctx> blocks;
    // The lower bound of 4 gives an empty password one all-zero key block instead of no block at
    // all. A password of 17 to 20 bytes makes 5 words and so two blocks, the second filled up with
    // three zero words.
    for (std::size_t l = 0; l < std::max<std::size_t>(n, 4); l += 4) {
        std::array<quint32, 4> block{};
        for (std::size_t i = 0; i < 4; ++i) {
            block[i] = l + i < n ? words[l + i] : 0;
        }
        blocks.push_back(context("ecb", bytesOf(block.data(), 4), {}, true));
    }
    const std::array<quint32, 4> start{0x93C467E3, 0x7DB0C7A4, 0xD1BE3F81, 0x0152CB56};
    QByteArray state = bytesOf(start.data(), 4);
    auto* s = reinterpret_cast<unsigned char*>(state.data());
    for (int round = 0; round < 65536; ++round) {
        // The order of the blocks matters, since each one encrypts the output of the one before
        // it, in place.
        for (const Ctx& ctx : blocks) {
            int written = 0;
            EVP_CipherUpdate(ctx.get(), s, &written, s, 16);
        }
    }
    return state;
}

// Folds the address into one block, encrypts that 16384 times and keeps half of it. The address is
// used exactly as given, so a difference in letter case gives another hash.
QString megaUserHash(const QString& email, const QByteArray& passwordKey) {
    const std::vector<quint32> words = wordsOf(email.toUtf8());
    std::array<quint32, 4> h{};
    for (std::size_t j = 0; j < words.size(); ++j) {
        // The fifth word is XORed onto the first, so an address of any length ends up in four
        // words.
        h[j % 4] ^= words[j];
    }
    QByteArray block = bytesOf(h.data(), 4);
    Ctx ctx = context("ecb", passwordKey.left(16), {}, true);
    auto* b = reinterpret_cast<unsigned char*>(block.data());
    for (int round = 0; round < 16384; ++round) {
        int written = 0;
        EVP_CipherUpdate(ctx.get(), b, &written, b, 16);
    }
    // Keeps the first and third words, 8 bytes in all, which is 11 characters without padding.
    return base64UrlNoPad(block.mid(0, 4) + block.mid(8, 4));
}

QByteArray megaDecryptKeyText(const QString& text, const QByteArray& key) {
    return aesEcbDecrypt(key, base64UrlDecodeLenient(text));
}

// The first two bytes hold the length in bits, not bytes, high byte first. A prefix of 01 00 means
// 256 bits, so 32 bytes follow and 34 are reported as used. Adding the second value to the
// position leads to the next number.
std::pair<QByteArray, std::size_t> megaReadMpi(const QByteArray& bytes, std::size_t position) {
    const auto size = static_cast<std::size_t>(bytes.size());
    if (position + 2 > size) {
        keyInvalid("a number runs past the end");
    }
    const std::size_t bits =
        (static_cast<std::size_t>(static_cast<quint8>(bytes[static_cast<qsizetype>(position)])) << 8) |
        static_cast<quint8>(bytes[static_cast<qsizetype>(position + 1)]);
    const std::size_t length = (bits + 7) / 8;
    // Checked before mid(), which would otherwise quietly return a shorter number.
    if (position + 2 + length > size) {
        keyInvalid("a number runs past the end");
    }
    return {bytes.mid(static_cast<qsizetype>(position + 2), static_cast<qsizetype>(length)), length + 2};
}

QString megaSessionId(const QString& challenge, const QByteArray& privateKey) {
    std::vector<QByteArray> numbers;
    std::size_t position = 0;
    // Stops after four numbers so that filler behind them is not parsed as a length. A number of
    // zero bits still uses two bytes, so the loop always moves on.
    while (numbers.size() < 4 && position < static_cast<std::size_t>(privateKey.size())) {
        auto [number, used] = megaReadMpi(privateKey, position);
        numbers.push_back(std::move(number));
        position += used;
    }
    if (numbers.size() < 3) {
        throw AppError(QStringLiteral("mega_private_key_invalid"),
                       QStringLiteral("Invalid MEGA private key format"));
    }
    const QByteArray c = megaReadMpi(base64UrlDecodeLenient(challenge), 0).first;
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_new(), &BN_CTX_free);
    Bn p = bnOf(numbers[0]);
    Bn q = bnOf(numbers[1]);
    Bn d = bnOf(numbers[2]);
    Bn n(BN_new());
    Bn m(BN_new());
    Bn cBn = bnOf(c);
    // An empty p or q reads as zero and makes the modulus zero, which is caught before the
    // exponentiation.
    if (!bnCtx || !n || !m || BN_mul(n.get(), p.get(), q.get(), bnCtx.get()) != 1 || BN_is_zero(n.get()) ||
        BN_mod_exp(m.get(), cBn.get(), d.get(), n.get(), bnCtx.get()) != 1) {
        keyInvalid("the private key does not compute");
    }
    QByteArray out(BN_num_bytes(m.get()), Qt::Uninitialized);
    BN_bn2bin(m.get(), reinterpret_cast<unsigned char*>(out.data()));
    // BN_num_bytes counts no leading zero bytes, so the cut starts at the first significant byte.
    // 43 bytes give 58 characters.
    return base64UrlNoPad(out.left(43));
}

QByteArray megaEncryptAttributes(const nlohmann::ordered_json& attributes, const QByteArray& key) {
    QByteArray plain = QByteArrayLiteral("MEGA") + QByteArray::fromStdString(attributes.dump());
    // The text {"n":"a"} with its prefix has 13 bytes and gets 3 zeros. A length already divisible
    // by 16 gets none; without the test it would gain a whole extra block.
    if (plain.size() % 16 != 0) {
        plain.append(16 - plain.size() % 16, '\0');
    }
    Ctx ctx = context("cbc", key.left(16), QByteArray(16, '\0'), true);
    return run(ctx.get(), plain);
}

// Text without a brace and text that does not parse give the same error, so a caller cannot tell a
// wrong key from damaged data.
nlohmann::json megaDecryptAttributes(const QByteArray& bytes, const QByteArray& key) {
    requireBlocks(bytes);
    Ctx ctx = context("cbc", key.left(16), QByteArray(16, '\0'), false);
    const QString text = QString::fromUtf8(run(ctx.get(), bytes));
    // Starting at the first brace steps over the "MEGA" prefix.
    const qsizetype brace = text.indexOf(QLatin1Char('{'));
    if (brace < 0) {
        throw AppError(QStringLiteral("mega_attributes_invalid"), QStringLiteral("Invalid MEGA attr"));
    }
    QString json = text.mid(brace);
    // The zero bytes that filled the last block are not JSON and have to go before parsing.
    while (json.endsWith(QChar(u'\0'))) {
        json.chop(1);
    }
    nlohmann::json out;
    try {
        out = parseBoundedJson(json.toStdString());
    } catch (const std::exception&) {
        throw AppError(QStringLiteral("mega_attributes_invalid"), QStringLiteral("Invalid MEGA attr"));
    }
    if (!out.is_object()) {
        throw AppError(QStringLiteral("mega_attributes_invalid"), QStringLiteral("Invalid MEGA attr"));
    }
    return out;
}

// Each call starts at block 0, so data split over several calls would reuse the same key stream;
// pass it whole. The length is free, since CTR needs no full blocks.
QByteArray megaCtrCrypt(const QByteArray& fileKey, const QByteArray& nonce, const QByteArray& data) {
    if (nonce.size() != 8) {
        keyInvalid("a nonce that is not 8 bytes");
    }
    Ctx ctx = context("ctr", fileKey.left(16), nonce + QByteArray(8, '\0'), true);
    return run(ctx.get(), data);
}

} // namespace kelvory::mega
