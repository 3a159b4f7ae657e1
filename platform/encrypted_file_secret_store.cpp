#include "platform/encrypted_file_secret_store.h"

#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/secure_random.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kelvory {

namespace {
constexpr char kMagic[] = {'K', 'V', 'S', 'S', 1};
constexpr qsizetype kHeaderSize = sizeof(kMagic);
constexpr std::size_t kKeySize = 32;

QByteArray header() {
    return {kMagic, kHeaderSize};
}

AppError fileError(const QString& what) {
    return AppError(QStringLiteral("secure_store_file_failed"), what);
}
} // namespace

EncryptedFileSecretStore::EncryptedFileSecretStore(std::shared_ptr<KeyringBackend> keyring, QString filePath)
    : m_keyring(std::move(keyring)), m_path(std::move(filePath)) {}

QCoro::Task<bool> EncryptedFileSecretStore::ensureKey(KeyNeed need) {
    if (m_key) {
        co_return true;
    }
    std::optional<SecureBytes> stored = co_await m_keyring->readSecret();
    if (stored) {
        if (stored->size() != kKeySize) {
            throw AppError(QStringLiteral("secure_store_key_invalid"),
                           QStringLiteral("keyring entry has the wrong size"));
        }
        m_key = std::move(stored);
        co_return true;
    }
    if (QFileInfo::exists(m_path)) {
        throw AppError(QStringLiteral("secure_store_locked"),
                       QStringLiteral("the keyring holds no key for the existing store (is it locked?)"));
    }
    if (need == KeyNeed::existing) {
        co_return false;
    }
    SecureBytes fresh = crypto::secureRandomKey(kKeySize);
    co_await m_keyring->writeSecret(fresh);
    m_key = std::move(fresh);
    co_return true;
}

nlohmann::ordered_json EncryptedFileSecretStore::loadValues() const {
    QFile file(m_path);
    if (!file.exists()) {
        return nlohmann::ordered_json::object();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw fileError(QStringLiteral("cannot open: ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < kHeaderSize + static_cast<qsizetype>(crypto::kGcmNonceSize + crypto::kGcmTagSize) ||
        !bytes.startsWith(header())) {
        throw fileError(QStringLiteral("not a secure store file"));
    }
    const auto all = crypto::view(bytes);
    const auto nonce = all.subspan(kHeaderSize, crypto::kGcmNonceSize);
    const auto body = all.subspan(kHeaderSize + crypto::kGcmNonceSize);
    const QByteArray aad = header();
    const SecureBytes plain = crypto::aes256GcmDecrypt(m_key->span(), nonce, body, crypto::view(aad));
    const auto* begin = reinterpret_cast<const char*>(plain.data());
    nlohmann::ordered_json values;
    try {
        values = parseBoundedOrderedJson(std::string_view(begin, plain.size()));
    } catch (const AppError&) {
        throw fileError(QStringLiteral("damaged secure store file"));
    }
    if (!values.is_object()) {
        throw fileError(QStringLiteral("damaged secure store file"));
    }
    return values;
}

void EncryptedFileSecretStore::saveValues(const nlohmann::ordered_json& values) const {
    std::string text = values.dump();
    const QByteArray nonce = crypto::secureRandomBytes(crypto::kGcmNonceSize);
    const QByteArray aad = header();
    const QByteArray sealed = crypto::aes256GcmEncrypt(
        m_key->span(), crypto::view(nonce), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
        crypto::view(aad));
    std::fill(text.begin(), text.end(), '\0');
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw fileError(QStringLiteral("cannot write: ") + file.errorString());
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(header() + nonce + sealed) < 0 || !file.commit()) {
        throw fileError(QStringLiteral("cannot write: ") + file.errorString());
    }
}

QCoro::Task<SecretRead> EncryptedFileSecretStore::read(QString key) {
    auto held = co_await m_mutex.lock();
    try {
        if (!co_await ensureKey(KeyNeed::existing)) {
            co_return SecretRead::absent();
        }
        const auto values = loadValues();
        const auto it = values.find(key.toStdString());
        if (it == values.end() || !it->is_string()) {
            co_return SecretRead::absent();
        }
        co_return SecretRead::found(QString::fromStdString(it->get<std::string>()));
    } catch (const AppError& e) {
        co_return SecretRead::failed(
            e.toString() + (e.message().isEmpty() ? QString() : QStringLiteral(": ") + e.message()));
    }
}

QCoro::Task<> EncryptedFileSecretStore::write(QString key, QString value) {
    auto held = co_await m_mutex.lock();
    co_await ensureKey(KeyNeed::createWhenMissing);
    auto values = loadValues();
    values[key.toStdString()] = value.toStdString();
    saveValues(values);
}

QCoro::Task<> EncryptedFileSecretStore::remove(QString key) {
    auto held = co_await m_mutex.lock();
    if (!co_await ensureKey(KeyNeed::existing)) {
        co_return; // nothing was ever stored
    }
    auto values = loadValues();
    if (values.erase(key.toStdString()) > 0) {
        saveValues(values);
    }
}

QCoro::Task<> EncryptedFileSecretStore::removeAll() {
    auto held = co_await m_mutex.lock();
    m_key.reset();
    if (QFile::exists(m_path) && !QFile::remove(m_path)) {
        throw fileError(QStringLiteral("cannot delete the store file"));
    }
    co_await m_keyring->deleteSecret();
}

QCoro::Task<> EncryptedFileSecretStore::probe() {
    auto held = co_await m_mutex.lock();
    if (co_await ensureKey(KeyNeed::existing)) {
        loadValues();
    }
}

} // namespace kelvory
