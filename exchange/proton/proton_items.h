#pragma once

#include "core/vault_item.h"
#include "platform/crypto/crypto_types.h"
#include "platform/date_time.h"
#include "platform/secure_bytes.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace kelvory {

struct ProtonLoginContent {
    QString email;
    QString username;
    QString password;
    std::optional<QString> totp; // none when empty
    QStringList urls;
};

struct ProtonItemContent {
    QString name;
    QString note;
    std::optional<ProtonLoginContent> login;
};

// The protobuf wire format as far as the items need it. Failures are AppError
// "proton_item_unreadable".
class ProtobufReader {
public:
    explicit ProtobufReader(crypto::ByteView data) : m_data(data) {}

    bool atEnd() const { return m_pos >= m_data.size(); }
    // Seven bits a group, least significant first; bits beyond 63 are dropped and the end of
    // the input ends the number.
    std::uint64_t readVarint();
    crypto::ByteView readLengthDelimited();
    // Fails with "Unknown wire type: <n>" for the group and reserved types; running past the
    // end is no failure (the message simply ends).
    void skipField(int wireType);

private:
    crypto::ByteView m_data;
    std::size_t m_pos = 0;
};

ProtonItemContent parseProtonItemContent(crypto::ByteView octets);
void parseProtonMetadata(crypto::ByteView octets, ProtonItemContent& into);
ProtonLoginContent parseProtonLogin(crypto::ByteView octets);

// AES-256-GCM of nonce (12) ‖ ciphertext ‖ tag (16) without associated data; none for short
// input, a key that is not 32 octets and a tag that does not match.
std::optional<SecureBytes> aesGcmOpen(crypto::ByteView octets, crypto::ByteView key);

// A login (with a login message) or a secure note, revised at `now`.
VaultItem protonContentToItem(const QString& itemId, const ProtonItemContent& content, DateTime now);
// A login from an entry's plain fields ("ItemID"/"ID", "Name"/"Title", "Username", "Password",
// "URL", "Note"); a field of the wrong type fails with "proton_reply_invalid".
VaultItem protonItemFromJson(const nlohmann::json& entry, DateTime now);

// Whether an item carries anything a user could want: a name, notes or a login value.
bool hasProtonItemContent(const VaultItem& item);

} // namespace kelvory
