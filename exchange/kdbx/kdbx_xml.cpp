/*
 * Turns a decrypted KeePass XML document into a tree of groups and entries, and builds the two
 * keystreams that uncover its protected values. The parser makes a single forward pass over the
 * reader's tokens, descending from the document element through Root into nested groups, entries
 * and their strings. It shares one inner stream with its caller, and each protected value takes
 * the next bytes of that stream. Values must therefore be decoded in document order, including
 * those in parts that are discarded; missing one would garble the protected values after it.
 * Malformed structure ends the parse with a KdbxError, while an unreadable time just leaves the
 * entry without one.
 */
#include "exchange/kdbx/kdbx_error.h"
#include "exchange/kdbx/kdbx_inner_stream.h"
#include "exchange/kdbx/kdbx_xml_reader.h"
#include "platform/crypto/hashing.h"

#include <QTimeZone>

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvory::kdbx {

namespace {

// Being noreturn, it can end a switch case without a break, as nextChild and textBytes do.
[[noreturn]] void corrupt(const char* why) {
    throw KdbxError(kdbx_error::corrupt, QString::fromLatin1(why));
}

// Keeps the unused rest of the current 64-byte block between calls, so values of any length follow
// each other without gaps. A 10-byte value takes bytes 0 to 9 of block 0; a 60-byte value after it
// takes the remaining 54 and then 6 from block 1.
class Salsa20Stream final : public KdbxInnerStream {
public:
    explicit Salsa20Stream(const QByteArray& key) : m_key(crypto::sha256(crypto::view(key))) {}
    ~Salsa20Stream() override {
        sodium_memzero(m_block.data(), m_block.size());
        sodium_memzero(m_key.data(), std::size_t(m_key.size()));
    }
    void apply(std::uint8_t* data, std::size_t size) override {
        static constexpr std::array<std::uint8_t, 8> nonce = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
        while (size > 0) {
            if (m_used == m_block.size()) {
                // XOR over zeros leaves the bare keystream in the block, which is then applied to
                // the data piece by piece.
                m_block.fill(0);
                crypto_stream_salsa20_xor_ic(m_block.data(), m_block.data(), m_block.size(), nonce.data(),
                                             m_counter++,
                                             reinterpret_cast<const unsigned char*>(m_key.constData()));
                m_used = 0;
            }
            const std::size_t n = std::min(size, m_block.size() - m_used);
            for (std::size_t i = 0; i < n; ++i) {
                data[i] ^= m_block[m_used + i];
            }
            m_used += n;
            data += n;
            size -= n;
        }
    }

private:
    QByteArray m_key;
    std::array<std::uint8_t, 64> m_block{};
    // Starting at 64 marks the block as used up, so the first byte requested generates block 0.
    std::size_t m_used = 64;
    std::uint64_t m_counter = 0;
};

// The cipher context keeps the keystream position from one apply call to the next, so no block
// buffer is needed here.
class ChaCha20Stream final : public KdbxInnerStream {
public:
    explicit ChaCha20Stream(const QByteArray& key) {
        // The SHA-512 digest supplies both parts: bytes 0 to 31 are the cipher key and bytes 32 to
        // 43 the nonce.
        QByteArray hash = crypto::sha512(crypto::view(key));
        std::array<std::uint8_t, 16> iv{}; // block counter 0, then the 12-byte nonce
        std::memcpy(iv.data() + 4, hash.constData() + 32, 12);
        m_ctx = EVP_CIPHER_CTX_new();
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
        const bool ok =
            m_ctx && cipher &&
            EVP_EncryptInit_ex2(m_ctx, cipher, reinterpret_cast<const unsigned char*>(hash.constData()),
                                iv.data(), nullptr) == 1;
        // A successful init leaves the context with its own reference to the cipher, so this one
        // can go; freeing null does nothing.
        EVP_CIPHER_free(cipher);
        wipe(hash);
        if (!ok) {
            throw KdbxError(kdbx_error::unsupported, QStringLiteral("ChaCha20 unavailable"));
        }
    }
    ~ChaCha20Stream() override { EVP_CIPHER_CTX_free(m_ctx); }
    void apply(std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            // OpenSSL takes the length as an int, so large values go through in pieces of at most
            // 1 MiB.
            const int n = int(std::min<std::size_t>(size, 1 << 20));
            int out = 0;
            if (EVP_EncryptUpdate(m_ctx, data, &out, data, n) != 1 || out != n) {
                corrupt("inner stream failed");
            }
            data += n;
            size -= std::size_t(n);
        }
    }

private:
    EVP_CIPHER_CTX* m_ctx = nullptr;
};

// Bounds the recursion of parseGroup and skip, so that a deeply nested document raises an error
// and does not exhaust the call stack. The root group counts as depth 2, so 127 groups can be
// nested, at depths 2 to 128.
constexpr int kMaxDepth = 128;
// Seconds from 0001-01-01 to 1970-01-01, the two epochs of the format's times.
constexpr qint64 kSecondsToUnixEpoch = 62135596800LL;

using Token = KdbxXmlReader::Token;

// Each parse method, like skip and the text readers, is entered just after its element's start
// token and returns once the matching end token is consumed. The loops over nextChild rely on
// this: a branch that left its element unread would make the loop take the grandchildren for
// children.
class XmlParser {
public:
    XmlParser(const QByteArray& xml, KdbxInnerStream& stream, int major)
        : m_xml(xml.constData(), std::size_t(xml.size())), m_stream(stream), m_major(major) {}

    KdbxXmlResult parse() {
        KdbxXmlResult result;
        bool haveRoot = false;
        if (!nextStart() || m_xml.name() != "KeePassFile") {
            corrupt("not a KeePass XML document");
        }
        while (nextChild()) {
            if (m_xml.name() == "Meta") {
                parseMeta(result);
            } else if (m_xml.name() == "Root" && !haveRoot) {
                // Stays false when a Root holds no Group, so a later Root is still tried. Once a
                // group has been read, further Root elements are skipped.
                haveRoot = parseRoot(result.root);
            } else {
                skip(1);
            }
        }
        if (!haveRoot) {
            corrupt("no root group");
        }
        // After the document element only white space, comments and processing instructions.
        if (m_xml.next() != Token::endDocument) {
            corrupt("content after the document element");
        }
        return result;
    }

private:
    // The document's first element; false when it has none.
    bool nextStart() {
        for (;;) {
            switch (m_xml.next()) {
            case Token::startElement:
                return true;
            case Token::endDocument:
                return false;
            default:
                break;
            }
        }
    }

    // The next child element of the current one; false at the current one's end.
    bool nextChild() {
        for (;;) {
            switch (m_xml.next()) {
            case Token::startElement:
                return true;
            case Token::endElement:
                return false;
            case Token::endDocument:
                corrupt("truncated XML");
            case Token::text:
                break;
            }
        }
    }

    bool isProtected() const {
        const std::optional<std::string_view> value = m_xml.attribute("Protected");
        return value && QLatin1String(value->data(), qsizetype(value->size()))
                                .compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    }

    // The text of the current element, which has no children, as UTF-8.
    QByteArray textBytes() {
        // Text may arrive in several tokens, so it is gathered until the element ends. An empty
        // element gives an empty array.
        QByteArray text;
        for (;;) {
            switch (m_xml.next()) {
            case Token::text:
                text.append(m_xml.text().data(), qsizetype(m_xml.text().size()));
                break;
            case Token::endElement:
                return text;
            case Token::startElement:
                corrupt("unexpected element in a value");
            case Token::endDocument:
                corrupt("truncated XML");
            }
        }
    }

    QString plainText() { return QString::fromUtf8(textBytes()); }

    // A value element's text, protected values taken through the inner stream.
    QString valueText() {
        if (!isProtected()) {
            return plainText();
        }
        // The stream covers the decoded bytes, not the base64 text, so the text must be decoded
        // first. An empty value uses no keystream.
        QByteArray text = textBytes();
        auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            corrupt("protected value is not base64");
        }
        QByteArray bytes = std::move(*decoded);
        m_stream.apply(reinterpret_cast<std::uint8_t*>(bytes.data()), std::size_t(bytes.size()));
        QString value = QString::fromUtf8(bytes);
        wipe(bytes);
        wipe(text);
        return value;
    }

    // Skips the current element and what it holds, keeping the inner stream in step with
    // every protected value inside.
    void skip(int depth) {
        if (depth > kMaxDepth) {
            corrupt("nesting too deep");
        }
        // The value is decoded and dropped only for its effect on the stream. Such an element must
        // hold text alone, since a child inside it is reported as corrupt.
        if (isProtected()) {
            valueText();
            return;
        }
        while (nextChild()) {
            skip(depth + 1);
        }
    }

    void parseMeta(KdbxXmlResult& result) {
        while (nextChild()) {
            if (m_xml.name() == "HeaderHash") {
                const auto decoded = QByteArray::fromBase64Encoding(textBytes().trimmed(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) {
                    corrupt("header hash is not base64");
                }
                // Only handed back to the caller; nothing is compared here. If the element is
                // repeated, the last one counts.
                result.headerHash = *decoded;
            } else {
                skip(2);
            }
        }
    }

    bool parseRoot(KdbxGroup& root) {
        bool found = false;
        // Only the first Group becomes the root group. The other children are still walked, for
        // the sake of the stream.
        while (nextChild()) {
            if (m_xml.name() == "Group" && !found) {
                parseGroup(root, 2);
                found = true;
            } else {
                skip(2);
            }
        }
        return found;
    }

    void parseGroup(KdbxGroup& group, int depth) {
        if (depth > kMaxDepth) {
            corrupt("nesting too deep");
        }
        while (nextChild()) {
            const std::string_view name = m_xml.name();
            if (name == "UUID") {
                group.uuid = uuidText(textBytes());
            } else if (name == "Name") {
                group.name = valueText();
            } else if (name == "Entry") {
                KdbxEntry entry;
                parseEntry(entry, depth + 1);
                group.entries.append(std::move(entry));
            } else if (name == "Group") {
                KdbxGroup child;
                parseGroup(child, depth + 1);
                group.groups.append(std::move(child));
            } else {
                skip(depth + 1);
            }
        }
    }

    void parseEntry(KdbxEntry& entry, int depth) {
        while (nextChild()) {
            const std::string_view name = m_xml.name();
            if (name == "UUID") {
                entry.uuid = uuidText(textBytes());
            } else if (name == "String") {
                parseString(entry, depth + 1);
            } else if (name == "Times") {
                parseTimes(entry, depth + 1);
            } else {
                // History, binaries, auto-type: not read, but their protected values still
                // advance the stream.
                skip(depth + 1);
            }
        }
    }

    void parseString(KdbxEntry& entry, int depth) {
        std::optional<QString> key;
        QString value;
        bool isProtectedValue = false;
        while (nextChild()) {
            if (m_xml.name() == "Key") {
                key = plainText();
            } else if (m_xml.name() == "Value") {
                // Must be asked before valueText, which moves the reader on to the element's end.
                isProtectedValue = isProtected();
                value = valueText();
            } else {
                skip(depth + 1);
            }
        }
        // Stored only after the loop, so Key and Value may come in either order. A String without
        // a Key is dropped, though its value has already advanced the stream; a Key without a
        // Value is stored with an empty one.
        if (key) {
            entry.strings.insert(*key, value);
            if (isProtectedValue) {
                entry.protectedKeys.insert(*key);
            } else {
                // When a key occurs twice, its protection follows the last occurrence, so a mark
                // left by an earlier one has to go.
                entry.protectedKeys.remove(*key);
            }
        }
    }

    void parseTimes(KdbxEntry& entry, int depth) {
        while (nextChild()) {
            if (m_xml.name() == "LastModificationTime") {
                entry.lastModificationTime = timeOf(textBytes().trimmed());
            } else {
                skip(depth + 1);
            }
        }
    }

    // Version 4 stores seconds since 0001-01-01 as base64 of a little-endian 64-bit number;
    // version 3 an ISO 8601 text. Either form is taken from either version.
    std::optional<QDateTime> timeOf(const QByteArray& text) const {
        if (text.isEmpty()) {
            return std::nullopt;
        }
        // Neither '-' nor ':' occurs in the standard base64 alphabet, so either one marks an ISO
        // text in version 4. Version 3 text that is not a valid ISO time yields no time, without a
        // try at base64.
        if (m_major < 4 || text.contains('-') || text.contains(':')) {
            QDateTime moment = QDateTime::fromString(QString::fromUtf8(text), Qt::ISODate);
            if (moment.isValid()) {
                return moment.toUTC();
            }
            if (m_major < 4) {
                return std::nullopt;
            }
        }
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != 8) {
            return std::nullopt;
        }
        qint64 seconds = 0;
        // Runs from the last byte to the first, so byte 0 ends up lowest: 01 02 followed by six
        // zeros gives 0x0201, or 513. The shift is done unsigned; a top byte of 0x80 or more comes
        // out negative and is rejected below.
        for (int i = 7; i >= 0; --i) {
            seconds = qint64(quint64(seconds) << 8 | quint8(decoded.decoded.at(i)));
        }
        if (seconds < 0 || seconds > 315537897599LL) { // past 9999-12-31
            return std::nullopt;
        }
        // The range check above keeps this subtraction from overflowing. A stored 62135596800
        // becomes 0, which is 1970-01-01.
        return QDateTime::fromSecsSinceEpoch(seconds - kSecondsToUnixEpoch, Qt::UTC);
    }

    // Sixteen decoded bytes are encoded again, giving the id one uniform spelling of 24 characters
    // ending in "==". Any other text is kept, trimmed, as the id and is not treated as an error.
    static QString uuidText(const QByteArray& text) {
        const QByteArray trimmed = text.trimmed();
        const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == 16) {
            return QString::fromLatin1(decoded.decoded.toBase64());
        }
        return QString::fromUtf8(trimmed);
    }

    KdbxXmlReader m_xml;
    // Borrowed from the caller and advanced by valueText; it has to outlive the parser.
    KdbxInnerStream& m_stream;
    int m_major;
};

} // namespace

// The id selects the cipher, and the key is hashed by the chosen class, so its length is not
// checked here. Any id other than 2 or 3 throws unsupported, not corrupt.
std::unique_ptr<KdbxInnerStream> makeKdbxInnerStream(std::uint32_t id, const QByteArray& key) {
    if (id == 2) {
        return std::make_unique<Salsa20Stream>(key);
    }
    if (id == 3) {
        return std::make_unique<ChaCha20Stream>(key);
    }
    throw KdbxError(kdbx_error::unsupported, QStringLiteral("unsupported inner stream %1").arg(id));
}

// The stream must be at its start, and it is left advanced past the protected values read. Parsing
// the same document again needs a newly made stream.
KdbxXmlResult parseKdbxXml(const QByteArray& xml, KdbxInnerStream& stream, int majorVersion) {
    XmlParser parser(xml, stream, majorVersion);
    return parser.parse();
}

} // namespace kelvory::kdbx
