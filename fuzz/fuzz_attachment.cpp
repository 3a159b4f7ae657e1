// Attachment files in both read forms. With the first input byte odd, the harness writes a
// valid MAC where the reader will look for one, so header lengths, iv sizes and padding past
// the check are reached; accepted files must encrypt back to the same ciphertext. Every
// input also makes a written file that must read back to itself.
#include "core/attachment_crypto.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/app_error.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"

#include <cstring>

using namespace kelvory;

namespace {

struct Layout {
    qsizetype ivAt, ivSize, macAt, macSize, dataAt;
};

std::size_t bigEndian16(const QByteArray& d, qsizetype at) {
    return (std::size_t{static_cast<std::uint8_t>(d[at])} << 8) | static_cast<std::uint8_t>(d[at + 1]);
}

// Where the parts of the file lie, as the format defines them; absent where the header
// points past the end.
std::optional<Layout> layoutOf(const QByteArray& d) {
    if (!d.isEmpty() && d[0] == 2 && d.size() > static_cast<qsizetype>(kAttachmentHeaderSize)) {
        const auto ivSize = static_cast<qsizetype>(bigEndian16(d, 1));
        if (3 + ivSize + 2 > d.size()) {
            return std::nullopt;
        }
        const auto macSize = static_cast<qsizetype>(bigEndian16(d, 3 + ivSize));
        const qsizetype macAt = 3 + ivSize + 2;
        if (macAt + macSize > d.size()) {
            return std::nullopt;
        }
        return Layout{3, ivSize, macAt, macSize, macAt + macSize};
    }
    if (d.size() < 48) {
        return std::nullopt;
    }
    return Layout{0, 16, d.size() - 32, 32, 16};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    if (size == 0) {
        return 0;
    }
    const bool resign = (data[0] & 1) != 0;
    QByteArray file = fuzz::bytes(data + 1, size - 1);
    const auto layout = layoutOf(file);
    const bool plainForm = layout && layout->ivAt == 0;
    const qsizetype dataEnd = plainForm ? file.size() - 32 : file.size();
    if (resign && layout && layout->macSize == 32) {
        const QByteArray iv = file.mid(layout->ivAt, layout->ivSize);
        const QByteArray cipherText = file.mid(layout->dataAt, dataEnd - layout->dataAt);
        const auto mac =
            crypto::hmacSha256(fuzz::fixedMacKey(), {crypto::view(iv), crypto::view(cipherText)});
        std::memcpy(file.data() + layout->macAt, mac.data(), mac.size());
    }

    try {
        const QByteArray plain = decryptAttachmentBytes(file, fuzz::fixedKey());
        fuzz::check(layout.has_value(), "a file with an impossible header was read");
        const QByteArray iv = file.mid(layout->ivAt, layout->ivSize);
        const QByteArray cipherText = file.mid(layout->dataAt, dataEnd - layout->dataAt);
        fuzz::check(crypto::aes256CbcEncrypt(fuzz::fixedEncKey(), crypto::view(iv), crypto::view(plain)) ==
                        cipherText,
                    "an accepted file does not encrypt back to its ciphertext");
    } catch (const AppError& e) {
        const QString code = e.code();
        fuzz::check(code == QStringLiteral("attachment_hmac_verification_failed") ||
                        code == QStringLiteral("attachment_malformed") ||
                        code == QStringLiteral("crypto_failed"),
                    "unexpected attachment error code", code);
    }

    const QByteArray written = encryptAttachmentBytes(file, fuzz::fixedKey());
    fuzz::check(decryptAttachmentBytes(written, fuzz::fixedKey()) == file,
                "a written file does not read back");
    return 0;
}
