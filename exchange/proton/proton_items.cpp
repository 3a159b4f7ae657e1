/*
 * Turns the service's item data into VaultItems by two routes. Sealed content is opened by
 * aesGcmOpen, walked field by field in parseProtonItemContent, which hands nested messages to
 * parseProtonMetadata and parseProtonLogin, and mapped by protonContentToItem; plain JSON entries
 * go straight through protonItemFromJson. One ProtobufReader walks one message and its position
 * moves with each read, so a field's payload has to be read or skipped before the next tag.
 * Damaged protobuf throws, while a failed decryption gives an empty optional.
 */
#include "exchange/proton/proton_items.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/json_reader.h"

#include <algorithm>
#include <exception>

namespace kelvory {

namespace {

constexpr JsonReader kReadEntry("proton_reply_invalid");

[[noreturn]] void unreadable(const QString& why) {
    throw AppError(QStringLiteral("proton_item_unreadable"), why);
}

QString text(crypto::ByteView bytes) {
    return codec::utf8Text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<QString> nonEmpty(const QString& t) {
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// A message's fields in order: the field number and its wire type.
template <typename OnField> void readMessage(crypto::ByteView octets, OnField onField) {
    ProtobufReader in(octets);
    while (!in.atEnd()) {
        // The low three bits are the wire type, the rest the field number: a tag byte of 0x12 (18)
        // is field 2, wire type 2. onField must consume the payload, or the next turn would take
        // payload bytes for a tag.
        const std::uint64_t tag = in.readVarint();
        onField(in, static_cast<std::uint32_t>(tag >> 3), static_cast<int>(tag & 7));
    }
}

VaultItem importedItem(const QString& id, CipherType type, DateTime now) {
    VaultItem item;
    item.id = id;
    item.type = type;
    item.revisionDate = now;
    return item;
}

} // namespace

std::uint64_t ProtobufReader::readVarint() {
    std::uint64_t value = 0;
    int shift = 0;
    while (m_pos < m_data.size()) {
        // The octets 0xAC 0x02 read as 0x2C plus 2 << 7, that is 44 + 256 = 300.
        const std::uint8_t b = m_data[m_pos++];
        // Shifting a 64-bit value by 64 or more is undefined in C++, so surplus groups are
        // consumed but not added.
        if (shift < 64) {
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        }
        shift += 7;
        if ((b & 0x80) == 0) {
            break;
        }
    }
    return value;
}

crypto::ByteView ProtobufReader::readLengthDelimited() {
    const std::uint64_t length = readVarint();
    // Comparing with what is left avoids m_pos + length, which could wrap for a huge length. The
    // first test guards the subtraction, since skipField may leave m_pos one past the size.
    if (m_pos > m_data.size() || length > m_data.size() - m_pos) {
        unreadable(QStringLiteral("a length-delimited field runs past the end"));
    }
    const auto out = m_data.subspan(m_pos, static_cast<std::size_t>(length));
    m_pos += static_cast<std::size_t>(length);
    return out;
}

void ProtobufReader::skipField(int wireType) {
    const auto advance = [this](std::uint64_t n) {
        // Running over parks m_pos at size + 1, which atEnd takes as the end and
        // readLengthDelimited as a failure. With 10 octets and m_pos at 4, n = 6 lands on 10 and n
        // = 8 on 11.
        m_pos = n > m_data.size() - std::min(m_pos, m_data.size()) ? m_data.size() + 1 : m_pos + n;
    };
    switch (wireType) {
    case 0:
        readVarint();
        break;
    case 1:
        advance(8);
        break;
    case 2:
        advance(readVarint());
        break;
    case 5:
        advance(4);
        break;
    default:
        unreadable(QStringLiteral("Unknown wire type: %1").arg(wireType));
    }
}

void parseProtonMetadata(crypto::ByteView octets, ProtonItemContent& into) {
    readMessage(octets, [&](ProtobufReader& in, std::uint32_t field, int wireType) {
        if (field == 1) {
            into.name = text(in.readLengthDelimited());
        } else if (field == 2) {
            into.note = text(in.readLengthDelimited());
        } else {
            in.skipField(wireType);
        }
    });
}

ProtonLoginContent parseProtonLogin(crypto::ByteView octets) {
    ProtonLoginContent login;
    readMessage(octets, [&](ProtobufReader& in, std::uint32_t field, int wireType) {
        switch (field) {
        case 1:
            login.email = text(in.readLengthDelimited());
            break;
        case 2:
            login.password = text(in.readLengthDelimited());
            break;
        case 3:
            // A repeated field: each occurrence adds one address, in message order.
            login.urls << text(in.readLengthDelimited());
            break;
        case 4:
            login.totp = nonEmpty(text(in.readLengthDelimited()));
            break;
        case 6:
            login.username = text(in.readLengthDelimited());
            break;
        default:
            in.skipField(wireType);
            break;
        }
    });
    return login;
}

ProtonItemContent parseProtonItemContent(crypto::ByteView octets) {
    ProtonItemContent content;
    readMessage(octets, [&](ProtobufReader& in, std::uint32_t field, int wireType) {
        // Other wire types under these two numbers are skipped. A second login message replaces
        // the first whole, a second metadata message just the fields it carries.
        if (field == 1 && wireType == 2) {
            parseProtonMetadata(in.readLengthDelimited(), content);
        } else if (field == 2 && wireType == 2) {
            content.login = parseProtonLogin(in.readLengthDelimited());
        } else {
            in.skipField(wireType);
        }
    });
    return content;
}

std::optional<SecureBytes> aesGcmOpen(crypto::ByteView octets, crypto::ByteView key) {
    // Keeps first and subspan below within range; exactly 28 octets is an empty plaintext with its
    // nonce and tag.
    if (octets.size() < crypto::kGcmNonceSize + crypto::kGcmTagSize || key.size() != crypto::kAes256KeySize) {
        return std::nullopt;
    }
    try {
        return crypto::aes256GcmDecrypt(key, octets.first(crypto::kGcmNonceSize),
                                        octets.subspan(crypto::kGcmNonceSize));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

VaultItem protonContentToItem(const QString& itemId, const ProtonItemContent& content, DateTime now) {
    VaultItem item = importedItem(itemId, content.login ? CipherType::login : CipherType::secureNote, now);
    item.name = content.name;
    item.notes = nonEmpty(content.note);
    if (content.login) {
        const ProtonLoginContent& l = *content.login;
        ItemLogin login;
        // The username wins; a login that has just an email shows that instead, and with both
        // empty there is none.
        login.username = !l.username.isEmpty() ? nonEmpty(l.username) : nonEmpty(l.email);
        login.password = nonEmpty(l.password);
        login.totp = l.totp ? nonEmpty(*l.totp) : std::nullopt;
        login.uris = l.urls;
        item.login = std::move(login);
    }
    return item;
}

VaultItem protonItemFromJson(const nlohmann::json& entry, DateTime now) {
    const auto first = [&](const char* a, const char* b) {
        // The second name counts only when the first is absent; a first value that is present but
        // empty is kept.
        auto v = kReadEntry.optText(entry, a);
        return v ? *v : kReadEntry.optText(entry, b).value_or(QString());
    };
    VaultItem item = importedItem(first("ItemID", "ID"), CipherType::login, now);
    item.name = first("Name", "Title");
    ItemLogin login;
    login.username = kReadEntry.optText(entry, "Username");
    login.password = kReadEntry.optText(entry, "Password");
    if (const auto url = kReadEntry.optText(entry, "URL"); url && !url->isEmpty()) {
        login.uris << *url;
    }
    item.login = std::move(login);
    if (const auto note = kReadEntry.optText(entry, "Note"); note && !note->isEmpty()) {
        item.notes = note;
    }
    return item;
}

bool hasProtonItemContent(const VaultItem& item) {
    // Empty text counts as missing because protonItemFromJson stores Username and Password as
    // read, even when empty.
    const auto filled = [](const std::optional<QString>& t) { return t && !t->isEmpty(); };
    if (!item.name.isEmpty() || filled(item.notes)) {
        return true;
    }
    return item.login && (filled(item.login->username) || filled(item.login->password) ||
                          filled(item.login->totp) || !item.login->uris.isEmpty());
}

} // namespace kelvory
