#pragma once

#include "platform/async_mutex.h"
#include "platform/keyring.h"
#include "platform/secret_store.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace kelvory {

// The secret store of the app: the keyring holds one random 32-byte key; the values live in
// one AES-256-GCM file in the app-data folder. There is no plaintext fallback: when the
// keyring cannot be reached, every operation fails.
//
// File: "KVSS" + format byte 1 + 12-byte nonce + ciphertext + 16-byte tag; the 5 header bytes
// are authenticated too. The plain text is a JSON object of texts.
//
// A keyring that holds no key while the file exists (a locked keyring reads as "no entry")
// is a failure, never a reason to make a new key: that would make every stored value
// unreadable. Only removeAll() starts over.
//
// Beside the file lies its previous good copy ("<file>.previous"), the file as it last read
// well before the latest write: a file that no longer reads (damaged outside this store, or
// emptied by an older version on a full disk) is replaced by that copy, and
// restoredFromPreviousCopy() says so, for the notice the user gets.
class EncryptedFileSecretStore final : public SecretStore {
public:
    EncryptedFileSecretStore(std::shared_ptr<KeyringBackend> keyring, QString filePath);

    QCoro::Task<SecretRead> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<> removeAll() override;
    QCoro::Task<> probe() override;

    const QString& filePath() const { return m_path; }
    static QString previousCopyPath(const QString& filePath);
    bool restoredFromPreviousCopy() const override { return m_restoredFromPrevious; }

private:
    enum class KeyNeed { existing, createWhenMissing };
    // Loads (or makes) the file key. Returns false when no key exists and none was asked for.
    QCoro::Task<bool> ensureKey(KeyNeed need);
    nlohmann::ordered_json decode(const QByteArray& bytes) const;
    nlohmann::ordered_json loadValues();
    void saveValues(const nlohmann::ordered_json& values);

    std::shared_ptr<KeyringBackend> m_keyring;
    QString m_path;
    std::optional<SecureBytes> m_key;
    QByteArray m_goodBytes; // the file's bytes as they last read or were written well
    bool m_restoredFromPrevious = false;
    AsyncMutex m_mutex; // one operation at a time: read-modify-write of one file
};

} // namespace kelvory
