#include "exchange/kdbx/kdbx_error.h"
#include "exchange/kdbx/kdbx_inner_stream.h"
#include "platform/crypto/hashing.h"

#include <QTimeZone>
#include <QXmlStreamReader>

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvory::kdbx {

namespace {

[[noreturn]] void corrupt(const char* why) {
    throw KdbxError(kdbx_error::corrupt, QString::fromLatin1(why));
}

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
    std::size_t m_used = 64;
    std::uint64_t m_counter = 0;
};

class ChaCha20Stream final : public KdbxInnerStream {
public:
    explicit ChaCha20Stream(const QByteArray& key) {
        QByteArray hash = crypto::sha512(crypto::view(key));
        std::array<std::uint8_t, 16> iv{}; // block counter 0, then the 12-byte nonce
        std::memcpy(iv.data() + 4, hash.constData() + 32, 12);
        m_ctx = EVP_CIPHER_CTX_new();
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
        const bool ok =
            m_ctx && cipher &&
            EVP_EncryptInit_ex2(m_ctx, cipher, reinterpret_cast<const unsigned char*>(hash.constData()),
                                iv.data(), nullptr) == 1;
        EVP_CIPHER_free(cipher);
        wipe(hash);
        if (!ok) {
            throw KdbxError(kdbx_error::unsupported, QStringLiteral("ChaCha20 unavailable"));
        }
    }
    ~ChaCha20Stream() override { EVP_CIPHER_CTX_free(m_ctx); }
    void apply(std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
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

constexpr int kMaxDepth = 128;
// Seconds from 0001-01-01 to 1970-01-01, the two epochs of the format's times.
constexpr qint64 kSecondsToUnixEpoch = 62135596800LL;

// The reader is given the document a piece at a time: handed all of it, it would decode the
// whole of it to UTF-16 at once, another large copy of the plain database.
constexpr qsizetype kFeedSize = qsizetype(64) << 10;

class XmlParser {
public:
    XmlParser(const QByteArray& xml, KdbxInnerStream& stream, int major)
        : m_data(xml), m_stream(stream), m_major(major) {
        // The format has no namespaces; resolving them would only cost time per element.
        m_xml.setNamespaceProcessing(false);
        feed();
    }

    KdbxXmlResult parse() {
        KdbxXmlResult result;
        bool haveRoot = false;
        if (!nextStart() || m_xml.name() != QLatin1String("KeePassFile")) {
            corrupt("not a KeePass XML document");
        }
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("Meta")) {
                parseMeta(result);
            } else if (m_xml.name() == QLatin1String("Root") && !haveRoot) {
                haveRoot = parseRoot(result.root);
            } else {
                skip(1);
            }
        }
        if (!haveRoot) {
            corrupt("no root group");
        }
        return result;
    }

private:
    // Gives the reader the next piece of the document; false when all of it was given.
    bool feed() {
        if (m_fed >= m_data.size()) {
            return false;
        }
        const qsizetype size = std::min(kFeedSize, m_data.size() - m_fed);
        m_xml.addData(QByteArray::fromRawData(m_data.constData() + m_fed, size));
        m_fed += size;
        return true;
    }

    // The next token, refusing what a database never holds (a DTD and its entities).
    QXmlStreamReader::TokenType next() {
        QXmlStreamReader::TokenType token = m_xml.readNext();
        while (token == QXmlStreamReader::Invalid &&
               m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && feed()) {
            token = m_xml.readNext();
        }
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            corrupt("DTD not allowed");
        }
        if (token == QXmlStreamReader::Invalid) {
            corrupt("malformed XML");
        }
        return token;
    }

    // The document's first element; false when it has none.
    bool nextStart() {
        for (;;) {
            switch (next()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndDocument:
                return false;
            default:
                break;
            }
        }
    }

    // The next child element of the current one; false at the current one's end.
    bool nextChild() {
        for (;;) {
            switch (next()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
                return false;
            case QXmlStreamReader::EndDocument:
                corrupt("truncated XML");
            default:
                break;
            }
        }
    }

    bool isProtected() const {
        const QStringView value = m_xml.attributes().value(QLatin1String("Protected"));
        return value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    }

    // The text of the current element, which has no children.
    QString plainText() {
        QString text;
        for (;;) {
            switch (next()) {
            case QXmlStreamReader::Characters:
                text += m_xml.text();
                break;
            case QXmlStreamReader::EndElement:
                return text;
            case QXmlStreamReader::StartElement:
                corrupt("unexpected element in a value");
            case QXmlStreamReader::EndDocument:
                corrupt("truncated XML");
            default:
                break;
            }
        }
    }

    // A value element's text, protected values taken through the inner stream.
    QString valueText() {
        if (!isProtected()) {
            return plainText();
        }
        const QString text = plainText();
        auto decoded =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            corrupt("protected value is not base64");
        }
        QByteArray bytes = std::move(*decoded);
        m_stream.apply(reinterpret_cast<std::uint8_t*>(bytes.data()), std::size_t(bytes.size()));
        QString value = QString::fromUtf8(bytes);
        wipe(bytes);
        return value;
    }

    // Skips the current element and what it holds, keeping the inner stream in step with
    // every protected value inside.
    void skip(int depth) {
        if (depth > kMaxDepth) {
            corrupt("nesting too deep");
        }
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
            if (m_xml.name() == QLatin1String("HeaderHash")) {
                const auto decoded = QByteArray::fromBase64Encoding(plainText().trimmed().toLatin1(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) {
                    corrupt("header hash is not base64");
                }
                result.headerHash = *decoded;
            } else {
                skip(2);
            }
        }
    }

    bool parseRoot(KdbxGroup& root) {
        bool found = false;
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("Group") && !found) {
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
            const QStringView name = m_xml.name();
            if (name == QLatin1String("UUID")) {
                group.uuid = uuidText(plainText());
            } else if (name == QLatin1String("Name")) {
                group.name = valueText();
            } else if (name == QLatin1String("Entry")) {
                KdbxEntry entry;
                parseEntry(entry, depth + 1);
                group.entries.append(std::move(entry));
            } else if (name == QLatin1String("Group")) {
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
            const QStringView name = m_xml.name();
            if (name == QLatin1String("UUID")) {
                entry.uuid = uuidText(plainText());
            } else if (name == QLatin1String("String")) {
                parseString(entry, depth + 1);
            } else if (name == QLatin1String("Times")) {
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
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("Key")) {
                key = plainText();
            } else if (m_xml.name() == QLatin1String("Value")) {
                value = valueText();
            } else {
                skip(depth + 1);
            }
        }
        if (key) {
            entry.strings.insert(*key, value);
        }
    }

    void parseTimes(KdbxEntry& entry, int depth) {
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("LastModificationTime")) {
                entry.lastModificationTime = timeOf(plainText().trimmed());
            } else {
                skip(depth + 1);
            }
        }
    }

    // Version 4 stores seconds since 0001-01-01 as base64 of a little-endian 64-bit number;
    // version 3 an ISO 8601 text. Either form is taken from either version.
    std::optional<QDateTime> timeOf(const QString& text) const {
        if (text.isEmpty()) {
            return std::nullopt;
        }
        if (m_major < 4 || text.contains(QLatin1Char('-')) || text.contains(QLatin1Char(':'))) {
            QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
            if (moment.isValid()) {
                return moment.toUTC();
            }
            if (m_major < 4) {
                return std::nullopt;
            }
        }
        const auto decoded =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != 8) {
            return std::nullopt;
        }
        qint64 seconds = 0;
        for (int i = 7; i >= 0; --i) {
            seconds = qint64(quint64(seconds) << 8 | quint8(decoded.decoded.at(i)));
        }
        if (seconds < 0 || seconds > 315537897599LL) { // past 9999-12-31
            return std::nullopt;
        }
        return QDateTime::fromSecsSinceEpoch(seconds - kSecondsToUnixEpoch, Qt::UTC);
    }

    static QString uuidText(const QString& text) {
        const QString trimmed = text.trimmed();
        const auto decoded =
            QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == 16) {
            return QString::fromLatin1(decoded.decoded.toBase64());
        }
        return trimmed;
    }

    const QByteArray& m_data;
    qsizetype m_fed = 0;
    QXmlStreamReader m_xml;
    KdbxInnerStream& m_stream;
    int m_major;
};

} // namespace

std::unique_ptr<KdbxInnerStream> makeKdbxInnerStream(std::uint32_t id, const QByteArray& key) {
    if (id == 2) {
        return std::make_unique<Salsa20Stream>(key);
    }
    if (id == 3) {
        return std::make_unique<ChaCha20Stream>(key);
    }
    throw KdbxError(kdbx_error::unsupported, QStringLiteral("unsupported inner stream %1").arg(id));
}

KdbxXmlResult parseKdbxXml(const QByteArray& xml, KdbxInnerStream& stream, int majorVersion) {
    XmlParser parser(xml, stream, majorVersion);
    return parser.parse();
}

} // namespace kelvory::kdbx
