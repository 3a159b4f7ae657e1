#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvory::codec {

enum class Padding {
    Required, // length a multiple of four, "=" where the encoder puts it
    Optional  // padded and unpadded input both accepted
};

// Standard alphabet (RFC 4648 section 4), always padded.
QString base64Encode(const QByteArray& bytes);
// URL-safe alphabet (RFC 4648 section 5).
QString base64UrlEncode(const QByteArray& bytes, bool padded = true);

// The padded base64url text of bytes that come in parts, handed on in parts of whole
// four-character groups as they fill: a large value (a vault's sealed reply) is encoded and
// written out without its bytes or its text being whole in memory. The parts joined are
// base64UrlEncode(bytes joined, true).
class Base64UrlWriter {
public:
    // write(text) takes each part; partChars (rounded down to whole groups) bounds them.
    explicit Base64UrlWriter(std::function<void(std::string_view)> write, std::size_t partChars = 1 << 20);
    void add(std::span<const std::uint8_t> bytes);
    // The last group, padded, and the part under way.
    void finish();
    // The text's length for this many bytes.
    static std::size_t encodedSize(std::size_t bytes);

private:
    void put(std::span<const std::uint8_t> groups);
    void flush();

    std::function<void(std::string_view)> m_write;
    std::size_t m_partChars;
    std::string m_text;
    std::uint8_t m_carry[3] = {};
    std::size_t m_carried = 0;
};

// Strict: any character outside the alphabet (white space included), padding anywhere but at
// the end, or an impossible length gives nullopt.
std::optional<QByteArray> base64Decode(QStringView text, Padding padding = Padding::Required);
// The same over 8-bit text, as JSON strings arrive; a byte outside ASCII is invalid.
std::optional<QByteArray> base64Decode(std::string_view text, Padding padding = Padding::Required);
// Into a caller's buffer of at least text.size() * 3 / 4 bytes (hot paths reuse one); gives
// the decoded length, nullopt for invalid text or a buffer too small.
std::optional<std::size_t> base64DecodeInto(std::string_view text, std::span<char> out,
                                            Padding padding = Padding::Required);
std::optional<QByteArray> base64UrlDecode(QStringView text, Padding padding = Padding::Optional);

QString hexEncode(const QByteArray& bytes);            // lower case
std::optional<QByteArray> hexDecode(QStringView text); // either case, even length

// Well-formed UTF-8 only: no overlong forms, surrogates or code points above U+10FFFF.
bool isValidUtf8(const QByteArray& bytes);
// Every character kept, a leading U+FEFF included.
std::optional<QString> decodeUtf8(const QByteArray& bytes);
// The one conversion of UTF-8 that is already known to be well-formed (a JSON string, a
// checked plaintext) into text. QString::fromUtf8 and fromStdString drop a leading U+FEFF,
// which in a stored or decrypted value is a character of the text: this keeps it.
QString utf8Text(std::string_view utf8);

// The text with each "%" and two hexadecimal digits turned into that byte, as the URL standards
// decode (WHATWG URL, RFC 3986): any other "%" stays as it is, where Qt's decoding takes it and
// the next two characters, whatever they are, for one byte. The bytes are read as UTF-8, an
// invalid sequence as U+FFFD.
QString percentDecoded(QStringView text);

} // namespace kelvory::codec
