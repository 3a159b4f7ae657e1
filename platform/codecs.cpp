#include "platform/codecs.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

namespace kelvory::codec {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes the text of n bytes (encodedLength(n, padded) characters) to out, one Char per
// character: QString and 8-bit text share one encoder.
template <typename Char>
void encodeInto(const std::uint8_t* p, std::size_t n, const char* alphabet, bool padded, Char* out) {
    const auto character = [](char c) {
        if constexpr (std::is_same_v<Char, QChar>) {
            return QChar(QLatin1Char(c));
        } else {
            return c;
        }
    };
    const auto put = [&](std::uint32_t sextet) { *out++ = character(alphabet[sextet & 63]); };
    std::size_t i = 0;
    for (; i + 2 < n; i += 3) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        put(v);
    }
    if (n - i == 1) {
        const std::uint32_t v = p[i] << 16;
        put(v >> 18);
        put(v >> 12);
        if (padded) {
            *out++ = character('=');
            *out++ = character('=');
        }
    } else if (n - i == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        if (padded) {
            *out++ = character('=');
        }
    }
}

std::size_t encodedLength(std::size_t bytes, bool padded) {
    return padded ? (bytes + 2) / 3 * 4 : bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1);
}

QString encode(const QByteArray& bytes, const char* alphabet, bool padded) {
    const auto n = static_cast<std::size_t>(bytes.size());
    QString out(static_cast<qsizetype>(encodedLength(n, padded)), Qt::Uninitialized);
    encodeInto(reinterpret_cast<const std::uint8_t*>(bytes.constData()), n, alphabet, padded, out.data());
    return out;
}

std::array<std::int8_t, 128> table(const char* alphabet) {
    std::array<std::int8_t, 128> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return t;
}

std::uint32_t codeUnit(QChar c) {
    return c.unicode();
}
std::uint32_t codeUnit(char c) {
    return static_cast<unsigned char>(c);
}

// One decoder for UTF-16 and 8-bit texts (the server's JSON arrives as UTF-8). Writes into
// out, which must hold decodedCapacity(text) bytes; gives the decoded length.
template <typename View>
std::optional<std::size_t> decodeInto(View text, const std::array<std::int8_t, 128>& t, Padding padding,
                                      char* out) {
    const auto at = [&](qsizetype i) { return codeUnit(text[static_cast<std::size_t>(i)]); };
    const qsizetype size = static_cast<qsizetype>(text.size());
    qsizetype len = size;
    qsizetype pad = 0;
    while (len > 0 && at(len - 1) == '=' && pad < 2) {
        --len;
        ++pad;
    }
    if (pad > 0 && size % 4 != 0) {
        return std::nullopt;
    }
    if (pad == 0 && padding == Padding::Required && size % 4 != 0) {
        return std::nullopt;
    }
    if (len % 4 == 1) {
        return std::nullopt;
    }
    if (pad > 0 && (len % 4) + pad != 4) {
        return std::nullopt;
    }
    char* o = out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (qsizetype i = 0; i < len; ++i) {
        const std::uint32_t c = at(i);
        if (c >= 128 || t[c] < 0) {
            return std::nullopt;
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(t[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return static_cast<std::size_t>(o - out);
}

template <typename View>
std::optional<QByteArray> decode(View text, const std::array<std::int8_t, 128>& t, Padding padding) {
    // Written into a buffer of the final size: appending byte by byte dominated short inputs.
    QByteArray out(static_cast<qsizetype>(text.size() * 3 / 4), Qt::Uninitialized);
    const auto n = decodeInto(text, t, padding, out.data());
    if (!n) {
        return std::nullopt;
    }
    out.truncate(static_cast<qsizetype>(*n));
    return out;
}

} // namespace

QString base64Encode(const QByteArray& bytes) {
    return encode(bytes, kStd, true);
}

QString base64UrlEncode(const QByteArray& bytes, bool padded) {
    return encode(bytes, kUrl, padded);
}

Base64UrlWriter::Base64UrlWriter(std::function<void(std::string_view)> write, std::size_t partChars)
    : m_write(std::move(write)), m_partChars(std::max<std::size_t>(4, partChars / 4 * 4)) {
    m_text.reserve(m_partChars);
}

std::size_t Base64UrlWriter::encodedSize(std::size_t bytes) {
    return encodedLength(bytes, true);
}

void Base64UrlWriter::add(std::span<const std::uint8_t> bytes) {
    // Groups of three bytes only: the one or two left over wait for the next part.
    while (!bytes.empty()) {
        if (m_carried > 0 || bytes.size() < 3) {
            while (m_carried < 3 && !bytes.empty()) {
                m_carry[m_carried++] = bytes.front();
                bytes = bytes.subspan(1);
            }
            if (m_carried < 3) {
                return;
            }
            put(std::span<const std::uint8_t>(m_carry, 3));
            m_carried = 0;
            continue;
        }
        const std::size_t room = (m_partChars - m_text.size()) / 4 * 3;
        const std::size_t take = std::min(room, bytes.size() / 3 * 3);
        put(bytes.first(take));
        bytes = bytes.subspan(take);
    }
}

void Base64UrlWriter::finish() {
    if (m_carried > 0) {
        const std::size_t at = m_text.size();
        m_text.resize(at + 4);
        encodeInto(m_carry, m_carried, kUrl, true, m_text.data() + at);
        m_carried = 0;
    }
    flush();
}

void Base64UrlWriter::put(std::span<const std::uint8_t> groups) {
    const std::size_t at = m_text.size();
    m_text.resize(at + groups.size() / 3 * 4);
    encodeInto(groups.data(), groups.size(), kUrl, true, m_text.data() + at);
    if (m_text.size() + 4 > m_partChars) {
        flush();
    }
}

void Base64UrlWriter::flush() {
    if (!m_text.empty()) {
        m_write(m_text);
        m_text.clear();
    }
}

std::optional<QByteArray> base64Decode(QStringView text, Padding padding) {
    static const auto t = table(kStd);
    return decode(text, t, padding);
}

std::optional<QByteArray> base64Decode(std::string_view text, Padding padding) {
    static const auto t = table(kStd);
    return decode(text, t, padding);
}

std::optional<std::size_t> base64DecodeInto(std::string_view text, std::span<char> out, Padding padding) {
    static const auto t = table(kStd);
    if (out.size() < text.size() * 3 / 4) {
        return std::nullopt;
    }
    return decodeInto(text, t, padding, out.data());
}

std::optional<QByteArray> base64UrlDecode(QStringView text, Padding padding) {
    static const auto t = table(kUrl);
    return decode(text, t, padding);
}

QString hexEncode(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

std::optional<QByteArray> hexDecode(QStringView text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    auto nibble = [](char16_t c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = nibble(text[2 * i].unicode());
        const int lo = nibble(text[2 * i + 1].unicode());
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

bool isValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint32_t cp;
        std::uint32_t min;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= n) {
            return false; // truncated sequence
        }
        for (int k = 1; k <= extra; ++k) {
            const std::uint8_t c = p[i + k];
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    if (!isValidUtf8(bytes)) {
        return std::nullopt;
    }
    return utf8Text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString utf8Text(std::string_view utf8) {
    const QByteArrayView bytes(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // A leading U+FEFF goes through a decoder told to keep it; the common case stays on the
    // fast path.
    if (bytes.startsWith("\xef\xbb\xbf")) {
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

QString percentDecoded(QStringView text) {
    const QByteArray bytes = text.toUtf8();
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            return (c | 0x20) - 'a' + 10;
        }
        return -1;
    };
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = bytes[i] == '%' && i + 2 < bytes.size() ? digit(bytes[i + 1]) : -1;
        const int low = high >= 0 ? digit(bytes[i + 2]) : -1;
        if (low >= 0) {
            out.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.append(bytes[i]);
        }
    }
    // A decoded U+FEFF at the start is a character of the text, which fromUtf8 would drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(out);
}

} // namespace kelvory::codec
