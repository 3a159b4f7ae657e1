#include "core/worker_enc_string.h"

#include "core/enc_string.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/secure_bytes.h"

#include <openssl/crypto.h>

namespace kelvory {

namespace {

std::optional<int> parseTypePrefix(std::string_view prefix) {
    std::size_t i = 0;
    bool negative = false;
    if (!prefix.empty() && (prefix[0] == '+' || prefix[0] == '-')) {
        negative = prefix[0] == '-';
        i = 1;
    }
    if (i == prefix.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (; i < prefix.size(); ++i) {
        if (prefix[i] < '0' || prefix[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (prefix[i] - '0');
    }
    return negative ? -value : value;
}

// Decrypts into out (any string-like buffer of chars); false for everything unreadable.
template <typename Buffer>
bool decryptInto(std::string_view text, crypto::ByteView encKey, crypto::ByteView macKey, Buffer& out) {
    if (text.empty()) {
        return false;
    }
    std::string_view rest = text;
    const std::size_t dot = text.find('.');
    if (dot == 1 || dot == 2) {
        const auto type = parseTypePrefix(text.substr(0, dot));
        if (!type || *type == kEncStringRsaType) {
            return false;
        }
        rest = text.substr(dot + 1);
    }
    const std::size_t bar1 = rest.find('|');
    if (bar1 == std::string_view::npos) {
        return false;
    }
    const std::size_t bar2 = rest.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) {
        return false; // no MAC
    }
    const std::size_t bar3 = rest.find('|', bar2 + 1);
    // The three parts decode into one buffer per thread: no allocation per value.
    thread_local std::string scratch;
    if (scratch.size() < rest.size()) {
        scratch.resize(rest.size());
    }
    char* next = scratch.data();
    auto decodePart = [&](std::string_view part) -> std::optional<crypto::ByteView> {
        const auto n = codec::base64DecodeInto(part, {next, part.size() * 3 / 4});
        if (!n) {
            return std::nullopt;
        }
        const crypto::ByteView bytes(reinterpret_cast<const std::uint8_t*>(next), *n);
        next += part.size() * 3 / 4;
        return bytes;
    };
    const auto iv = decodePart(rest.substr(0, bar1));
    const auto data = decodePart(rest.substr(bar1 + 1, bar2 - bar1 - 1));
    const auto mac = decodePart(
        rest.substr(bar2 + 1, bar3 == std::string_view::npos ? std::string_view::npos : bar3 - bar2 - 1));
    if (!iv || !data || !mac) {
        return false;
    }
    const auto computed = crypto::hmacSha256(macKey, {*iv, *data});
    if (!crypto::constantTimeEquals(computed, *mac)) {
        return false;
    }
    if (data->empty() || data->size() % crypto::kAesBlockSize != 0) {
        return false;
    }
    out.resize(data->size());
    crypto::aes256CbcDecryptBlocks(
        encKey, *iv, *data,
        {reinterpret_cast<std::uint8_t*>(out.data()), static_cast<std::size_t>(out.size())});
    const auto size = crypto::pkcs7UnpaddedSize(
        {reinterpret_cast<const std::uint8_t*>(out.data()), static_cast<std::size_t>(out.size())});
    if (!size) {
        return false;
    }
    out.resize(*size);
    return true;
}

// QByteArray takes a qsizetype where std::string takes a size_t.
struct ByteBuffer {
    QByteArray bytes;
    void resize(std::size_t n) { bytes.resize(static_cast<qsizetype>(n)); }
    char* data() { return bytes.data(); }
    std::size_t size() const { return static_cast<std::size_t>(bytes.size()); }
    char operator[](std::size_t i) const { return bytes[static_cast<qsizetype>(i)]; }
};

} // namespace

std::optional<QByteArray> decryptEncStringInWorker(std::string_view text, crypto::ByteView encKey,
                                                   crypto::ByteView macKey) {
    try {
        ByteBuffer out;
        if (!decryptInto(text, encKey, macKey, out)) {
            wipe(out.bytes);
            return std::nullopt;
        }
        return out.bytes;
    } catch (...) {
        return std::nullopt;
    }
}

bool decryptTextInto(std::string_view text, crypto::ByteView encKey, crypto::ByteView macKey,
                     std::string& out) noexcept {
    try {
        if (decryptInto(text, encKey, macKey, out) &&
            codec::isValidUtf8(QByteArray::fromRawData(out.data(), static_cast<qsizetype>(out.size())))) {
            return true;
        }
    } catch (...) {
    }
    OPENSSL_cleanse(out.data(), out.size());
    return false;
}

std::optional<std::string> decryptStringInWorker(std::string_view text, crypto::ByteView encKey,
                                                 crypto::ByteView macKey) {
    try {
        std::string out;
        if (!decryptTextInto(text, encKey, macKey, out)) {
            return std::nullopt;
        }
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kelvory
