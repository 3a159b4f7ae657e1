#include "core/cipher_record_decryption.h"

#include "core/cipher_decryption.h"
#include "core/cipher_fields.h"
#include "core/worker_enc_string.h"
#include "platform/codecs.h"

#include <openssl/crypto.h>

namespace kelvory {

namespace {

// The record's key pair, as cipherKeysFor gives the JSON object's.
CipherKeyPair recordKeysFor(const SyncCipher& cipher, const SecureBytes& encKey, const SecureBytes& macKey,
                            const OrgKeyMap& orgKeys) {
    const std::string itemKey = cipher.key ? cipher.key->toStdString() : std::string();
    return cipherKeyPairOf(cipher.organizationId, itemKey, encKey, macKey, orgKeys);
}

// Decrypts the record's texts with one cipher's keys; absent where the JSON path gives null.
struct RecordDecryptor {
    crypto::ByteView enc;
    crypto::ByteView mac;

    OptText operator()(const QString& value) const {
        // The encrypted form is ASCII, and the plain text is turned into the item's text at
        // once: both go through one buffer per thread, so a value costs one allocation, its
        // text's. The plain buffer is wiped after each value.
        thread_local std::string encoded;
        thread_local std::string plain;
        if (!asciiInto(value, encoded)) {
            encoded = value.toStdString();
        }
        OptText text;
        if (decryptTextInto(encoded, enc, mac, plain)) {
            text = codec::utf8Text(plain);
        }
        OPENSSL_cleanse(plain.data(), plain.size());
        return text;
    }

    // The text's bytes when every one of its characters is ASCII.
    static bool asciiInto(const QString& value, std::string& out) {
        const auto size = static_cast<std::size_t>(value.size());
        out.resize(size);
        const QChar* in = value.constData();
        for (std::size_t i = 0; i < size; ++i) {
            const char16_t c = in[i].unicode();
            if (c > 0x7f) {
                return false;
            }
            out[i] = static_cast<char>(c);
        }
        return true;
    }
    OptText operator()(const OptString& value) const { return value ? (*this)(*value) : std::nullopt; }
};

template <typename Sync, typename Item, std::size_t N>
Item partOfRecord(const Sync& part, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields,
                  const RecordDecryptor& d) {
    Item out;
    for (const auto& f : fields) {
        out.*(f.item) = d(part.*(f.sync));
    }
    return out;
}

template <typename Out> void fillRecordFields(Out& out, const SyncCipher& cipher) {
    fillItemFromRecord(out, cipher);
    out.tags = cipher.tags;
}

} // namespace

VaultItemSummary decryptCipherSummary(const SyncCipher& cipher, const SecureBytes& encKey,
                                      const SecureBytes& macKey, const OrgKeyMap& orgKeys) {
    VaultItemSummary s;
    fillRecordFields(s, cipher);
    try {
        const CipherKeyPair keys = recordKeysFor(cipher, encKey, macKey, orgKeys);
        const RecordDecryptor d{keys.encKey, keys.macKey};
        s.name = d(cipher.name).value_or(QStringLiteral("(unknown)"));
        if (cipher.login) {
            if (cipher.login->uris && !cipher.login->uris->isEmpty()) {
                if (OptText uri = d(cipher.login->uris->front().uri); uri && !uri->isEmpty()) {
                    s.firstUri = std::move(uri);
                }
            }
            s.hasPassword = cipher.login->password && !cipher.login->password->isEmpty();
            s.hasUsername = cipher.login->username && !cipher.login->username->isEmpty();
        }
    } catch (...) {
        s.name = QStringLiteral("(error)");
        s.firstUri.reset();
        s.hasPassword = false;
        s.hasUsername = false;
    }
    return s;
}

namespace {

// What the item's decryption tells the summary: whether the record's first URI is the item's
// first (it decrypted to a text that is not empty), and whether its keys failed.
struct ItemOutcome {
    bool firstUriKept = false;
    bool failed = false;
};

VaultItem decryptItemOf(const SyncCipher& cipher, const SecureBytes& encKey, const SecureBytes& macKey,
                        const OrgKeyMap& orgKeys, ItemOutcome& outcome) {
    VaultItem item;
    fillRecordFields(item, cipher);
    try {
        const CipherKeyPair keys = recordKeysFor(cipher, encKey, macKey, orgKeys);
        const RecordDecryptor d{keys.encKey, keys.macKey};
        item.name = d(cipher.name).value_or(QStringLiteral("(unknown)"));
        item.notes = d(cipher.notes);
        if (cipher.login) {
            ItemLogin l;
            l.username = d(cipher.login->username);
            l.password = d(cipher.login->password);
            l.totp = d(cipher.login->totp);
            if (cipher.login->uris) {
                for (const SyncUri& u : *cipher.login->uris) {
                    if (OptText uri = d(u.uri); uri && !uri->isEmpty()) {
                        outcome.firstUriKept = outcome.firstUriKept || &u == &cipher.login->uris->front();
                        l.uris << *uri;
                    }
                }
            }
            l.passwordExpiresAt = optionalServerDate(cipher.login->passwordExpiresAt);
            item.login = std::move(l);
        }
        if (cipher.card) {
            item.card = partOfRecord(*cipher.card, kCardTextFields, d);
        }
        if (cipher.identity) {
            item.identity = partOfRecord(*cipher.identity, kIdentityTextFields, d);
        }
        if (cipher.sshKey) {
            item.sshKey = partOfRecord(*cipher.sshKey, kSshKeyTextFields, d);
        }
        for (const SyncField& f : cipher.fields.value_or(QList<SyncField>())) {
            CustomField field;
            field.type = customFieldTypeFromServer(f.type.value_or(0));
            field.name = d(f.name);
            // A linked field's value names another field; it is kept exactly as sent.
            field.value = field.type == CustomFieldType::linked ? f.value : d(f.value);
            field.linkedId = f.linkedId;
            item.fields << field;
        }
        for (const SyncAttachment& a : cipher.attachments) {
            ItemAttachment att;
            att.id = a.id;
            att.fileName = d(a.fileName).value_or(QString());
            att.size = a.size;
            att.sizeName = a.sizeName;
            if (a.key) {
                if (auto bytes = decryptEncStringInWorker(a.key->toStdString(), keys.encKey, keys.macKey)) {
                    att.keyBytes = std::make_shared<const SecureBytes>(SecureBytes::fromByteArray(*bytes));
                    wipe(*bytes);
                }
            }
            item.attachments << att;
        }
        return item;
    } catch (...) {
        outcome = {.firstUriKept = false, .failed = true};
        VaultItem placeholder;
        fillRecordFields(placeholder, cipher);
        placeholder.name = QStringLiteral("(error)");
        return placeholder;
    }
}

} // namespace

VaultItem decryptCipherItem(const SyncCipher& cipher, const SecureBytes& encKey, const SecureBytes& macKey,
                            const OrgKeyMap& orgKeys) {
    ItemOutcome outcome;
    return decryptItemOf(cipher, encKey, macKey, orgKeys, outcome);
}

DecryptedCipher decryptCipherWhole(const SyncCipher& cipher, const SecureBytes& encKey,
                                   const SecureBytes& macKey, const OrgKeyMap& orgKeys) {
    DecryptedCipher out;
    ItemOutcome outcome;
    out.item = decryptItemOf(cipher, encKey, macKey, orgKeys, outcome);
    if (outcome.failed) {
        // The summary's own rules for a cipher whose keys fail.
        out.summary = decryptCipherSummary(cipher, encKey, macKey, orgKeys);
        return out;
    }
    // The record's fields as the summary reads them, from the item that read them; the list
    // shows a first URI only where the record's first one decrypted to a text, and tells a
    // password and a user name by their encrypted texts.
    VaultItemSummary& s = out.summary;
    s = summarizeItem(out.item);
    if (cipher.login) {
        if (!outcome.firstUriKept) {
            s.firstUri.reset();
        }
        s.hasPassword = cipher.login->password && !cipher.login->password->isEmpty();
        s.hasUsername = cipher.login->username && !cipher.login->username->isEmpty();
    }
    return out;
}
} // namespace kelvory
