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
class EncryptedFileSecretStore final : public SecretStore {
public:
    EncryptedFileSecretStore(std::shared_ptr<KeyringBackend> keyring, QString filePath);

    QCoro::Task<SecretRead> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<> removeAll() override;
    QCoro::Task<> probe() override;

    const QString& filePath() const { return m_path; }

private:
    enum class KeyNeed { existing, createWhenMissing };
    // Loads (or makes) the file key. Returns false when no key exists and none was asked for.
    QCoro::Task<bool> ensureKey(KeyNeed need);
    nlohmann::ordered_json loadValues() const;
    void saveValues(const nlohmann::ordered_json& values) const;

    std::shared_ptr<KeyringBackend> m_keyring;
    QString m_path;
    std::optional<SecureBytes> m_key;
    AsyncMutex m_mutex; // one operation at a time: read-modify-write of one file
};

} // namespace kelvory
