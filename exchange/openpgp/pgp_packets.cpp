#include "exchange/openpgp/pgp_packets.h"

#include "platform/app_error.h"
#include "platform/codecs.h"

#include <QStringList>

namespace kelvory {

void failPgp(const QString& message) {
    throw AppError(QString::fromLatin1(kPgpUnreadable), message);
}

QByteArray dearmorPgp(const QString& text) {
    enum class Where { before, headers, body };
    Where where = Where::before;
    QString data;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1String("-----END PGP"))) {
            if (where == Where::body) {
                break;
            }
            continue;
        }
        if (where == Where::before) {
            if (line.startsWith(QLatin1String("-----BEGIN PGP"))) {
                where = Where::headers;
            }
            continue;
        }
        if (where == Where::headers) {
            if (line.isEmpty()) {
                where = Where::body;
            }
            continue;
        }
        if (line.isEmpty()) {
            continue;
        }
        if (line.startsWith(QLatin1Char('='))) {
            break;
        }
        data += line;
    }
    const auto octets = codec::base64Decode(QStringView(data), codec::Padding::Optional);
    if (!octets) {
        failPgp(QStringLiteral("Armour is not base64"));
    }
    return *octets;
}

std::vector<PgpPacket> parsePgpPackets(crypto::ByteView octets) {
    std::vector<PgpPacket> packets;
    PgpReader in(octets);
    while (!in.atEnd()) {
        const std::uint8_t header = in.octet();
        if ((header & 0x80) == 0) {
            failPgp(QStringLiteral("Not a PGP packet"));
        }
        int tag = 0;
        std::size_t length = 0;
        bool toEnd = false;
        if (header & 0x40) {
            tag = header & 0x3F;
            const std::uint8_t o = in.octet();
            if (o < 192) {
                length = o;
            } else if (o <= 223) {
                length = ((static_cast<std::size_t>(o) - 192) << 8) + in.octet() + 192;
            } else if (o == 255) {
                length = in.uint32();
            } else {
                failPgp(QStringLiteral("Partial body length not supported"));
            }
        } else {
            tag = (header >> 2) & 0x0F;
            switch (header & 0x03) {
            case 0:
                length = in.octet();
                break;
            case 1:
                length = (static_cast<std::size_t>(in.octet()) << 8) | in.octet();
                break;
            case 2:
                length = in.uint32();
                break;
            default:
                toEnd = true;
                break;
            }
        }
        packets.push_back({tag, toEnd ? in.rest() : in.take(length)});
    }
    return packets;
}

void PgpReader::need(std::size_t count) const {
    if (m_pos > m_data.size() || count > m_data.size() - m_pos) {
        failPgp(QStringLiteral("Truncated OpenPGP data"));
    }
}

std::uint8_t PgpReader::octet() {
    need(1);
    return m_data[m_pos++];
}

std::uint32_t PgpReader::uint32() {
    need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | m_data[m_pos++];
    }
    return v;
}

crypto::ByteView PgpReader::take(std::size_t count) {
    need(count);
    const auto out = m_data.subspan(m_pos, count);
    m_pos += count;
    return out;
}

crypto::ByteView PgpReader::rest() {
    return take(m_pos < m_data.size() ? m_data.size() - m_pos : 0);
}

crypto::ByteView PgpReader::mpi() {
    need(2);
    const std::size_t bits = (static_cast<std::size_t>(m_data[m_pos]) << 8) | m_data[m_pos + 1];
    m_pos += 2;
    return take((bits + 7) / 8);
}

} // namespace kelvory
