#include "core/crypto.h"

#include "core/key_derivation.h"
#include "platform/app_error.h"
#include "platform/crypto/thread_state.h"
#include "platform/log.h"

namespace kelvory {

namespace {

const QString kTag = QStringLiteral("Crypto");

AppError notUnlocked() {
    return AppError(QStringLiteral("vault_not_unlocked"), QStringLiteral("Vault not unlocked"));
}

AppError keyTooShort() {
    return AppError(QStringLiteral("crypto_failed"), QStringLiteral("key shorter than 64 bytes"));
}

// Decrypts with the halves of a key of at least 64 bytes.
SecureBytes decryptWithHalves(const EncString& value, const SecureBytes& key) {
    if (key.size() < kUserKeySize) {
        throw keyTooShort();
    }
    return decryptEncString(value, key.span().subspan(0, 32), key.span().subspan(32, 32));
}

// Runs one guarded decryption step: a failure becomes one log line and absent.
template <typename F> auto guarded(const QString& prefix, F&& step) -> std::optional<decltype(step())> {
    try {
        return step();
    } catch (const std::exception& e) {
        logLine(kTag, prefix + failureText(e));
        return std::nullopt;
    }
}

// The common steps of the decrypt family: a text that does not parse is absent without a log
// line; a failure of the decryption or of the text form is one log line and absent.
template <typename F>
auto parseAndDecrypt(const QString& text, const QString& prefix, F&& decrypt)
    -> std::optional<decltype(decrypt(std::declval<const EncString&>()))> {
    const auto parsed = tryParseEncString(text);
    if (!parsed) {
        return std::nullopt;
    }
    return guarded(prefix, [&] { return decrypt(*parsed); });
}

} // namespace

WorkerKeySnapshot WorkerKeySnapshot::clone() const {
    WorkerKeySnapshot out;
    for (const auto& [id, key] : orgKeys) {
        out.orgKeys.emplace(id, key.clone());
    }
    out.encKey = encKey.clone();
    out.macKey = macKey.clone();
    return out;
}

void WorkerKeySnapshot::wipe() noexcept {
    orgKeys.clear();
    encKey.clear();
    macKey.clear();
    // The thread's cipher contexts hold what these keys expanded to.
    crypto::resetThreadCryptoState();
}

Crypto::~Crypto() {
    wipeKeys();
}

void Crypto::setMasterKey(const SecureBytes& masterKey) {
    zeroFill(m_masterKey);
    zeroFill(m_encKey);
    zeroFill(m_macKey);
    m_masterKey = masterKey.clone();
    m_encKey.reset();
    m_macKey.reset();
    m_rsaPrivateKey = crypto::RsaPrivateKey();
    m_orgKeys.clear();
}

namespace {
// The user key (encryption ‖ MAC) the master key unwraps from the protected key text.
SecureBytes unwrapUserKey(const SecureBytes& masterKey, const QString& protectedKey) {
    const SecureBytes encKey = hkdfExpand(masterKey.span(), QStringLiteral("enc"));
    const SecureBytes macKey = hkdfExpand(masterKey.span(), QStringLiteral("mac"));
    const auto parsed = tryParseEncString(protectedKey);
    if (!parsed) {
        throw AppError(QStringLiteral("invalid_profile_key"),
                       QStringLiteral("Invalid profile key CipherString"));
    }
    SecureBytes plain = decryptEncString(*parsed, encKey.span(), macKey.span());
    if (plain.size() < kUserKeySize) {
        throw AppError(QStringLiteral("vault_key_too_short"), QStringLiteral("Vault key too short: ") +
                                                                  QString::number(plain.size()) +
                                                                  QStringLiteral(" bytes"));
    }
    return plain;
}
} // namespace

void Crypto::installUserKey(const SecureBytes& plain) {
    zeroFill(m_encKey);
    zeroFill(m_macKey);
    m_encKey = plain.mid(0, 32);
    m_macKey = plain.mid(32, 32);
}

void Crypto::unlockUserKey(const QString& protectedKey) {
    if (!m_masterKey) {
        throw AppError(QStringLiteral("master_key_not_set"), QStringLiteral("Master key not set"));
    }
    installUserKey(unwrapUserKey(*m_masterKey, protectedKey));
}

void Crypto::unlockWithMasterKey(const SecureBytes& candidateMasterKey, const QString& protectedKey) {
    const SecureBytes plain = unwrapUserKey(candidateMasterKey, protectedKey);
    setMasterKey(candidateMasterKey);
    installUserKey(plain);
}

void Crypto::loadOrgKeys(const std::optional<QString>& privateKey,
                         const QList<std::pair<QString, QString>>& organisationKeys) {
    if (!isUnlocked() || !privateKey || privateKey->isEmpty()) {
        return;
    }
    crypto::RsaPrivateKey rsa;
    try {
        const auto der = decryptBytes(*privateKey);
        if (!der) {
            return;
        }
        rsa = parseRsaPrivateKey(der->span());
    } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("RSA private key decryption failed: ") + failureText(e));
        return;
    }
    m_rsaPrivateKey = std::move(rsa);
    for (const auto& [id, keyText] : organisationKeys) {
        if (keyText.isEmpty()) {
            continue;
        }
        const auto parsed = tryParseEncString(keyText);
        if (!parsed || parsed->type != kEncStringRsaType) {
            continue;
        }
        try {
            SecureBytes key = m_rsaPrivateKey.decryptOaepSha1(crypto::view(parsed->data));
            if (key.size() < kUserKeySize) {
                continue;
            }
            m_orgKeys.insert_or_assign(id, std::move(key));
        } catch (const std::exception& e) {
            logLine(kTag, QStringLiteral("org key decryption failed for ") + id + QStringLiteral(": ") +
                              failureText(e));
        }
    }
}

void Crypto::wipeKeys() noexcept {
    zeroFill(m_masterKey);
    zeroFill(m_encKey);
    zeroFill(m_macKey);
    m_masterKey.reset();
    m_encKey.reset();
    m_macKey.reset();
    m_rsaPrivateKey = crypto::RsaPrivateKey();
    m_orgKeys.clear();
    // The key store lives on the UI thread, whose cipher contexts keep its expanded keys.
    crypto::resetThreadCryptoState();
}

SecureBytes Crypto::userKey() const {
    return *m_encKey + *m_macKey;
}

void Crypto::requireUnlocked() const {
    if (!isUnlocked()) {
        throw notUnlocked();
    }
}

std::optional<QString> Crypto::decryptString(const QString& text) const {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    requireUnlocked();
    return parseAndDecrypt(text, QStringLiteral("decryptString error: "), [&](const EncString& value) {
        return decodeUtf8Text(decryptEncString(value, m_encKey->span(), m_macKey->span()));
    });
}

std::optional<SecureBytes> Crypto::decryptBytes(const QString& text) const {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    requireUnlocked();
    return parseAndDecrypt(text, QStringLiteral("decryptBytes error: "), [&](const EncString& value) {
        return decryptEncString(value, m_encKey->span(), m_macKey->span());
    });
}

std::optional<QString> Crypto::decryptWithKey(const std::optional<QString>& text,
                                              const SecureBytes& key) const {
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return parseAndDecrypt(*text, QStringLiteral("decryptWithKey error: "), [&](const EncString& value) {
        return decodeUtf8Text(decryptWithHalves(value, key));
    });
}

std::optional<SecureBytes> Crypto::decryptBytesWithKey(const QString& text, const SecureBytes& key) const {
    return parseAndDecrypt(text, QStringLiteral("decryptBytesWithKey error: "),
                           [&](const EncString& value) { return decryptWithHalves(value, key); });
}

std::optional<QString> Crypto::decryptWithOrgKey(const QString& text, const QString& organisationId) const {
    const auto key = m_orgKeys.find(organisationId);
    if (key == m_orgKeys.end() || text.isEmpty()) {
        return std::nullopt;
    }
    return parseAndDecrypt(
        text, QStringLiteral("decryptWithOrgKey error for ") + organisationId + QStringLiteral(": "),
        [&](const EncString& value) { return decodeUtf8Text(decryptWithHalves(value, key->second)); });
}

std::optional<SecureBytes> Crypto::cipherItemKey(const std::optional<QString>& itemKey,
                                                 const std::optional<QString>& organisationId) const {
    requireUnlocked();
    SecureBytes base;
    if (!organisationId) {
        base = userKey();
    } else {
        const auto found = m_orgKeys.find(*organisationId);
        if (found == m_orgKeys.end()) {
            return std::nullopt;
        }
        base = found->second.clone();
    }
    if (!itemKey || itemKey->isEmpty()) {
        return base;
    }
    const auto parsed = tryParseEncString(*itemKey);
    if (!parsed) {
        return std::nullopt;
    }
    auto plain =
        guarded(QStringLiteral("cipherItemKey error: "), [&] { return decryptWithHalves(*parsed, base); });
    if (!plain || plain->size() != kUserKeySize) {
        return std::nullopt;
    }
    return plain;
}

QString Crypto::encryptString(const QString& text) const {
    requireUnlocked();
    return encryptStringWithKey(text, userKey());
}

std::optional<WorkerKeySnapshot> Crypto::workerKeySnapshot() const {
    if (!isUnlocked()) {
        return std::nullopt;
    }
    WorkerKeySnapshot out;
    for (const auto& [id, key] : m_orgKeys) {
        out.orgKeys.emplace(id, key.clone());
    }
    out.encKey = m_encKey->clone();
    out.macKey = m_macKey->clone();
    return out;
}

bool Crypto::canDecryptUserKey(const SecureBytes& candidateMasterKey, const QString& protectedKey) const {
    try {
        (void)unwrapUserKey(candidateMasterKey, protectedKey);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kelvory
