#pragma once

#include "platform/secure_bytes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <string_view>

namespace kelvory {

// Encrypts the texts the local databases keep (the cached sync reply, queued writes) with the
// installation's 32-byte database key. A blob is base64url (padded) of
// nonce (12) ‖ ciphertext ‖ tag (16), AES-256-GCM without associated data.
class DbCrypto {
public:
    DbCrypto() = default;
    explicit DbCrypto(SecureBytes key);

    // Throws AppError("crypto_failed") unless the key has 32 bytes. Set at start-up, and again
    // by the reset of the app.
    void setKey(SecureBytes key);
    // Wipes the key; until a new one is set, every blob operation fails.
    void wipeKey() noexcept { m_key.clear(); }
    bool hasKey() const noexcept { return !m_key.empty(); }

    QCoro::Task<QString> encryptBlob(QString plainText) const;
    // The same blob from the UTF-8 form of the text, made on the calling thread and handed to
    // write() in parts of whole four-character groups as it is made: a large text (a vault's
    // sync reply) is sealed as it is written out, with no conversion there and back and its
    // blob never whole in memory. Throws as encryptBlob.
    void encryptUtf8InParts(QByteArrayView utf8, const std::function<void(std::string_view)>& write) const;
    // The length of that blob for a text of this many bytes.
    static std::size_t blobLength(std::size_t utf8Bytes);
    // Accepts either base64 alphabet. Throws AppError("invalid_encrypted_blob", "Invalid
    // encrypted blob") for fewer than 28 bytes, "invalid_base64" for a text that is not
    // base64, "authentication_failed" for a wrong key or a changed blob, "invalid_utf8".
    QCoro::Task<QString> decryptBlob(QString blob) const;

    // decryptBlob and encryptBlob done in place, for work that already runs on a worker (a
    // schema upgrade, the rows one database job rewrites).
    QString decryptNow(const QString& blob) const;
    QString encryptUtf8Now(const QByteArray& utf8) const;

    QByteArray newGcmNonce() const;

private:
    QString encryptNow(const QString& plainText) const;
    void requireKey() const;

    SecureBytes m_key;
};

} // namespace kelvory
