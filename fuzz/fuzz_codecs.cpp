// Base64 (both alphabets, both input widths, into a buffer), hex and UTF-8 against Qt's own
// strict decoders, and every encoder's round trip.
#include "fuzz/support/fuzz_support.h"
#include "platform/codecs.h"

#include <QStringDecoder>

#include <string>
#include <vector>

using namespace kelvory;

namespace {

// Qt's strict decoder as the independent reference.
std::optional<QByteArray> qtBase64(const QByteArray& in, QByteArray::Base64Options alphabet) {
    // The abort flag makes Qt report an error at the first character outside the alphabet. Without
    // it Qt skips such characters and still reports Ok.
    const auto r = QByteArray::fromBase64Encoding(in, alphabet | QByteArray::AbortOnBase64DecodingErrors);
    if (r.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return std::nullopt;
    }
    return r.decoded;
}

// Qt is asked only about text that was accepted: refusing more than Qt is allowed, while accepting
// more or decoding otherwise is a finding.
void checkBase64(const QByteArray& in) {
    // Latin-1, so every input byte is one character and bytes above 0x7F stay out of the alphabet.
    const QString text = QString::fromLatin1(in);
    const std::string_view narrow(in.constData(), static_cast<std::size_t>(in.size()));
    for (const codec::Padding padding : {codec::Padding::Required, codec::Padding::Optional}) {
        const auto wide = codec::base64Decode(QStringView(text), padding);
        fuzz::check(codec::base64Decode(narrow, padding) == wide, "8-bit and UTF-16 base64 disagree");
        // Three bytes per four characters hold the decoded length: 4 characters need 3 bytes, 3
        // unpadded ones need 2. The extra byte keeps the buffer from being empty for empty input.
        std::vector<char> buffer(in.size() * 3 / 4 + 1);
        const auto into = codec::base64DecodeInto(narrow, buffer, padding);
        fuzz::check(into.has_value() == wide.has_value(), "base64DecodeInto disagrees");
        if (wide) {
            // The check above aborts unless both results agree, so a length is present here.
            fuzz::check(QByteArray(buffer.data(), static_cast<qsizetype>(*into)) == *wide,
                        "base64DecodeInto wrote other bytes");
            fuzz::check(qtBase64(in, QByteArray::Base64Encoding) == wide, "Qt decodes other bytes", text);
            fuzz::check(codec::base64Decode(codec::base64Encode(*wide)) == wide,
                        "base64 does not round-trip");
        }
    }
    const auto url = codec::base64UrlDecode(QStringView(text));
    if (url) {
        fuzz::check(qtBase64(in, QByteArray::Base64UrlEncoding) == url, "Qt decodes other url bytes", text);
        for (const bool padded : {true, false}) {
            fuzz::check(codec::base64UrlDecode(codec::base64UrlEncode(*url, padded)) == url,
                        "base64url does not round-trip");
        }
    }
    fuzz::check(codec::base64UrlDecode(codec::base64UrlEncode(in, false), codec::Padding::Optional) == in,
                "base64url of the input does not round-trip");
    fuzz::check(codec::base64Decode(codec::base64Encode(in)) == in,
                "base64 of the input does not round-trip");
}

void checkHex(const QByteArray& in) {
    const QString text = QString::fromLatin1(in);
    const auto decoded = codec::hexDecode(text);
    if (decoded) {
        // Qt's reader skips what is not hex, so it is a reference only for accepted text.
        fuzz::check(QByteArray::fromHex(in) == *decoded, "Qt reads other hex bytes", text);
        // Two digits are written per byte, in lower case: "0A" must come back as "0a", and an
        // accepted "0 a" would fail here.
        fuzz::check(codec::hexEncode(*decoded) == text.toLower(), "hex does not round-trip", text);
    }
    fuzz::check(codec::hexDecode(codec::hexEncode(in)) == in, "hex of the input does not round-trip");
}

void checkUtf8(const QByteArray& in) {
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Qt's decode is lazy and runs only on conversion to a QString. With auto here nothing would
    // be decoded yet, and hasError below would stay false. The stateless flag makes a sequence cut
    // off at the end, such as a lone 0xC3, an error.
    const QString qt = strict.decode(in);
    const bool valid = codec::isValidUtf8(in);
    fuzz::check(valid == !strict.hasError(), valid ? "Qt refuses valid UTF-8" : "Qt accepts invalid UTF-8",
                QString::fromLatin1(in.toHex()));
    const auto decoded = codec::decodeUtf8(in);
    fuzz::check(decoded.has_value() == valid, "decodeUtf8 disagrees with isValidUtf8");
    if (decoded) {
        // A leading byte order mark (EF BB BF) has to survive as well, so decodeUtf8 may not strip
        // it.
        fuzz::check(decoded->toUtf8() == in, "UTF-8 does not round-trip", QString::fromLatin1(in.toHex()));
    }
}

} // namespace

// All three checks get the same bytes; a finding aborts the process, so the later ones run only
// when the earlier ones passed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const QByteArray in = fuzz::bytes(data, size);
    checkBase64(in);
    checkHex(in);
    checkUtf8(in);
    return 0;
}
