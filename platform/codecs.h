#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace kelvory::codec {

enum class Padding {
    Required, // length a multiple of four, "=" where the encoder puts it
    Optional  // padded and unpadded input both accepted
};

// Standard alphabet (RFC 4648 section 4), always padded.
QString base64Encode(const QByteArray& bytes);
// URL-safe alphabet (RFC 4648 section 5).
QString base64UrlEncode(const QByteArray& bytes, bool padded = true);

// Strict: any character outside the alphabet (white space included), padding anywhere but at
// the end, or an impossible length gives nullopt.
std::optional<QByteArray> base64Decode(QStringView text, Padding padding = Padding::Required);
std::optional<QByteArray> base64UrlDecode(QStringView text, Padding padding = Padding::Optional);

QString hexEncode(const QByteArray& bytes);            // lower case
std::optional<QByteArray> hexDecode(QStringView text); // either case, even length

// Well-formed UTF-8 only: no overlong forms, surrogates or code points above U+10FFFF.
bool isValidUtf8(const QByteArray& bytes);
std::optional<QString> decodeUtf8(const QByteArray& bytes);

} // namespace kelvory::codec
